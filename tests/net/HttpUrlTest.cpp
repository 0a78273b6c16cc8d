// URL parts and Location resolution.
#include <gtest/gtest.h>

#include "net/HttpUrl.h"

using namespace net;

namespace {

TEST(HttpUrlTest, ParsesTheParts) {
  const struct {
    const char* url;
    const char* proto;
    const char* user;
    const char* pass;
    const char* host;
    const char* port;
    const char* path;
  } cases[] = {
      {"http://example.com", "http", "", "", "example.com", "", "/"},
      {"http://example.com:8080/a/b.flv?x=1", "http", "", "", "example.com", "8080", "/a/b.flv?x=1"},
      {"HTTP://Example.com/", "http", "", "", "Example.com", "", "/"},
      {"https://h/x", "https", "", "", "h", "", "/x"},
      {"ftp://u:p@h:21/f", "ftp", "u", "p", "h", "21", "/f"},
      {"http://us@er:pw@host/p", "http", "us@er", "pw", "host", "", "/p"},
      {"http://h?q=1", "http", "", "", "h", "", "/?q=1"},
      {"example.com/page", "http", "", "", "example.com", "", "/page"},
      {"127.0.0.1:3128", "http", "", "", "127.0.0.1", "3128", "/"},
      {"/only/a/path", "http", "", "", "", "", "/only/a/path"},
      {"http:/x", "http", "", "", "", "", "/x"},
      {"mailto:someone@example.com", "mailto", "", "", "", "", "someone@example.com"},
  };
  // Streaming c.url into each expectation names the failing row, since all rows share one test.
  for (const auto& c : cases) {
    THttpUrl u = ParseURL(c.url);
    EXPECT_EQ(u.Proto, c.proto) << c.url;
    EXPECT_EQ(u.User, c.user) << c.url;
    EXPECT_EQ(u.Pass, c.pass) << c.url;
    EXPECT_EQ(u.Host, c.host) << c.url;
    EXPECT_EQ(u.Port, c.port) << c.url;
    EXPECT_EQ(u.Path, c.path) << c.url;
  }
  // The second argument is the base path, and a relative reference joins the base's directory:
  // "/a/b/c.htm" gives "/a/b/", then ".." drops "b/", so the result is "/a/up/x".
  EXPECT_EQ(ParseURL("../up/x", "/a/b/c.htm").Path, "/a/up/x");
  EXPECT_EQ(ParseURL("./here", "/a/b/c.htm").Path, "/a/b/here");
}

TEST(HttpUrlTest, ResolvesLocations) {
  const struct {
    const char* location;
    const char* port;
    const char* current;
    const char* result;
  } cases[] = {
      {"/x", "80", "/a/b", "http://h/x"},
      {"/x", "8080", "/a/b", "http://h:8080/x"},
      {"http://other/y", "8080", "/a", "http://other/y"},
      {"HTTPS://secure/z", "80", "/a", "HTTPS://secure/z"},
      {"c.htm", "80", "/a/b.htm?q=/x/y", "http://h/a/c.htm"},
      {"../c.htm", "80", "/a/b/d.htm", "http://h/a/c.htm"},
      {"../../../c", "80", "/a/b", "http://h/c"},
      {"./c", "80", "/a/", "http://h/a/c"},
      // References resolved as RFC 3986 section 5 resolves them.
      {"?a=b", "80", "/d/list.php?page=1", "http://h/d/list.php?a=b"},
      {"?", "80", "/d/list.php?page=1", "http://h/d/list.php?"},
      {"", "80", "/d/list.php?page=1", "http://h/d/list.php?page=1"},
      {"#top", "80", "/d/p?q", "http://h/d/p?q#top"},
      {"g;x?y#s", "80", "/b/c/d;p?q", "http://h/b/c/g;x?y#s"},
      {"g/./h/../i", "80", "/b/c/d;p?q", "http://h/b/c/g/i"},
      {"/./g/../../x", "80", "/b", "http://h/x"},
      {"..", "80", "/b/c/d;p?q", "http://h/b/"},
      {".", "80", "/b/c/d;p?q", "http://h/b/c/"},
      {"../..", "80", "/b/c/d;p?q", "http://h/"},
      {"g.", "80", "/b/c/d", "http://h/b/c/g."},
      {"..g", "80", "/b/c/d", "http://h/b/c/..g"},
      {"//cdn.test/v.flv", "8080", "/a", "http://cdn.test/v.flv"},
      {"//cdn.test", "80", "/a", "http://cdn.test/"},
      {"http://other/a/./b/../c?x#f", "80", "/", "http://other/a/c?x#f"},
      {"http:g", "80", "/b/c/d", "http://h/b/c/g"},
      {"/x?y=1&z=2", "8080", "/a?q", "http://h:8080/x?y=1&z=2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResolveLocation(c.location, "http", "h", c.port, c.current), c.result) << c.location;
  // Everything from '#' on is removed.
  EXPECT_EQ(StripFragment("http://h/x#frag"), "http://h/x");
  // "//" takes the current scheme, whichever it is.
  EXPECT_EQ(ResolveLocation("//cdn.test/v", "https", "h", "443", "/a"), "https://cdn.test/v");
  // The port is left out only when it is the scheme's own.
  EXPECT_EQ(ResolveLocation("/v", "https", "h", "443", "/a"), "https://h/v");
  // The port is written whenever it differs from the scheme's default, so 80 shows under https and
  // 443 shows under http.
  EXPECT_EQ(ResolveLocation("/v", "https", "h", "80", "/a"), "https://h:80/v");
  EXPECT_EQ(ResolveLocation("/v", "http", "h", "443", "/a"), "http://h:443/v");
  EXPECT_EQ(DefaultPort("https"), "443");
  // DefaultPort ignores the case of the scheme.
  EXPECT_EQ(DefaultPort("HTTPS"), "443");
  EXPECT_EQ(DefaultPort("http"), "80");
}

// ReferenceScheme returns the lower-cased scheme only when the text before the first ':' begins
// with a letter and holds no '/' or '?'. Thus "svn+ssh" counts, while "1abc:x", ":x", "/a:b",
// "a/b:c" and "?x:y" give "".
TEST(HttpUrlTest, ReferenceSchemesAndControlCharacters) {
  const std::pair<const char*, const char*> schemes[] = {
      {"http://h/x", "http"}, {"HTTPS://h", "https"},         {"file:///etc/passwd", "file"},
      {"javascript:alert(1)", "javascript"},                   {"mailto:a@b", "mailto"},
      {"svn+ssh://h/r", "svn+ssh"},                            {"/a:b", ""},
      {"a/b:c", ""},          {"?x:y", ""},                    {"1abc:x", ""},
      {"", ""},               {":x", ""},                      {"rel.htm", ""},
  };
  for (const auto& [reference, scheme] : schemes) EXPECT_EQ(ReferenceScheme(reference), scheme) << reference;

  // HasControlCharacter is true for CR, LF, tab, NUL, 0x01 and 0x7f, but not for a space or for
  // bytes above 0x7f. The length 12 is given so the string keeps its embedded NUL instead of
  // ending at it.
  const std::pair<std::string, bool> texts[] = {
      {"http://h/a b", false}, {"http://h/\xc3\xa4", false}, {"http://h/a\r\nX: 1", true}, {"http://h/a\n", true},
      {"http://h/\ta", true}, {std::string("http://h/a\0b", 12), true}, {"http://h/\x01", true}, {"http://h/\x7f", true},
  };
  // The text is streamed so a failure shows which case failed.
  for (const auto& [text, control] : texts) EXPECT_EQ(HasControlCharacter(text), control) << text;
}

}  // namespace
