// The HLS playlist reader on texts made to hurt it: more segments than any
// real stream, a line of megabytes, keys and segments on local files, HTML
// in place of a playlist, DRM, and every cut of a real playlist. Each must
// give a result with a reason, never a crash or an unbounded list.
#include <gtest/gtest.h>

#include <string>

#include "stream/HlsPlaylist.h"

namespace {

using stream::THlsReadResult;

constexpr const char* kAddress = "https://cdn.example/v/index.m3u8";

THlsReadResult Read(const std::string& text) { return stream::ReadHlsPlaylist(text, kAddress); }

// The reader stops at the first segment past the limit instead of reading
// (and storing) the rest.
TEST(HlsHostile, AMillionSegmentsAreRefused) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  text.reserve(20 * 1000000);
  for (int i = 0; i < 1000000; ++i) text += "#EXTINF:1,\ns.ts\n";
  text += "#EXT-X-ENDLIST\n";
  const THlsReadResult read = Read(text);
  EXPECT_FALSE(read.Ok);
  EXPECT_EQ(read.Problem, "The playlist lists more than 100,000 segments.");
  EXPECT_TRUE(read.Playlist.Segments.empty());
}

TEST(HlsHostile, TheSegmentLimitItselfIsAccepted) {
  std::string text = "#EXTM3U\n";
  for (std::size_t i = 0; i < stream::kMaxSegments; ++i) text += "#EXTINF:1,\ns.ts\n";
  text += "#EXT-X-ENDLIST\n";
  const THlsReadResult read = Read(text);
  ASSERT_TRUE(read.Ok) << read.Problem;
  EXPECT_EQ(read.Playlist.Segments.size(), stream::kMaxSegments);
}

TEST(HlsHostile, LongLines) {
  const std::string limit(stream::kMaxPlaylistLine - 4, 'a');
  // A line of exactly 64 KiB, before its CR LF, is still read.
  EXPECT_TRUE(Read("#EXTM3U\r\n#EXTINF:1,\r\n" + limit + "1.ts\r\n#EXT-X-ENDLIST\r\n").Ok);

  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"a 10 MB segment line", "#EXTM3U\n#EXTINF:1,\n" + std::string(10 * 1024 * 1024, 'a') + "\n#EXT-X-ENDLIST\n"},
      {"a 10 MB last line without an end", "#EXTM3U\n#EXTINF:1,\n" + std::string(10 * 1024 * 1024, 'a')},
      {"a 10 MB comment", "#EXTM3U\n#" + std::string(10 * 1024 * 1024, ' ') + "\n"},
      {"one byte over, with CR LF", "#EXTM3U\r\n#EXTINF:1,\r\n" + limit + "12.ts\r\n"},
  };
  for (const auto& c : cases) {
    const THlsReadResult read = Read(c.text);
    EXPECT_FALSE(read.Ok) << c.name;
    EXPECT_EQ(read.Problem.substr(0, 5), "Line ") << c.name;
    EXPECT_NE(read.Problem.find("longer than 64 KiB"), std::string::npos) << c.name << ": " << read.Problem;
  }
}

// Only http and https are fetched: a playlist must not make the program read
// local files or other schemes, whatever the reference names.
TEST(HlsHostile, AddressesOutsideHttpAreRefused) {
  const struct {
    const char* body;
    const char* problem;
  } cases[] = {
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"file:///etc/passwd\"\n#EXTINF:1,\na.ts\n",
       "Line 2: the key address uses the scheme file:, which is not fetched."},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain;base64,AAAA\"\n#EXTINF:1,\na.ts\n",
       "Line 2: the key address uses the scheme data:, which is not fetched."},
      {"#EXTINF:1,\nfile:///home/user/.ssh/id_rsa\n", "Line 3: the segment address uses the scheme file:, which is not fetched."},
      {"#EXTINF:1,\nFTP://host/a.ts\n", "Line 3: the segment address uses the scheme ftp:, which is not fetched."},
      {"#EXT-X-MAP:URI=\"file:init.mp4\"\n", "Line 2: the initialisation section address uses the scheme file:, which is not fetched."},
      {"#EXT-X-STREAM-INF:BANDWIDTH=1\nfile:///v.m3u8\n", "Line 3: the variant address uses the scheme file:, which is not fetched."},
      {"#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"smb://host/a.m3u8\"\n",
       "Line 2: the rendition address uses the scheme smb:, which is not fetched."},
      {"#EXTINF:1,\nhttp:relative.ts\n", "Line 3: the segment address \"http:relative.ts\" is not an http or https address."},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"\"\n", "Line 2: the key address is empty."},
  };
  for (const auto& c : cases) {
    const THlsReadResult read = Read(std::string("#EXTM3U\n") + c.body);
    EXPECT_FALSE(read.Ok) << c.body;
    EXPECT_EQ(read.Problem, c.problem) << c.body;
  }
  // A local playlist address makes every relative reference local too.
  const THlsReadResult local = stream::ReadHlsPlaylist("#EXTM3U\n#EXTINF:1,\na.ts\n", "file:///tmp/x.m3u8");
  EXPECT_EQ(local.Problem, "Line 3: the segment address uses the scheme file:, which is not fetched.");
}

