// Composing the request header.
#include "net/HttpRequestHeader.h"

#include <cstdio>

namespace net {

std::string RequestMethod(THttpRequestKind kind) {
  switch (kind) {
    case THttpRequestKind::rqPost: return "POST";
    case THttpRequestKind::rqPut: return "PUT";
    case THttpRequestKind::rqHead: return "HEAD";
    default: return "GET";
  }
}

std::vector<std::string> RequestHeaderLines(const THttpRequestFields& f) {
  // Whether a body is announced follows from the method text, not the request kind, so only the
  // exact strings "POST" and "PUT" get Content-Type and Content-Length.
  const bool hasBody = f.Method == "POST" || f.Method == "PUT";
  std::vector<std::string> lines;
  // A field with an empty value is left out entirely, never sent as a bare name.
  auto add = [&](const char* name, const std::string& value) {
    if (!value.empty()) lines.push_back(name + value);
  };
  lines.push_back(f.Method + " " + f.Path + " HTTP/" + f.Version);
  add("From: ", f.From);
  add("Accept: ", f.Accept);
  add("Referer: ", f.Referer);
  add("Connection: ", f.Connection);
  add("Accept-Language: ", f.AcceptLanguage);
  if (f.Method != "HEAD") add("Accept-Encoding: ", f.AcceptEncoding);
  if (hasBody) add("Content-Type: ", f.ContentType);
  add("User-Agent: ", f.UserAgent);
  // The Host line is sent even with an empty host. The port is appended only when it is set and
  // differs from the scheme's default: Port "8080" with DefaultPort "80" gives "Host: h:8080", and
  // Port "80" gives "Host: h".
  lines.push_back("Host: " + f.Host + (f.Port != f.DefaultPort && !f.Port.empty() ? ":" + f.Port : std::string()));
  if (f.NoCache) lines.push_back("Pragma: no-cache");
  add("Proxy-Connection: ", f.ProxyConnection);
  // Unlike the fields added through add, this line is written for POST and PUT also when
  // ContentLength is 0.
  if (hasBody) lines.push_back("Content-Length: " + std::to_string(f.ContentLength));
  if (f.ModifiedSince != 0) lines.push_back("If-Modified-Since: " + HttpDate(f.ModifiedSince));
  add("Authorization: ", f.Authorization);
  add("Proxy-Authorization: ", f.ProxyAuthorization);
  add("Cookie: ", f.Cookie);
  if (!f.RangeBegin.empty() || !f.RangeEnd.empty()) lines.push_back("Range: bytes=" + f.RangeBegin + "-" + f.RangeEnd);
  return lines;
}

std::string RequestHeaderText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  // The extra CR LF after the last line ends the header; with no lines the text is CR LF alone.
  text += "\r\n";
  return text;
}

std::string HttpDate(std::time_t t) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  // gmtime_r gives the broken-down UTC time; the "% 7" and "% 12" keep the table indexes in range.
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %2.2d %s %4.4d %2.2d:%2.2d:%2.2d GMT", days[tm.tm_wday % 7], tm.tm_mday,
                months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace net
