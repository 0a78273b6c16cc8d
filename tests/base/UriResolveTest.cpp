// Reference resolution: the examples of RFC 3986, section 5.4, as a table,
// plus the cases a playlist meets (query kept, base fragment dropped) and the
// http/https check the playlist reader relies on.
#include <gtest/gtest.h>

#include "base/UriResolve.h"

namespace {

constexpr const char* kBase = "http://a/b/c/d;p?q";

struct TCase {
  const char* reference;
  const char* target;
};

TEST(UriResolve, NormalExamples) {
  const TCase cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
  };
  for (const TCase& c : cases) EXPECT_EQ(base::ResolveUri(kBase, c.reference), c.target) << c.reference;
}

TEST(UriResolve, AbnormalExamples) {
  const TCase cases[] = {
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},  // strict parsing
  };
  for (const TCase& c : cases) EXPECT_EQ(base::ResolveUri(kBase, c.reference), c.target) << c.reference;
}

// What playlists do: segment names beside the playlist, absolute paths on a
// CDN, other hosts, a tokenised playlist address whose fragment must not
// follow its segments.
TEST(UriResolve, PlaylistReferences) {
  const struct {
    const char* base;
    const char* reference;
    const char* target;
  } cases[] = {
      {"https://cdn.example/v/720p/index.m3u8?token=1#frag", "seg0.ts", "https://cdn.example/v/720p/seg0.ts"},
      {"https://cdn.example/v/720p/index.m3u8?token=1#frag", "seg0.ts?token=2", "https://cdn.example/v/720p/seg0.ts?token=2"},
      {"https://cdn.example/v/720p/index.m3u8#frag", "", "https://cdn.example/v/720p/index.m3u8"},
      {"https://cdn.example/v/720p/index.m3u8", "../audio/en.m3u8", "https://cdn.example/v/audio/en.m3u8"},
      {"https://cdn.example/v/720p/index.m3u8", "/keys/k1", "https://cdn.example/keys/k1"},
      {"https://cdn.example/v/720p/index.m3u8", "//other.example/s.ts", "https://other.example/s.ts"},
      {"https://cdn.example/v/720p/index.m3u8", "HTTP://Other.example/a/./b/../c.ts", "HTTP://Other.example/a/c.ts"},
      {"https://cdn.example", "seg.ts", "https://cdn.example/seg.ts"},
      {"https://user@cdn.example:8443/x/y.m3u8", "z.ts", "https://user@cdn.example:8443/x/z.ts"},
      {"https://cdn.example/x/y.m3u8", "file:///etc/passwd", "file:///etc/passwd"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::ResolveUri(c.base, c.reference), c.target) << c.base << " + " << c.reference;
}

TEST(UriResolve, RemoveDotSegments) {
  EXPECT_EQ(base::RemoveDotSegments("/a/b/c/./../../g"), "/a/g");
  EXPECT_EQ(base::RemoveDotSegments("mid/content=5/../6"), "mid/6");
  EXPECT_EQ(base::RemoveDotSegments("/.."), "/");
  EXPECT_EQ(base::RemoveDotSegments("../../x"), "x");
  EXPECT_EQ(base::RemoveDotSegments(""), "");
}

TEST(UriResolve, OnlyHttpAndHttpsAreFetched) {
  const struct {
    const char* address;
    bool http;
    const char* scheme;
  } cases[] = {
      {"http://a/b", true, "http"},
      {"HTTPS://a/b", true, "https"},
      {"https://a", true, "https"},
      {"file:///etc/passwd", false, "file"},
      {"data:text/plain;base64,AAAA", false, "data"},
      {"skd://key-id", false, "skd"},
      {"http:g", false, "http"},
      {"http:///nohost", false, "http"},
      {"/just/a/path", false, ""},
      {"httpx://a/b", false, "httpx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::IsHttpAddress(c.address), c.http) << c.address;
    EXPECT_EQ(base::SchemeOf(c.address), c.scheme) << c.address;
  }
}

}  // namespace
