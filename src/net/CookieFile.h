// The cookies file many downloaders and browsers' exporters write (one cookie
// a line: domain, include-subdomains flag, path, secure flag, expiry in
// seconds since the epoch, name, value, separated by tabs; "#" lines are
// comments, except that "#HttpOnly_" before the domain marks an HttpOnly
// cookie), and the Cookie field a request to an address carries from it:
// the host matches the domain (exactly, or as a subdomain when the flag or a
// leading dot says so), the path matches as cookies' paths do (a prefix that
// ends at a "/"), a secure cookie goes only over https, an expired one not at
// all (expiry 0: a session cookie, always sent). Longer paths come first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace net {

struct TFileCookie {
  std::string Domain;  // lower case, without a leading dot
  bool Subdomains = false;
  std::string Path;
  bool Secure = false;
  std::int64_t Expires = 0;  // seconds since the epoch; 0: none
  std::string Name;
  std::string Value;
  // SameSite=Strict: never on a request made from another site's page.
  bool SameSiteStrict = false;
};

struct TCookieFile {
  std::vector<TFileCookie> Cookies;
  // Lines that are neither comments, blank, nor cookies (1-based numbers).
  std::vector<int> BadLines;
};

TCookieFile ReadCookieFile(std::string_view text);

// "name=value; name2=value2" for a request to `address` at `now` (seconds
// since the epoch), or "" when no cookie goes with it. A request made from a
// `page` of another site (neither host the other's or a subdomain of it)
// takes no SameSite=Strict cookie.
std::string CookieFieldFor(const TCookieFile& cookies, std::string_view address, std::int64_t now,
                           std::string_view page = {});

}  // namespace net
