// The Referer a download sends for its page, by table: whole to the page's
// own origin, the origin elsewhere, nothing from https to http, and never the
// page's credentials or fragment.
#include <gtest/gtest.h>

#include "net/RefererPolicy.h"

namespace {

TEST(RefererPolicy, AsBrowsersSendItByDefault) {
  const struct {
    const char* page;
    const char* target;
    const char* sent;
  } cases[] = {
      {"https://site.test/watch?v=1#t=10", "https://site.test/media/a.m3u8", "https://site.test/watch?v=1"},
      {"https://site.test/watch?v=1", "https://cdn.test/a.ts", "https://site.test/"},
      {"https://site.test/watch?v=1", "http://site.test/a.ts", ""},
      {"http://site.test/watch", "https://site.test/a.ts", "http://site.test/"},
      {"https://user:secret@site.test/w?x", "https://site.test/a", "https://site.test/w?x"},
      {"https://user:secret@site.test/w?x", "https://other.test/a", "https://site.test/"},
      {"http://site.test:8080/p", "http://site.test:8080/a", "http://site.test:8080/p"},
      {"http://site.test:8080/p", "http://site.test/a", "http://site.test:8080/"},
      {"http://SITE.test:80/p", "http://site.test/a", "http://SITE.test:80/p"},
      {"https://site.test", "https://site.test/a", "https://site.test/"},
      {"https://site.test?q=1", "https://site.test/a", "https://site.test/?q=1"},
      {"http://[::1]:8080/p", "http://[::1]:8080/a", "http://[::1]:8080/p"},
      {"http://[::1]:8080/p", "http://[::1]/a", "http://[::1]:8080/"},
      {"file:///home/user/page.html", "http://site.test/a", ""},
      {"about:blank", "http://site.test/a", ""},
      {"", "http://site.test/a", ""},
      {"https://site.test/p", "not an address", "https://site.test/"},
  };
  for (const auto& c : cases) EXPECT_EQ(net::RefererFor(c.page, c.target), c.sent) << c.page << " -> " << c.target;
}

}  // namespace
