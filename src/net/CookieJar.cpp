/*
 * Keeps a cookie list in which domain, subdomain flag, path and name identify a cookie: Set
 * replaces a match where it stands or appends, and Remove erases every match.
 */
#include "net/CookieJar.h"

#include <algorithm>
#include <utility>

namespace net {

namespace {

bool SameCookie(const TFileCookie& a, const TFileCookie& b) {
  return a.Domain == b.Domain && a.Subdomains == b.Subdomains && a.Path == b.Path && a.Name == b.Name;
}

}  // namespace

void TCookieJar::Set(TFileCookie cookie) {
  for (TFileCookie& kept : cookies_.Cookies) {
    if (SameCookie(kept, cookie)) {
      kept = std::move(cookie);
      return;
    }
  }
  cookies_.Cookies.push_back(std::move(cookie));
}

void TCookieJar::Remove(const TFileCookie& cookie) {
  std::erase_if(cookies_.Cookies, [&](const TFileCookie& kept) { return SameCookie(kept, cookie); });
}

}  // namespace net
