// URL parts and Location resolution.
#include "net/HttpUrl.h"

#include <cctype>
#include <optional>

#include "base/TextRoutines.h"
#include "base/UriResolve.h"

namespace net {

namespace {

// A scheme character is an ASCII letter or digit, "+", "-" or "."; the cast to unsigned char keeps
// isalnum defined for bytes above 127.
bool IsSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// The directory of a path: up to and including its last "/" or ":" before
// any "?".
std::string Directory(std::string_view path) {
  // Anything from the first "?" on is dropped first, so a "/" inside the query cannot move the
  // cut: "/a/b/c?x=/y" gives "/a/b/", and a path with no "/" or ":" gives "/".
  std::string_view p = path.substr(0, path.find('?'));
  std::size_t cut = p.find_last_of("/:");
  if (cut == std::string_view::npos) return "/";
  return std::string(p.substr(0, cut + 1));
}

// Appends a relative value to a directory, each leading "./" dropped and each
// leading "../" removing one directory (never above the root).
std::string Relative(std::string dir, std::string_view rel) {
  // Strips leading segments one at a time. For example, dir "/a/b/" and rel "../c": find_last_of
  // from size()-2 skips the trailing "/" and finds index 2, so dir becomes "/a/" and the result is
  // "/a/c". Once dir is "/", further "../" are dropped without change.
  for (;;) {
    if (rel.substr(0, 2) == "./") {
      rel.remove_prefix(2);
    } else if (rel.substr(0, 3) == "../") {
      rel.remove_prefix(3);
      if (dir.size() > 1) {
        std::size_t cut = dir.find_last_of('/', dir.size() - 2);
        dir = cut == std::string::npos ? "/" : dir.substr(0, cut + 1);
      }
    } else {
      break;
    }
  }
  return dir + std::string(rel);
}

}  // namespace

// Cuts at the first "#"; when there is none, find gives npos and substr keeps the whole value.
std::string StripFragment(std::string_view url) { return std::string(url.substr(0, url.find('#'))); }

THttpUrl ParseURL(std::string_view url, std::string_view currentPath) {
  THttpUrl u;
  u.Proto = "http";
  u.Path = "/";
  // A relative value has no host, so the result keeps the default "http" scheme and an empty host
  // and port.
  if (url.substr(0, 2) == "./" || url.substr(0, 3) == "../") {
    u.Path = Relative(Directory(currentPath), url);
    return u;
  }
  // A single leading "/" is a plain path; "//" falls through and is read as host-relative.
  if (!url.empty() && url[0] == '/' && url.substr(0, 2) != "//") {
    u.Path = std::string(url);
    return u;
  }
  std::string_view rest = url;
  std::size_t sep = url.find("://");
  // sep > 0 keeps "://x" from producing an empty scheme. When any character before "://" is not a
  // scheme character, rest stays the whole value and the host part is read from its start.
  if (sep != std::string_view::npos && sep > 0) {
    bool scheme = true;
    for (char c : url.substr(0, sep)) scheme = scheme && IsSchemeChar(c);
    if (scheme) {
      u.Proto = base::LowerCase(url.substr(0, sep));
      rest = url.substr(sep + 3);
    }
  } else if (base::StartsText(url, "mailto:")) {
    u.Proto = "mailto";
    u.Path = std::string(url.substr(7));
    return u;
  } else if (base::StartsText(url, "http:")) {
    // No leading "/" is added here, so "http:foo" gives Path "foo"; only a bare "http:" becomes
    // "/".
    u.Path = std::string(url.substr(5));
    if (u.Path.empty()) u.Path = "/";
    return u;
  } else if (url.substr(0, 2) == "//") {
    rest = url.substr(2);
  }
  // The host part ends at the first "/" or "?". When the path starts with "?", a "/" is put before
  // it, so "host?a=1" gives Path "/?a=1".
  std::size_t end = rest.find_first_of("/?");
  std::string_view hostPart = rest.substr(0, end);
  if (end != std::string_view::npos) {
    u.Path = std::string(rest.substr(end));
    if (u.Path[0] == '?') u.Path = "/" + u.Path;
  }
  // The last "@" is taken, so an "@" inside the password stays with the credentials; user and
  // password are then split at the first ":".
  std::size_t at = hostPart.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userInfo = hostPart.substr(0, at);
    std::size_t colon = userInfo.find(':');
    u.User = std::string(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) u.Pass = std::string(userInfo.substr(colon + 1));
    hostPart = hostPart.substr(at + 1);
  }
  // The last ":" remaining after the credentials are cut marks the port. It is kept as written,
  // without any digit check.
  std::size_t colon = hostPart.rfind(':');
  if (colon != std::string_view::npos) {
    u.Port = std::string(hostPart.substr(colon + 1));
    hostPart = hostPart.substr(0, colon);
  }
  u.Host = std::string(hostPart);
  return u;
}

std::string AbsoluteUrl(std::string_view scheme, std::string_view host, std::string_view port, std::string_view path) {
  // An empty scheme becomes "http" and an empty path becomes "/"; a port is added only when it is
  // non-empty.
  std::string r = std::string(scheme.empty() ? "http" : scheme) + "://" + std::string(host);
  if (!port.empty()) r += ":" + std::string(port);
  r += path.empty() ? std::string("/") : std::string(path);
  return r;
}

