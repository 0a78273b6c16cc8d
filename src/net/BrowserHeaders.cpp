/*
 * Fills a transport's header fields from the shared browser constants, then the transport defaults
 * every download starts from.
 */
#include "net/BrowserHeaders.h"

#include "net/HttpTransport.h"

namespace net {

void SetBrowserHeaders(THttpTransport& http) {
  http.Agent = kBrowserAgent;
  http.Accept = kBrowserAccept;
  http.AcceptLanguage = kBrowserAcceptLanguage;
}

void SetDownloadDefaults(THttpTransport& http) {
  // The headers come first, so downloads and plain page requests send identical values.
  SetBrowserHeaders(http);
  http.SocksLevel = "5";
  http.SocksPort = "80";
  http.ProxyPort = "80";
  http.FollowRelocation = true;
  http.LocationChangeMaxCount = 5;
  http.MultiThreaded = false;
}

}  // namespace net
