// Reading a cookies file and picking the cookies of a request.
#include "net/CookieFile.h"

#include <algorithm>
#include <charconv>

#include "base/TextRoutines.h"
#include "net/HttpUrl.h"

namespace net {

namespace {

// The prefix is stripped so an HttpOnly line is read like any other; the flag itself is not kept.
constexpr std::string_view kHttpOnlyPrefix = "#HttpOnly_";

// Splits on every tab and keeps empty fields: "a\t\tb" gives three fields with an empty middle
// one; a line without tabs gives one field.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Accepts TRUE or FALSE in any case; other text returns false and leaves out unchanged.
bool Flag(std::string_view text, bool& out) {
  if (base::SameText(text, "TRUE")) {
    out = true;
    return true;
  }
  if (base::SameText(text, "FALSE")) {
    out = false;
    return true;
  }
  return false;
}

// A control character in a name or value would end the request's field.
bool Clean(std::string_view text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

bool DomainMatches(const TFileCookie& cookie, const std::string& host) {
  if (host == cookie.Domain) return true;
  return cookie.Subdomains && host.size() > cookie.Domain.size() &&
         host.compare(host.size() - cookie.Domain.size(), std::string::npos, cookie.Domain) == 0 &&
         host[host.size() - cookie.Domain.size() - 1] == '.';
}

// "/docs" matches "/docs" and "/docs/a" but not "/docsx"; an empty cookie path or "/" matches
// every path.
bool PathMatches(const std::string& cookiePath, std::string_view requestPath) {
  if (cookiePath.empty() || cookiePath == "/") return true;
  if (requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
  return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

}  // namespace

TCookieFile ReadCookieFile(std::string_view text) {
  TCookieFile file;
  int number = 0;
  // Numbers count every line, blank and comment ones too, so BadLines names the file's own lines.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    // A trailing carriage return is dropped, so files with CRLF line ends read the same.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (base::Trim(std::string(line)).empty()) continue;
    if (line.substr(0, kHttpOnlyPrefix.size()) == kHttpOnlyPrefix)
      line.remove_prefix(kHttpOnlyPrefix.size());
    else if (line[0] == '#')
      continue;
    const std::vector<std::string_view> f = Fields(line);
    TFileCookie c;
    // Exactly seven fields; a non-empty domain; both flags readable; and a non-empty name without
    // control characters, "=", ";" or a space, any of which would break the "name=value; " field.
    bool ok = f.size() == 7 && !f[0].empty() && Flag(f[1], c.Subdomains) && Flag(f[3], c.Secure) && !f[5].empty() &&
              Clean(f[5]) && Clean(f[6]) && f[5].find_first_of("=; ") == std::string_view::npos;
    if (ok) {
      // The expiry must be all digits up to the field's end and not negative: "12abc" fails
      // because ptr stops before the end.
      const auto [ptr, ec] = std::from_chars(f[4].data(), f[4].data() + f[4].size(), c.Expires);
      ok = ec == std::errc() && ptr == f[4].data() + f[4].size() && c.Expires >= 0;
    }
    if (!ok) {
      file.BadLines.push_back(number);
      continue;
    }
    std::string domain = base::LowerCase(std::string(f[0]));
    // A leading dot makes the cookie match subdomains even when the flag field said FALSE.
    if (domain[0] == '.') {
      domain.erase(0, 1);
      c.Subdomains = true;
    }
    c.Domain = domain;
    c.Path = std::string(f[2]);
    c.Name = std::string(f[5]);
    c.Value = std::string(f[6]);
    file.Cookies.push_back(std::move(c));
  }
  return file;
}

std::string CookieFieldFor(const TCookieFile& cookies, std::string_view address, std::int64_t now,
                           std::string_view page) {
  // Hosts are lowercased on both sides because stored domains are lowercase.
  const THttpUrl url = ParseURL(StripFragment(address));
  const std::string host = base::LowerCase(url.Host);
  bool crossSite = false;
  if (!page.empty()) {
    const std::string from = base::LowerCase(ParseURL(StripFragment(page)).Host);
    const auto within = [](const std::string& inner, const std::string& outer) {
      return inner == outer || (inner.size() > outer.size() && inner.ends_with("." + outer));
    };
    // From page "a.example.com", a request to "example.com" is not cross-site, because one host
    // lies within the other.
    crossSite = !within(host, from) && !within(from, host);
  }
  const bool https = base::SameText(url.Proto, "https");
  std::string path = url.Path.empty() ? "/" : url.Path;
  // The query is dropped before the path is compared.
  path = path.substr(0, path.find('?'));
  std::vector<const TFileCookie*> chosen;
  for (const TFileCookie& c : cookies.Cookies) {
    if (c.Secure && !https) continue;
    // Expiry 0 is a session cookie and always sent; any other expiry drops the cookie once now
    // reaches it.
    if (c.Expires != 0 && c.Expires <= now) continue;
    if (c.SameSiteStrict && crossSite) continue;
    if (!DomainMatches(c, host) || !PathMatches(c.Path, path)) continue;
    chosen.push_back(&c);
  }
  // stable_sort keeps file order among paths of equal length.
  std::stable_sort(chosen.begin(), chosen.end(),
                   [](const TFileCookie* a, const TFileCookie* b) { return a->Path.size() > b->Path.size(); });
  std::string field;
  for (const TFileCookie* c : chosen) field += (field.empty() ? "" : "; ") + c->Name + "=" + c->Value;
  return field;
}

}  // namespace net
