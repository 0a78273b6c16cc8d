// Recognition of streaming addresses by path, by Content-Type and by the
// first bytes of a body.
#include <gtest/gtest.h>

#include <string>

#include "stream/StreamKind.h"

namespace {

using stream::TStreamKind;

// The suffix is matched without regard to case, on the path only: a query or fragment after it is
// ignored, and a host or query that ends in the suffix does not count.
TEST(StreamKind, ByAddressPath) {
  const struct {
    const char* address;
    TStreamKind kind;
  } cases[] = {
      {"https://cdn.example/live/index.m3u8", TStreamKind::Hls},
      {"https://cdn.example/live/INDEX.M3U8", TStreamKind::Hls},
      {"https://cdn.example/live/index.m3u8?token=abc", TStreamKind::Hls},
      {"https://cdn.example/live/index.m3u8#t=10", TStreamKind::Hls},
      {"https://cdn.example/live/index.m3u8?a=1#b", TStreamKind::Hls},
      {"/relative/path/master.m3u8", TStreamKind::Hls},
      {"https://cdn.example/dash/manifest.mpd", TStreamKind::Dash},
      {"https://cdn.example/dash/Manifest.MPD?x=y", TStreamKind::Dash},
      // The suffix must end the path, not the query, fragment or host.
      {"https://cdn.example/get?file=index.m3u8", TStreamKind::None},
      {"https://cdn.example/video.mp4#index.m3u8", TStreamKind::None},
      {"https://playlist.m3u8", TStreamKind::None},
      {"https://playlist.m3u8?x", TStreamKind::None},
      {"https://cdn.example/index.m3u8.txt", TStreamKind::None},
      {"https://cdn.example/index.m3u", TStreamKind::None},
      {"https://cdn.example/m3u8", TStreamKind::None},
      {"", TStreamKind::None},
  };
  // The address in the failure message shows which case failed.
  for (const auto& c : cases) EXPECT_EQ(stream::StreamKindOfAddress(c.address), c.kind) << c.address;
}

// Parameters after ";" and surrounding spaces are ignored, case does not matter, and the whole
// media type must match, so a longer type or a matching parameter value gives None.
TEST(StreamKind, ByContentType) {
  const struct {
    const char* type;
    TStreamKind kind;
  } cases[] = {
      {"application/vnd.apple.mpegurl", TStreamKind::Hls},
      {"Application/VND.Apple.MpegURL; charset=utf-8", TStreamKind::Hls},
      {"application/x-mpegURL", TStreamKind::Hls},
      {"  audio/mpegurl ", TStreamKind::Hls},
      {"audio/mpegurl;", TStreamKind::Hls},
      {"application/dash+xml", TStreamKind::Dash},
      {"APPLICATION/DASH+XML;profiles=x", TStreamKind::Dash},
      {"audio/x-mpegurl-extra", TStreamKind::None},
      {"text/html; charset=application/x-mpegurl", TStreamKind::None},
      {"video/mp4", TStreamKind::None},
      {"", TStreamKind::None},
  };
  for (const auto& c : cases) EXPECT_EQ(stream::StreamKindOfContentType(c.type), c.kind) << c.type;
}

// "#EXTM3U" must open the body exactly, in upper case, optionally after a full three-byte UTF-8
// byte order mark. A leading space or a partial mark fails, and "#EXTM3U8" fails because the tag
// must end at a line break or at the end of the body.
TEST(StreamKind, ByBody) {
  const struct {
    std::string body;
    bool hls;
  } cases[] = {
      {"#EXTM3U\n#EXT-X-VERSION:3\n", true},
      {"#EXTM3U\r\n", true},
      {"#EXTM3U", true},
      {"\xEF\xBB\xBF#EXTM3U\n", true},
      {"#EXTM3U8\n", false},
      {"#extm3u\n", false},
      {" #EXTM3U\n", false},
      {"\xEF\xBB#EXTM3U\n", false},
      {"<html>#EXTM3U</html>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(stream::BodyLooksLikeHls(c.body), c.hls) << c.body;
}

// The first element, after an optional byte order mark, XML declaration, processing instructions,
// comments and whitespace, must be named MPD in upper case, with or without a namespace prefix.
// Text or another element before it fails.
TEST(StreamKind, DashByBody) {
  const struct {
    std::string body;
    bool dash;
  } cases[] = {
      {"<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\">", true},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<MPD>", true},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\r\n<!-- made by a packager -->\n<!-- two -->\n<MPD\n type=\"static\">", true},
      {"<?xml version=\"1.0\"?><?xml-stylesheet href=\"a\"?><mpd:MPD xmlns:mpd=\"x\">", true},
      {"<MPD/>", true},
      {"<MPDX>", false},
      {"<mpd>", false},
      {"<html><MPD>", false},
      {"<!-- <MPD> in a comment that never ends", false},
      {"<?xml version=\"1.0\"?>\n<SmoothStreamingMedia>", false},
      {" text <MPD>", false},
      {"<MPD", false},  // the name may continue past the bytes given
      {"#EXTM3U\n", false},
      {"", false},
  };
  // "<MPD" alone is rejected because the name might go on, as in "<MPDX>".
  for (const auto& c : cases) EXPECT_EQ(stream::BodyLooksLikeDash(c.body), c.dash) << c.body;
}

// The address speaks first; a plain address with an HLS type or body is HLS.
TEST(StreamKind, TheFirstEvidenceThatSaysSomethingWins) {
  // The .mpd path decides, even though the type and the body both say HLS.
  EXPECT_EQ(stream::StreamKindOf("https://a/x.mpd", "application/x-mpegurl", "#EXTM3U\n"), TStreamKind::Dash);
  // A plain address defers to an HLS Content-Type, even with an empty body.
  EXPECT_EQ(stream::StreamKindOf("https://a/watch?v=1", "application/x-mpegurl", ""), TStreamKind::Hls);
  // With neither address nor type saying anything, the body decides.
  EXPECT_EQ(stream::StreamKindOf("https://a/watch?v=1", "text/plain", "#EXTM3U\n"), TStreamKind::Hls);
  EXPECT_EQ(stream::StreamKindOf("https://a/watch?v=1", "text/plain", "hello"), TStreamKind::None);
  // text/xml says nothing, so the body's MPD root decides.
  EXPECT_EQ(stream::StreamKindOf("https://a/watch?v=1", "text/xml", "<?xml version=\"1.0\"?><MPD>"), TStreamKind::Dash);
  // The .m3u8 path wins over a DASH body.
  EXPECT_EQ(stream::StreamKindOf("https://a/x.m3u8", "text/xml", "<MPD>"), TStreamKind::Hls);
}

}  // namespace
