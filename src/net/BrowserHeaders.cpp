#include "net/BrowserHeaders.h"

#include "net/HttpTransport.h"

namespace net {

void SetBrowserHeaders(THttpTransport& http) {
  http.Agent = kBrowserAgent;
  http.Accept = kBrowserAccept;
  http.AcceptLanguage = kBrowserAcceptLanguage;
}

}  // namespace net
