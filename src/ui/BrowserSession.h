// The browser's session lent to the downloads: its User-Agent, and a copy of
// the cookies its profile holds, kept current as the profile adds and drops
// them, so that media from a signed or logged-in page come as they came to
// the page.
#pragma once

#include <QObject>

#include <memory>

#include "net/CookieJar.h"

class QNetworkCookie;
class QWebEngineProfile;

namespace session {
class TDownloadSession;
}

namespace ui {

// The cookie as the download side keeps it: a domain cookie (".host") counts
// for subdomains, a session cookie never expires, no path is "/".
net::TFileCookie FileCookieOf(const QNetworkCookie& cookie);

class TBrowserSession : public QObject {
 public:
  // Follows `profile`'s cookie store from now on (the cookies it holds
  // already included) and hands `session` the User-Agent and the cookies.
  TBrowserSession(QWebEngineProfile& profile, session::TDownloadSession& session, QObject* parent);

  const net::TCookieJar& Cookies() const { return *jar_; }

 private:
  // Shared with the session's cookie source, which may outlive this object.
  std::shared_ptr<net::TCookieJar> jar_ = std::make_shared<net::TCookieJar>();
};

}  // namespace ui
