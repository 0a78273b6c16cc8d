// The request header from the request's fields: which lines each field gives,
// their order, the rules for HEAD and for bodies, and the date format.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/HttpRequestHeader.h"

using namespace net;

namespace {

// A GET of "/a" on "example.test" with no optional field set.
THttpRequestFields Plain() {
  // Port "80" with DefaultPort left as constructed gives a Host line without a port, as the first
  // case expects.
  THttpRequestFields f;
  f.Method = "GET";
  f.Path = "/a";
  f.Version = "1.0";
  f.Host = "example.test";
  f.Port = "80";
  return f;
}

// Every case starts from Plain, changes fields through its lambda, and must give exactly these
// lines in this order, with the request line first.
TEST(HttpRequestHeaderTest, EachFieldGivesItsLineInItsPlace) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* what;
    std::function<void(THttpRequestFields&)> set;
    Lines lines;
  } cases[] = {
      {"nothing optional", [](auto&) {}, {"GET /a HTTP/1.0", "Host: example.test"}},
      {"another port is named in Host",
       [](auto& f) { f.Port = "8080"; },
       {"GET /a HTTP/1.0", "Host: example.test:8080"}},
      {"https's own port is left out",
       [](auto& f) {
         // A port equal to DefaultPort is left out of Host.
         f.Port = "443";
         f.DefaultPort = "443";
       },
       {"GET /a HTTP/1.0", "Host: example.test"}},
      {"port 80 is named for https",
       [](auto& f) {
         // Port 80 differs from DefaultPort 443, so it is named.
         f.Port = "80";
         f.DefaultPort = "443";
       },
       {"GET /a HTTP/1.0", "Host: example.test:80"}},
      {"every field of a GET",
       [](auto& f) {
         f.Version = "1.1";
         f.From = "me@example.test";
         f.Accept = "*/*";
         f.Referer = "http://ref/";
         f.Connection = "Keep-Alive";
         f.AcceptLanguage = "en";
         f.AcceptEncoding = "gzip";
         f.ContentType = "text/plain";  // no body: not sent
         f.UserAgent = "UA";
         f.NoCache = true;
         f.ProxyConnection = "Keep-alive";
         f.ContentLength = 9;  // no body: not sent
         // Seconds since 1970; the dates table below checks that this one formats as the
         // If-Modified-Since text expected here.
         f.ModifiedSince = 784111777;
         f.Authorization = "Basic dTpw";
         f.ProxyAuthorization = "NTLM TlRMTVNTUAAB";
         f.Cookie = "a=b";
         // Begin and end join as bytes=100-199; with only an end the line is bytes=-499, as a
         // later case shows.
         f.RangeBegin = "100";
         f.RangeEnd = "199";
       },
       {"GET /a HTTP/1.1", "From: me@example.test", "Accept: */*", "Referer: http://ref/", "Connection: Keep-Alive",
        "Accept-Language: en", "Accept-Encoding: gzip", "User-Agent: UA", "Host: example.test", "Pragma: no-cache",
        "Proxy-Connection: Keep-alive", "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT",
        "Authorization: Basic dTpw", "Proxy-Authorization: NTLM TlRMTVNTUAAB", "Cookie: a=b",
        "Range: bytes=100-199"}},
      {"HEAD asks for no encoding",
       [](auto& f) {
         // HEAD drops the Accept-Encoding line even when a value is set.
         f.Method = "HEAD";
         f.AcceptEncoding = "gzip";
       },
       {"HEAD /a HTTP/1.0", "Host: example.test"}},
      {"POST names its type and length",
       [](auto& f) {
         f.Method = "POST";
         f.AcceptEncoding = "gzip";
         f.ContentType = "application/x-www-form-urlencoded";
         // Content-Type and Content-Length are sent here because a POST has a body; Content-Length
         // comes after Host.
         f.ContentLength = 12;
       },
       {"POST /a HTTP/1.0", "Accept-Encoding: gzip", "Content-Type: application/x-www-form-urlencoded",
        "Host: example.test", "Content-Length: 12"}},
      {"PUT sends a length of 0 too",
       [](auto& f) { f.Method = "PUT"; },
       {"PUT /a HTTP/1.0", "Host: example.test", "Content-Length: 0"}},
      {"a range with its end only", [](auto& f) { f.RangeEnd = "499"; },
       {"GET /a HTTP/1.0", "Host: example.test", "Range: bytes=-499"}},
      {"an absolute path through a proxy",
       [](auto& f) { f.Path = "http://example.test/a"; },
       {"GET http://example.test/a HTTP/1.0", "Host: example.test"}},
  };
  // A fresh Plain for every case, so no lambda's change leaks into the next.
  for (const auto& c : cases) {
    THttpRequestFields f = Plain();
    c.set(f);
    EXPECT_EQ(RequestHeaderLines(f), c.lines) << c.what;
  }
}

// rqClose and rqAbort have no method of their own and are sent as GET.
TEST(HttpRequestHeaderTest, MethodsTextAndDates) {
  const std::pair<THttpRequestKind, const char*> methods[] = {
      {THttpRequestKind::rqGet, "GET"},   {THttpRequestKind::rqPost, "POST"},   {THttpRequestKind::rqPut, "PUT"},
      {THttpRequestKind::rqHead, "HEAD"}, {THttpRequestKind::rqClose, "GET"}, {THttpRequestKind::rqAbort, "GET"}};
  for (const auto& [kind, name] : methods) EXPECT_EQ(RequestMethod(kind), name);

  // Each line is closed by CRLF and one more CRLF ends the header, so an empty list gives that one
  // CRLF alone.
  EXPECT_EQ(RequestHeaderText({"GET / HTTP/1.0", "Host: h"}), "GET / HTTP/1.0\r\nHost: h\r\n\r\n");
  EXPECT_EQ(RequestHeaderText({}), "\r\n");

  // Seconds since 1970 in GMT, with a leap day and the last second of a year among them.
  const std::pair<std::time_t, const char*> dates[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {1, "Thu, 01 Jan 1970 00:00:01 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {1735689599, "Tue, 31 Dec 2024 23:59:59 GMT"},
  };
  for (const auto& [t, text] : dates) EXPECT_EQ(HttpDate(t), text) << t;
}

}  // namespace
