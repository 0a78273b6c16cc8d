// The request header values every download of the program sends, so that
// files, pages and updates are all asked for as one browser would ask, and
// the transport settings every download shares.
#pragma once

namespace net {

class THttpTransport;

inline constexpr const char* kBrowserAgent =
    "Mozilla/5.0 (Windows; U; Windows NT 5.0; en-US; rv:1.8.1) Gecko/20061010 Firefox/2.0";
inline constexpr const char* kBrowserAccept =
    "text/xml,application/xml,application/xhtml+xml,text/html;q=0.9,text/plain;q=0.8,image/png,*/*";
inline constexpr const char* kBrowserAcceptLanguage = "en-us,en";

// Sets the Agent, Accept and AcceptLanguage headers of `http` to the values above.
void SetBrowserHeaders(THttpTransport& http);
// The browser headers, and what every downloader sets besides: SOCKS level
// "5" on port "80" (no SOCKS server is ever set), proxy port "80" until a
// proxy is given, relocations followed up to five, no worker thread.
void SetDownloadDefaults(THttpTransport& http);

}  // namespace net