std::string ReferenceScheme(std::string_view reference) {
  const std::size_t colon = reference.find(':');
  // A leading ":" or no ":" at all means no scheme. Because "/", "?" and "#" are not scheme
  // characters, "/x:y" and "?a:b" give an empty result.
  if (colon == std::string_view::npos || colon == 0) return {};
  if (!std::isalpha(static_cast<unsigned char>(reference[0]))) return {};
  for (char c : reference.substr(0, colon))
    if (!IsSchemeChar(c)) return {};
  return base::LowerCase(reference.substr(0, colon));
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

namespace {

// A URI reference cut into its parts; the optional ones tell "absent" from
// "empty" ("?" alone is an empty query).
struct TReference {
  std::string scheme;  // as written; empty when none
  // Set only when "//" follows the scheme (or starts a reference without one); it can be an empty
  // string, as in "///x".
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// The fragment is cut first and then the query, so "p?a#b?c" gives query "a" and fragment "b?c".
// The scheme is taken only when ReferenceScheme accepts it, and it keeps its original case.
TReference SplitReference(std::string_view r) {
  TReference ref;
  if (const std::size_t hash = r.find('#'); hash != std::string_view::npos) {
    ref.fragment = std::string(r.substr(hash + 1));
    r = r.substr(0, hash);
  }
  if (const std::size_t q = r.find('?'); q != std::string_view::npos) {
    ref.query = std::string(r.substr(q + 1));
    r = r.substr(0, q);
  }
  if (!ReferenceScheme(r).empty()) {
    const std::size_t colon = r.find(':');
    ref.scheme = std::string(r.substr(0, colon));
    r = r.substr(colon + 1);
  }
  if (r.substr(0, 2) == "//") {
    r = r.substr(2);
    const std::size_t slash = r.find('/');
    ref.authority = std::string(r.substr(0, slash));
    // The authority runs to the next "/"; with no "/" after it, the path is empty.
    r = slash == std::string_view::npos ? std::string_view() : r.substr(slash);
  }
  ref.path = std::string(r);
  return ref;
}

std::string Compose(std::string_view scheme, std::string_view authority, std::string_view path,
                    const std::optional<std::string>& query, const std::optional<std::string>& fragment) {
  std::string r = std::string(scheme) + "://" + std::string(authority);
  r += path.empty() ? std::string("/") : std::string(path);
  // Query and fragment are added whenever they are present, even when empty, so a trailing "?" or
  // "#" survives.
  if (query) r += "?" + *query;
  if (fragment) r += "#" + *fragment;
  return r;
}

}  // namespace

// Used both to drop a redundant port from the base authority and by callers that need a port.
std::string DefaultPort(std::string_view scheme) { return base::SameText(scheme, "https") ? "443" : "80"; }

std::string ResolveLocation(std::string_view location, std::string_view scheme, std::string_view host,
                            std::string_view port, std::string_view currentPath) {
  const std::string baseScheme(scheme.empty() ? "http" : scheme);
  std::string baseAuthority(host);
  // A port equal to the scheme default is left out. An https base with port "443" gives just the
  // host, while an http base with "8080" gives "host:8080".
  if (!port.empty() && port != DefaultPort(baseScheme)) baseAuthority += ":" + std::string(port);
  // The current path is split like a reference, so its query is available when the Location
  // carries a fragment or is empty.
  const TReference base = SplitReference(currentPath);
  TReference ref = SplitReference(location);
  // "http:x" names the same scheme without an authority: read as relative.
  if (!ref.scheme.empty() && !ref.authority && base::SameText(ref.scheme, baseScheme)) ref.scheme.clear();

  if (!ref.scheme.empty()) {
    if (!ref.authority) return std::string(location);  // not a hierarchical address; refused by the caller
    // The reference's scheme goes into the result as written, not lower-cased.
    return Compose(ref.scheme, *ref.authority, base::RemoveDotSegments(ref.path), ref.query, ref.fragment);
  }
  // A "//host/x" reference takes only the scheme from the current request.
  if (ref.authority) return Compose(baseScheme, *ref.authority, base::RemoveDotSegments(ref.path), ref.query, ref.fragment);
  std::string path;
  std::optional<std::string> query = ref.query;
  // An empty path keeps the current path, and the current query when the reference has none. For
  // example, "#top" against "/a?b" gives "/a?b#top", while "?c" gives "/a?c".
  if (ref.path.empty()) {
    path = base.path;
    if (!query) query = base.query;
  } else if (ref.path[0] == '/') {
    path = base::RemoveDotSegments(ref.path);
  } else {
    // The merge uses the current path up to its last "/". For example, "/dir/page" and "img/p.png"
    // give "/dir/img/p.png"; a current path with no "/" merges under "/".
    const std::size_t slash = base.path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string("/") : base.path.substr(0, slash + 1);
    path = base::RemoveDotSegments(dir + ref.path);
  }
  return Compose(baseScheme, baseAuthority, path, query, ref.fragment);
}

}  // namespace net