TEST(HlsHostile, TextsThatAreNotPlaylists) {
  const struct {
    const char* name;
    std::string text;
    const char* problem;
  } cases[] = {
      {"an HTML page", "<!DOCTYPE html>\n<html><body>#EXTM3U</body></html>",
       "The address gave an HTML page, not an HLS playlist."},
      {"HTML after blanks and a BOM", "\xEF\xBB\xBF\r\n  <html>", "The address gave an HTML page, not an HLS playlist."},
      {"a DASH manifest", "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">",
       "The address gave a DASH manifest, not an HLS playlist."},
      {"an empty body", "", "The text is not an HLS playlist: it is empty."},
      {"a plain m3u list", "song.mp3\n", "The text is not an HLS playlist: its first line is not #EXTM3U."},
      {"a header further down", "\n#EXTM3U\n#EXTINF:1,\na.ts\n",
       "The text is not an HLS playlist: its first line is not #EXTM3U."},
      {"binary bytes", std::string("\x00\x01\x02#EXTM3U\n", 11),
       "The text is not an HLS playlist: its first line is not #EXTM3U."},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.text).Problem, c.problem) << c.name;
  // The BOM itself is allowed before the header.
  EXPECT_TRUE(Read("\xEF\xBB\xBF#EXTM3U\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n").Ok);
}

// SAMPLE-AES and other key systems cannot be decrypted with a plain key: the
// playlist reads, marked as DRM, so the caller can say so instead of saving
// unplayable bytes. A key system's own address scheme (skd:) is not an error.
TEST(HlsHostile, DrmIsMarked) {
  const THlsReadResult sample = Read(
      "#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key-id\",KEYFORMAT=\"com.apple.streamingkeydelivery\","
      "KEYFORMATVERSIONS=\"1\"\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n");
  ASSERT_TRUE(sample.Ok) << sample.Problem;
  EXPECT_TRUE(sample.Playlist.Drm);

  const THlsReadResult identitySample =
      Read("#EXTM3U\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n");
  ASSERT_TRUE(identitySample.Ok) << identitySample.Problem;
  EXPECT_TRUE(identitySample.Playlist.Drm);
  EXPECT_EQ(identitySample.Playlist.Keys.at(0).Method, stream::THlsKeyMethod::SampleAes);

  // A second key format beside an identity key: marked, and the identity key
  // stays in force.
  const THlsReadResult both = Read(
      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"https://k.example/1\"\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"urn:uuid:edef8ba9\",KEYFORMAT=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\"\n"
      "#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n");
  ASSERT_TRUE(both.Ok) << both.Problem;
  EXPECT_TRUE(both.Playlist.Drm);
  ASSERT_EQ(both.Playlist.Keys.size(), 1u);
  EXPECT_EQ(both.Playlist.Keys[0].Uri, "https://k.example/1");
  EXPECT_EQ(both.Playlist.Segments.at(0).Key, 0);

  // Another key system saying "no key" is not DRM.
  const THlsReadResult none =
      Read("#EXTM3U\n#EXT-X-KEY:METHOD=NONE,KEYFORMAT=\"com.example.drm\"\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n");
  ASSERT_TRUE(none.Ok) << none.Problem;
  EXPECT_FALSE(none.Playlist.Drm);
}

// Tags that no segment follows are not stored: a flood of keys, maps or
// byte ranges costs no memory.
TEST(HlsHostile, TagFloodsAreNotStored) {
  std::string text = "#EXTM3U\n";
  for (int i = 0; i < 50000; ++i)
    text += "#EXT-X-KEY:METHOD=AES-128,URI=\"k" + std::to_string(i) + "\"\n#EXT-X-MAP:URI=\"m" + std::to_string(i) + "\"\n";
  text += "#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n";
  const THlsReadResult read = Read(text);
  ASSERT_TRUE(read.Ok) << read.Problem;
  ASSERT_EQ(read.Playlist.Keys.size(), 1u);
  EXPECT_EQ(read.Playlist.Keys[0].Uri, "https://cdn.example/v/k49999");
  ASSERT_EQ(read.Playlist.Maps.size(), 1u);
  EXPECT_EQ(read.Playlist.Maps[0].Uri, "https://cdn.example/v/m49999");
}

TEST(HlsHostile, MasterEntriesAreBounded) {
  std::string text = "#EXTM3U\n";
  for (std::size_t i = 0; i <= stream::kMaxMasterEntries; ++i) text += "#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n";
  const THlsReadResult read = Read(text);
  EXPECT_FALSE(read.Ok);
  EXPECT_EQ(read.Problem, "The master playlist lists more than 10000 variants and renditions.");
}

// Every first part of a real playlist, as a dropped connection leaves it, is
// read or refused with a reason; none crashes or gives a problem of two lines.
TEST(HlsHostile, EveryCutOfAPlaylist) {
  const std::string whole =
      "\xEF\xBB\xBF#EXTM3U\r\n#EXT-X-TARGETDURATION:4\n#EXT-X-MEDIA-SEQUENCE:3\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x0102\n#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=\"10@0\"\n"
      "#EXTINF:4,\n#EXT-X-BYTERANGE:100@10\nall.mp4\n#EXT-X-GAP\n#EXTINF:4,\n#EXT-X-BYTERANGE:100\nall.mp4\n"
      "#EXT-X-DISCONTINUITY\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\nb.mp4\n#EXT-X-ENDLIST\n";
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    const THlsReadResult read = Read(whole.substr(0, cut));
    EXPECT_EQ(read.Ok, read.Problem.empty()) << cut;
    EXPECT_EQ(read.Problem.find('\n'), std::string::npos) << cut;
    EXPECT_LE(read.Playlist.Segments.size(), 3u) << cut;
  }
  const THlsReadResult read = Read(whole);
  ASSERT_TRUE(read.Ok) << read.Problem;
  EXPECT_EQ(read.Playlist.Segments.size(), 3u);
}

}  // namespace
