// The cookies another program holds (the embedded browser's profile), kept
// here as it reports them one by one, added and removed, so that a download
// sends each request the cookies that program would send. What goes with a
// request is decided as for a cookies file (CookieFile.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/CookieFile.h"

namespace net {

class TCookieJar {
 public:
  // Takes the cookie in place of one of the same domain (and subdomain
  // flag), path and name.
  void Set(TFileCookie cookie);
  // Forgets the cookie of the same domain, subdomain flag, path and name.
  void Remove(const TFileCookie& cookie);
  // "name=value; ..." for a request to `address` at `now` (seconds since the
  // epoch) made from the page at `page` ("": none), or "".
  std::string FieldFor(std::string_view address, std::int64_t now, std::string_view page = {}) const {
    return CookieFieldFor(cookies_, address, now, page);
  }
  std::size_t Count() const { return cookies_.Cookies.size(); }

 private:
  TCookieFile cookies_;
};

}  // namespace net
