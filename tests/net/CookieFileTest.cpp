// The cookies file: which lines are cookies, and which cookies go with a
// request to an address (domain, subdomains, path, secure, expiry, order);
// the browser's cookies kept as it reports them.
#include "net/CookieFile.h"
#include "net/CookieJar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using net::CookieFieldFor;
using net::ReadCookieFile;

constexpr std::int64_t kNow = 1800000000;

TEST(CookieFileTest, LinesThatAreCookiesCommentsOrNeither) {
  const net::TCookieFile file = ReadCookieFile(
      "# Netscape HTTP Cookie File\n"
      "\n"
      "example.com\tFALSE\t/\tFALSE\t0\tsid\tabc\r\n"
      "#HttpOnly_.media.example.com\tTRUE\t/v\tTRUE\t1900000000\ttoken\tx=y\n"
      "only\tfour\tfields\there\n"
      "example.com\tMAYBE\t/\tFALSE\t0\tn\tv\n"
      "example.com\tFALSE\t/\tFALSE\tsoon\tn\tv\n"
      "example.com\tFALSE\t/\tFALSE\t0\tbad name\tv\n"
      "example.com\tFALSE\t/\tFALSE\t0\tn\tline\x01break\n"
      "   \n");
  ASSERT_EQ(file.Cookies.size(), 2u);
  EXPECT_EQ(file.Cookies[0].Domain, "example.com");
  EXPECT_FALSE(file.Cookies[0].Subdomains);
  EXPECT_EQ(file.Cookies[0].Value, "abc");
  // The HttpOnly mark is part of a cookie line; a leading dot means subdomains.
  EXPECT_EQ(file.Cookies[1].Domain, "media.example.com");
  EXPECT_TRUE(file.Cookies[1].Subdomains);
  EXPECT_TRUE(file.Cookies[1].Secure);
  EXPECT_EQ(file.Cookies[1].Expires, 1900000000);
  EXPECT_EQ(file.Cookies[1].Value, "x=y");
  EXPECT_EQ(file.BadLines, (std::vector<int>{5, 6, 7, 8, 9}));
}

TEST(CookieFileTest, ARequestTakesTheCookiesOfItsHostPathAndScheme) {
  const net::TCookieFile file = ReadCookieFile(
      "example.com\tFALSE\t/\tFALSE\t0\thost\t1\n"
      "example.com\tTRUE\t/videos\tFALSE\t0\tvideos\t2\n"
      "example.com\tTRUE\t/videos/hd\tFALSE\t0\thd\t3\n"
      "example.com\tTRUE\t/\tTRUE\t0\tsecure\t4\n"
      "example.com\tTRUE\t/\tFALSE\t1700000000\texpired\t5\n"
      "example.com\tTRUE\t/\tFALSE\t1900000000\tlater\t6\n"
      "other.org\tTRUE\t/\tFALSE\t0\tother\t7\n");
  struct Case {
    const char* address;
    const char* field;
  } cases[] = {
      {"http://example.com/a.flv", "host=1; later=6"},
      {"http://EXAMPLE.com:8080/a.flv", "host=1; later=6"},
      {"https://example.com/a.flv", "host=1; secure=4; later=6"},
      // Longer paths first; a path matches at a "/" only.
      {"http://example.com/videos/hd/a.mp4?x=1", "hd=3; videos=2; host=1; later=6"},
      {"http://example.com/videos", "videos=2; host=1; later=6"},
      {"http://example.com/videosextra/a.mp4", "host=1; later=6"},
      // Subdomains only where the line allows them.
      {"http://cdn.example.com/videos/a.mp4", "videos=2; later=6"},
      {"http://badexample.com/a.flv", ""},
      {"http://example.com.evil.net/a.flv", ""},
      {"http://u:p@other.org/x#frag", "other=7"},
  };
  for (const Case& c : cases) EXPECT_EQ(CookieFieldFor(file, c.address, kNow), c.field) << c.address;
}

}  // namespace

namespace {

net::TFileCookie Cookie(std::string domain, bool subdomains, std::string name, std::string value, bool strict = false) {
  net::TFileCookie c;
  c.Domain = std::move(domain);
  c.Subdomains = subdomains;
  c.Path = "/";
  c.Name = std::move(name);
  c.Value = std::move(value);
  c.SameSiteStrict = strict;
  return c;
}

// The browser's cookies as it reports them, one added or removed at a time:
// the same cookie set again replaces it, a removed one goes; a Strict cookie
// goes only with requests made from a page of its own site.
TEST(CookieJar, FollowsTheBrowserAndKeepsStrictCookiesOnTheirSite) {
  net::TCookieJar jar;
  jar.Set(Cookie("bank.test", true, "session", "1", true));
  jar.Set(Cookie("bank.test", true, "lang", "en"));
  jar.Set(Cookie("bank.test", true, "session", "2", true));  // replaced, not added
  EXPECT_EQ(jar.Count(), 2u);
  const struct {
    const char* page;
    const char* address;
    const char* sent;
  } cases[] = {
      {"", "https://bank.test/a.mp4", "session=2; lang=en"},
      {"https://bank.test/account", "https://bank.test/a.mp4", "session=2; lang=en"},
      {"https://www.bank.test/", "https://media.www.bank.test/a.mp4", "session=2; lang=en"},
      {"https://bank.test/", "https://cdn.bank.test/a.mp4", "session=2; lang=en"},
      {"https://evil.test/page", "https://bank.test/a.mp4", "lang=en"},
      {"https://notbank.test/page", "https://bank.test/a.mp4", "lang=en"},
  };
  for (const auto& c : cases) EXPECT_EQ(jar.FieldFor(c.address, 0, c.page), c.sent) << c.page << " " << c.address;
  jar.Remove(Cookie("bank.test", true, "session", ""));
  EXPECT_EQ(jar.FieldFor("https://bank.test/a.mp4", 0), "lang=en");
  jar.Remove(Cookie("bank.test", false, "lang", ""));  // a host-only cookie of that name is another
  EXPECT_EQ(jar.Count(), 1u);
}

}  // namespace
