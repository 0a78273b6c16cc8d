// The request header of the HTTP client, composed from the request's fields
// without any socket: one line per field that has a value, in a fixed order
// (the order servers and proxies have always seen from this client). Which
// credentials go into the two authorization lines is the caller's business;
// the composer writes what it is given.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace net {

enum class THttpRequestKind {
  rqAbort,  // never entered: an aborted request is reported with its own kind
  rqGet,
  rqPost,
  rqPut,
  rqHead,
  rqClose,  // StartClose: closes the connection, sends nothing
};

struct THttpRequestFields {
  std::string Method;   // "GET", "POST", "PUT" or "HEAD"
  std::string Path;     // as sent: the target's path, or its absolute URL through a proxy
  std::string Version;  // "1.0" or "1.1"
  std::string From;
  std::string Accept;
  std::string Referer;
  std::string Connection;
  std::string AcceptLanguage;
  std::string AcceptEncoding;  // not sent with HEAD
  std::string ContentType;     // sent with POST and PUT only
  std::string UserAgent;
  std::string Host;            // always sent
  std::string Port;            // left out of the Host line when DefaultPort
  std::string DefaultPort = "80";  // the scheme's: "80" for http, "443" for https
  bool NoCache = false;        // "Pragma: no-cache"
  std::string ProxyConnection;
  std::int64_t ContentLength = 0;  // sent with POST and PUT only, also when 0
  std::time_t ModifiedSince = 0;   // UTC; 0: not sent
  std::string Authorization;       // the whole value, e.g. "Basic ..."; empty: not sent
  std::string ProxyAuthorization;
  std::string Cookie;
  std::string RangeBegin;  // "Range: bytes=<begin>-<end>" when either is set
  std::string RangeEnd;
};

// "POST", "PUT", "HEAD"; "GET" for every other kind.
std::string RequestMethod(THttpRequestKind kind);

// The header's lines in sending order, without line ends and without the
// empty line that ends the header.
std::vector<std::string> RequestHeaderLines(const THttpRequestFields& fields);

// The lines each ended by CR LF, then the empty line that ends the header.
std::string RequestHeaderText(const std::vector<std::string>& lines);

// An HTTP date of a UTC time: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string HttpDate(std::time_t t);

}  // namespace net
