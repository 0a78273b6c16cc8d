/*
 * Mirrors the web profile's cookies into a jar shared with the download session, and hands that
 * session the profile's User-Agent with a source of cookie fields. The constructor connects the
 * store's add and remove signals before it asks the store to load its cookies, so cookies the
 * profile already holds pass through the same filter as new ones. Each cookie is converted by
 * FileCookieOf on the way in and on the way out.
 */
#include "ui/BrowserSession.h"

#include <QDateTime>
#include <QNetworkCookie>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>

#include <algorithm>
#include <ctime>

#include "base/TextRoutines.h"
#include "session/DownloadSession.h"

namespace ui {

net::TFileCookie FileCookieOf(const QNetworkCookie& cookie) {
  net::TFileCookie kept;
  // The domain is lowercased before its leading dot is read: ".Host.test" becomes "host.test" with
  // Subdomains set.
  std::string domain = base::LowerCase(cookie.domain().toStdString());
  kept.Subdomains = !domain.empty() && domain.front() == '.';
  if (kept.Subdomains) domain.erase(0, 1);
  kept.Domain = std::move(domain);
  kept.Path = cookie.path().isEmpty() ? std::string("/") : cookie.path().toStdString();
  kept.Secure = cookie.isSecure();
  // A session cookie gets 0 here; any other gets its expiry in seconds since the epoch.
  kept.Expires = cookie.isSessionCookie() ? 0 : cookie.expirationDate().toSecsSinceEpoch();
  kept.Name = cookie.name().toStdString();
  kept.Value = cookie.value().toStdString();
  // Only Strict is recorded; Lax and None both give false.
  kept.SameSiteStrict = cookie.sameSitePolicy() == QNetworkCookie::SameSite::Strict;
  return kept;
}

TBrowserSession::TBrowserSession(QWebEngineProfile& profile, session::TDownloadSession& session, QObject* parent)
    : QObject(parent) {
  QWebEngineCookieStore* store = profile.cookieStore();
  connect(store, &QWebEngineCookieStore::cookieAdded, this, [this](const QNetworkCookie& cookie) {
    net::TFileCookie kept = FileCookieOf(cookie);
    // A cookie without a domain cannot be matched to a request, and one
    // with a line break would break the request's head.
    const auto broken = [](const std::string& text) {
      return std::any_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    };
    if (!kept.Domain.empty() && !broken(kept.Name) && !broken(kept.Value)) jar_->Set(std::move(kept));
  });
  // Removal is converted the same way as addition but not filtered, so the jar is asked to remove
  // cookies it never stored too.
  connect(store, &QWebEngineCookieStore::cookieRemoved, this,
          [this](const QNetworkCookie& cookie) { jar_->Remove(FileCookieOf(cookie)); });
  store->loadAllCookies();
  // The lambda holds its own copy of the jar's shared pointer, so the field source keeps working
  // after this object is gone; the current time in seconds is passed for each request.
  session.SetBrowserSession(profile.httpUserAgent().toStdString(),
                            [jar = jar_](const std::string& address, const std::string& page) {
                              return jar->FieldFor(address, static_cast<std::int64_t>(std::time(nullptr)), page);
                            });
}

}  // namespace ui
