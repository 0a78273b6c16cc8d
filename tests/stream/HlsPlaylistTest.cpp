// The HLS playlist reader on the playlists servers send: video on demand,
// live, AES-128 with key changes, fMP4 with an initialisation section, one
// file cut by byte ranges, masters with audio groups; and the malformed
// values that must stop a download with a line saying why.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "stream/HlsPlaylist.h"

namespace {

using stream::THlsByteRange;
using stream::THlsPlaylist;
using stream::THlsReadResult;

// Relative references resolve against this address. The name replaces "index.m3u8", and the query
// "?token=t1" is not carried onto segment, key or map addresses, as the expected URIs below show.
constexpr const char* kAddress = "https://cdn.example/show/720p/index.m3u8?token=t1";

// On a failed read this records a non-fatal failure with the reader's problem text and still
// returns read.Playlist. The caller's later checks therefore run and report too, instead of the
// test stopping.
THlsPlaylist ReadOk(const std::string& text, const char* address = kAddress) {
  const THlsReadResult read = stream::ReadHlsPlaylist(text, address);
  EXPECT_TRUE(read.Ok) << read.Problem;
  return read.Playlist;
}

// Builds the IV an AES-128 segment gets when its key carries none: 16 bytes, zero except the last
// eight, which hold the media sequence number in big-endian order.
std::array<std::uint8_t, 16> SequenceIv(std::uint64_t sequence) {
  std::array<std::uint8_t, 16> iv{};
  // Byte 15-i takes bits 8i to 8i+7. For sequence 7 only iv[15] is 7; for 0x0102, iv[14] is 1 and
  // iv[15] is 2.
  for (int i = 0; i < 8; ++i) iv[15 - i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  return iv;
}

// Covers CR LF line ends, a blank line, a comment line, an EXTINF with a title, an EXTINF without
// its comma, and three forms of segment reference: relative name, absolute path and full address.
TEST(HlsPlaylist, VideoOnDemand) {
  const THlsPlaylist list = ReadOk(
      "#EXTM3U\r\n"
      "#EXT-X-VERSION:3\r\n"
      "#EXT-X-TARGETDURATION:10\r\n"
      "#EXT-X-PLAYLIST-TYPE:VOD\r\n"
      "\r\n"
      "# a comment line\r\n"
      "#EXTINF:9.009,First part\r\n"
      "seg-0.ts\r\n"
      "#EXTINF:9.009,\r\n"
      "/abs/seg-1.ts\r\n"
      "#EXTINF:3.003\r\n"
      "https://other.example/seg-2.ts?sig=x\r\n"
      "#EXT-X-ENDLIST\r\n");
  EXPECT_FALSE(list.Master);
  EXPECT_EQ(list.TargetDuration, 10u);
  EXPECT_EQ(list.Type, stream::THlsPlaylistType::Vod);
  EXPECT_TRUE(list.EndList);
  EXPECT_FALSE(list.Live());
  EXPECT_FALSE(list.Drm);
  ASSERT_EQ(list.Segments.size(), 3u);
  // "seg-0.ts" replaces the last path part of the playlist address. "/abs/seg-1.ts" keeps only its
  // scheme and host. A full address is kept as written, its own query included.
  EXPECT_EQ(list.Segments[0].Uri, "https://cdn.example/show/720p/seg-0.ts");
  EXPECT_EQ(list.Segments[1].Uri, "https://cdn.example/abs/seg-1.ts");
  EXPECT_EQ(list.Segments[2].Uri, "https://other.example/seg-2.ts?sig=x");
  EXPECT_DOUBLE_EQ(list.Segments[0].Duration, 9.009);
  // TotalDuration sums the EXTINF durations: 9.009 + 9.009 + 3.003 = 21.021.
  EXPECT_DOUBLE_EQ(list.TotalDuration(), 21.021);
  for (std::size_t i = 0; i < 3; ++i) {
    // With no EXT-X-MEDIA-SEQUENCE, numbering starts at 0. Key and Map are -1 when no key or map
    // applies; otherwise they are indexes into Keys and Maps.
    EXPECT_EQ(list.Segments[i].Sequence, i);
    EXPECT_EQ(list.Segments[i].Key, -1);
    EXPECT_EQ(list.Segments[i].Map, -1);
    EXPECT_FALSE(list.Segments[i].Range);
  }
}

TEST(HlsPlaylist, LiveHasNoEndListAndCountsFromTheMediaSequence) {
  const THlsPlaylist list = ReadOk(
      "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:2680\n"
      "#EXTINF:6.0,\nhttps://live.example/2680.ts\n"
      "#EXTINF:6.0,\nhttps://live.example/2681.ts\n");
  // Neither EXT-X-ENDLIST nor a VOD type is present, so the list is live.
  EXPECT_TRUE(list.Live());
  EXPECT_EQ(list.MediaSequence, 2680u);
  ASSERT_EQ(list.Segments.size(), 2u);
  // Sequence is MediaSequence plus the segment's position: 2680 + 1 = 2681.
  EXPECT_EQ(list.Segments[0].Sequence, 2680u);
  EXPECT_EQ(list.Segments[1].Sequence, 2681u);

  // An event playlist still grows; one with no segment yet is not an error.
  EXPECT_TRUE(ReadOk("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-PLAYLIST-TYPE:EVENT\n").Live());
  // A VOD playlist is complete even without EXT-X-ENDLIST.
  EXPECT_FALSE(ReadOk("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:1,\na.ts\n").Live());
}

// From sequence 7: s7 and s8 share key 0 with IVs from their own numbers, s9 uses key 1 with its
// written IV, METHOD=NONE leaves s10 without a key, and s11 uses key 2 with the IV of 11.
TEST(HlsPlaylist, Aes128KeysChangeMidListWithDefaultIvs) {
  const THlsPlaylist list = ReadOk(
      "#EXTM3U\n"
      "#EXT-X-TARGETDURATION:10\n"
      "#EXT-X-MEDIA-SEQUENCE:7\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"../keys/k1?t=2\"\n"
      "#EXTINF:10,\ns7.ts\n"
      "#EXTINF:10,\ns8.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k2\",IV=0x0102030405060708090A0B0C0D0E0F10\n"
      "#EXTINF:10,\ns9.ts\n"
      "#EXT-X-KEY:METHOD=NONE\n"
      "#EXTINF:10,\ns10.ts\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"https://keys.example/k3\",KEYFORMAT=\"identity\"\n"
      "#EXTINF:10,\ns11.ts\n"
      "#EXT-X-ENDLIST\n");
  // KEYFORMAT="identity" names the plain key format, so it does not set Drm.
  EXPECT_FALSE(list.Drm);
  // METHOD=NONE adds no entry, so three AES-128 tags give three keys.
  ASSERT_EQ(list.Keys.size(), 3u);
  // "../keys/k1?t=2" climbs out of "720p/" and keeps its own query.
  EXPECT_EQ(list.Keys[0].Uri, "https://cdn.example/show/keys/k1?t=2");
  EXPECT_EQ(list.Keys[0].Method, stream::THlsKeyMethod::Aes128);
  // A key without IV stores none; the default IV is placed on each segment instead, so segments
  // sharing key 0 get different IVs.
  EXPECT_FALSE(list.Keys[0].Iv);
  EXPECT_EQ(list.Keys[1].Uri, "https://keys.example/k2");
  EXPECT_EQ(list.Keys[2].Uri, "https://keys.example/k3");

  ASSERT_EQ(list.Segments.size(), 5u);
  const struct {
    int key;
    std::array<std::uint8_t, 16> iv;
  } expected[] = {
      {0, SequenceIv(7)},
      {0, SequenceIv(8)},
      {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
      {-1, {}},
      {2, SequenceIv(11)},
  };
  // Segment i is checked against expected[i]. For s10, Key is -1 and Iv equals a value-initialised
  // array.
  for (std::size_t i = 0; i < list.Segments.size(); ++i) {
    EXPECT_EQ(list.Segments[i].Key, expected[i].key) << i;
    EXPECT_EQ(list.Segments[i].Iv, expected[i].iv) << i;
  }
}

// The default IV is the whole 64-bit sequence number, not its low bytes.
TEST(HlsPlaylist, DefaultIvOfALargeSequenceNumber) {
  // 72623859790382856 equals 0x0102030405060708, so the eight low IV bytes read 1 to 8, high byte
  // first.
  const THlsPlaylist list = ReadOk(
      "#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:72623859790382856\n"
      "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:1,\na.ts\n#EXT-X-ENDLIST\n");
  ASSERT_EQ(list.Segments.size(), 1u);
  const std::array<std::uint8_t, 16> iv{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(list.Segments[0].Iv, iv);
}

TEST(HlsPlaylist, Fmp4WithMapsAndByteRanges) {
  const THlsPlaylist list = ReadOk(
      "#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-TARGETDURATION:4\n"
      "#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@0\"\n"
      "#EXTINF:4,\n#EXT-X-BYTERANGE:1000@720\nmain.mp4\n"
      "#EXTINF:4,\n#EXT-X-BYTERANGE:2000\nmain.mp4\n"
      "#EXT-X-DISCONTINUITY\n"
      "#EXT-X-MAP:URI=\"ad/init.mp4\",BYTERANGE=\"500\"\n"
      "#EXTINF:4,\nad/part.m4s\n"
      "#EXT-X-ENDLIST\n");
  // Two EXT-X-MAP tags are each followed by segments, so both are stored. Each segment points by
  // index at the map in force when it appears.
  ASSERT_EQ(list.Maps.size(), 2u);
  EXPECT_EQ(list.Maps[0].Uri, "https://cdn.example/show/720p/init.mp4");
  // BYTERANGE "720@0" gives a length of 720 at offset 0.
  EXPECT_EQ(list.Maps[0].Range, (THlsByteRange{720, 0}));
  EXPECT_EQ(list.Maps[1].Uri, "https://cdn.example/show/720p/ad/init.mp4");
  EXPECT_EQ(list.Maps[1].Range, (THlsByteRange{500, 0}));  // a map range with no offset starts at 0
  ASSERT_EQ(list.Segments.size(), 3u);
  EXPECT_EQ(list.Segments[0].Map, 0);
  EXPECT_EQ(list.Segments[1].Map, 0);
  EXPECT_EQ(list.Segments[2].Map, 1);
  EXPECT_EQ(list.Segments[0].Range, (THlsByteRange{1000, 720}));
  // Segment 1 has no offset, so it starts where segment 0 ended in the same file: 720 + 1000 =
  // 1720.
  EXPECT_EQ(list.Segments[1].Range, (THlsByteRange{2000, 1720}));
  // A byte range applies only to the segment right after it, so the ad part is whole.
  EXPECT_FALSE(list.Segments[2].Range);
  EXPECT_FALSE(list.Segments[1].Discontinuity);
  // DISCONTINUITY marks only the segment that follows it.
  EXPECT_TRUE(list.Segments[2].Discontinuity);
}

// One media file cut by byte ranges: a range without an offset continues the
// previous segment's range, and only that of the same address.
TEST(HlsPlaylist, ImplicitByteRangeOffsets) {
  // Each body is placed between the header and EXT-X-ENDLIST; ranges lists the expected length and
  // offset of each segment in order. In the first case, 100@50 ends at 150, so the 200 starts
  // there and the 300 starts at 150 + 200 = 350.
  const struct {
    const char* name;
    std::string body;
    std::vector<THlsByteRange> ranges;  // empty: the reader must refuse
  } cases[] = {
      {"chain from an explicit start",
       "#EXT-X-BYTERANGE:100@50\n#EXTINF:1,\nall.ts\n#EXT-X-BYTERANGE:200\n#EXTINF:1,\nall.ts\n"
       "#EXT-X-BYTERANGE:300\n#EXTINF:1,\nall.ts\n",
       {{100, 50}, {200, 150}, {300, 350}}},
      {"an explicit offset restarts the chain",
       "#EXT-X-BYTERANGE:100@0\n#EXTINF:1,\nall.ts\n#EXT-X-BYTERANGE:10@1000\n#EXTINF:1,\nall.ts\n"
       "#EXT-X-BYTERANGE:5\n#EXTINF:1,\nall.ts\n",
       {{100, 0}, {10, 1000}, {5, 1010}}},
      {"the same address written differently resolves the same",
       "#EXT-X-BYTERANGE:100@0\n#EXTINF:1,\nall.ts\n#EXT-X-BYTERANGE:100\n#EXTINF:1,\n./all.ts\n",
       {{100, 0}, {100, 100}}},
      {"the first range has no offset", "#EXT-X-BYTERANGE:100\n#EXTINF:1,\nall.ts\n", {}},
      {"the previous range is of another file",
       "#EXT-X-BYTERANGE:100@0\n#EXTINF:1,\na.ts\n#EXT-X-BYTERANGE:100\n#EXTINF:1,\nb.ts\n", {}},
      {"the previous segment is whole",
       "#EXTINF:1,\nall.ts\n#EXT-X-BYTERANGE:100\n#EXTINF:1,\nall.ts\n", {}},
      {"a range past the largest offset", "#EXT-X-BYTERANGE:10@18446744073709551610\n#EXTINF:1,\nall.ts\n", {}},
  };
  for (const auto& c : cases) {
    const THlsReadResult read = stream::ReadHlsPlaylist("#EXTM3U\n" + c.body + "#EXT-X-ENDLIST\n", kAddress);
    if (c.ranges.empty()) {
      EXPECT_FALSE(read.Ok) << c.name;
      // A refusal is checked loosely: its problem must name the tag, but its wording is not fixed.
      // In the last case, offset 18446744073709551610 plus length 10 goes past UINT64_MAX (…615).
      EXPECT_NE(read.Problem.find("EXT-X-BYTERANGE"), std::string::npos) << c.name << ": " << read.Problem;
      continue;
    }
    ASSERT_TRUE(read.Ok) << c.name << ": " << read.Problem;
    ASSERT_EQ(read.Playlist.Segments.size(), c.ranges.size()) << c.name;
    for (std::size_t i = 0; i < c.ranges.size(); ++i)
      EXPECT_EQ(read.Playlist.Segments[i].Range, c.ranges[i]) << c.name << ", segment " << i;
  }
}

TEST(HlsPlaylist, DiscontinuityAndGapMarkOnlyTheNextSegment) {
  const THlsPlaylist list = ReadOk(
      "#EXTM3U\n#EXTINF:2,\na.ts\n#EXT-X-DISCONTINUITY\n#EXTINF:2,\nb.ts\n#EXTINF:2,\nc.ts\n"
      "#EXT-X-GAP\n#EXTINF:2,\nd.ts\n#EXTINF:2,\ne.ts\n#EXT-X-ENDLIST\n");
  ASSERT_EQ(list.Segments.size(), 5u);
  // DISCONTINUITY before b.ts marks segment 1, and GAP before d.ts marks segment 3. The segments
  // after each stay unmarked.
  const bool discontinuity[] = {false, true, false, false, false};
  const bool gap[] = {false, false, false, true, false};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(list.Segments[i].Discontinuity, discontinuity[i]) << i;
    EXPECT_EQ(list.Segments[i].Gap, gap[i]) << i;
  }
}

TEST(HlsPlaylist, MasterWithVariantsAndAudioGroups) {
  const THlsPlaylist list = ReadOk(
      "#EXTM3U\n"
      "#EXT-X-INDEPENDENT-SEGMENTS\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"English\",LANGUAGE=\"en\",DEFAULT=YES,AUTOSELECT=YES,"
      "URI=\"audio/en.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"Deutsch\",LANGUAGE=\"de\",DEFAULT=NO,AUTOSELECT=YES,"
      "URI=\"audio/de.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"subs\",NAME=\"English\",URI=\"subs/en.m3u8\"\n"
      "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"CC1\",INSTREAM-ID=\"CC1\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=5000000,AVERAGE-BANDWIDTH=4200000,RESOLUTION=1920x1080,"
      "CODECS=\"avc1.640028,mp4a.40.2\",AUDIO=\"aac\",SUBTITLES=\"subs\"\n"
      "1080p/index.m3u8\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=90000,URI=\"iframes.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n"
      "\n"
      "https://other.example/360p.m3u8\n",
      "https://cdn.example/show/master.m3u8#x");
  // Any EXT-X-STREAM-INF makes the list a master, and a master is not live even though it has no
  // EXT-X-ENDLIST.
  EXPECT_TRUE(list.Master);
  EXPECT_FALSE(list.Live());
  // EXT-X-I-FRAME-STREAM-INF adds no entry to Variants, so two remain. The blank line between the
  // second tag and its address is skipped.
  ASSERT_EQ(list.Variants.size(), 2u);
  const stream::THlsVariant& hd = list.Variants[0];
  // The fragment "#x" of the master address is dropped, and "1080p/index.m3u8" replaces
  // "master.m3u8".
  EXPECT_EQ(hd.Uri, "https://cdn.example/show/1080p/index.m3u8");
  EXPECT_EQ(hd.Bandwidth, 5000000u);
  EXPECT_EQ(hd.AverageBandwidth, 4200000u);
  EXPECT_EQ(hd.Width, 1920);
  EXPECT_EQ(hd.Height, 1080);
  EXPECT_EQ(hd.Codecs, "avc1.640028,mp4a.40.2");
  EXPECT_EQ(hd.AudioGroup, "aac");
  const stream::THlsVariant& sd = list.Variants[1];
  EXPECT_EQ(sd.Uri, "https://other.example/360p.m3u8");
  // A missing AVERAGE-BANDWIDTH reads as 0, and a missing AUDIO reads as an empty group.
  EXPECT_EQ(sd.AverageBandwidth, 0u);
  EXPECT_EQ(sd.AudioGroup, "");

  // All four EXT-X-MEDIA tags are kept in order. The closed-captions entry has no URI, so its Uri
  // stays empty.
  ASSERT_EQ(list.Renditions.size(), 4u);
  const stream::THlsRendition& en = list.Renditions[0];
  EXPECT_EQ(en.Type, stream::THlsRenditionType::Audio);
  EXPECT_EQ(en.GroupId, "aac");
  EXPECT_EQ(en.Name, "English");
  EXPECT_EQ(en.Language, "en");
  EXPECT_TRUE(en.Default);
  EXPECT_TRUE(en.Autoselect);
  EXPECT_EQ(en.Uri, "https://cdn.example/show/audio/en.m3u8");
  EXPECT_FALSE(list.Renditions[1].Default);
  EXPECT_EQ(list.Renditions[2].Type, stream::THlsRenditionType::Subtitles);
  EXPECT_EQ(list.Renditions[3].Type, stream::THlsRenditionType::ClosedCaptions);
  EXPECT_EQ(list.Renditions[3].Uri, "");
}

// A playlist is a master or a media playlist, never both; and values that
// decide what is fetched must be readable. Each problem names its line.
TEST(HlsPlaylist, MalformedPlaylistsAreRefusedWithTheReason) {
  const struct {
    const char* body;
    const char* problem;
  } cases[] = {
      {"#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n#EXTINF:1,\na.ts\n",
       "Line 4: EXTINF appears in a master playlist; a playlist cannot be both."},
      {"#EXTINF:1,\na.ts\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n",
       "Line 4: EXT-X-STREAM-INF appears in a media playlist; a playlist cannot be both."},
      {"#EXTINF:ten,\na.ts\n", "Line 2: the EXTINF duration \"ten\" is not a number."},
      {"#EXTINF:-1,\na.ts\n", "Line 2: the EXTINF duration \"-1\" is not a number."},
      {"#EXT-X-TARGETDURATION:6.5\n#EXTINF:1,\na.ts\n",
       "Line 2: the EXT-X-TARGETDURATION \"6.5\" is not a whole number."},
      {"a.ts\n", "Line 2: the segment \"a.ts\" has no EXTINF before it."},
      {"#EXTINF:1,\na.ts\nb.ts\n", "Line 4: the segment \"b.ts\" has no EXTINF before it."},
      {"#EXTINF:1,\na.ts\n#EXT-X-MEDIA-SEQUENCE:5\n", "Line 4: EXT-X-MEDIA-SEQUENCE comes after the first segment."},
      {"#EXT-X-BYTERANGE:abc\n#EXTINF:1,\na.ts\n",
       "Line 2: the EXT-X-BYTERANGE \"abc\" is not <length>[@<offset>]."},
      {"#EXT-X-KEY:METHOD=AES-128\n#EXTINF:1,\na.ts\n", "Line 2: EXT-X-KEY with METHOD=AES-128 has no quoted URI."},
      {"#EXT-X-KEY:URI=\"k\"\n", "Line 2: EXT-X-KEY has no METHOD."},
      {"#EXT-X-KEY:METHOD=AES-256,URI=\"k\"\n", "Line 2: EXT-X-KEY has the unknown METHOD \"AES-256\"."},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0xZZ\n", "Line 2: the EXT-X-KEY IV is not a 128-bit hexadecimal value."},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=\"0x01\"\n",
       "Line 2: the EXT-X-KEY IV is not a 128-bit hexadecimal value."},
      {"#EXT-X-KEY:METHOD=AES-128,URI=\"k\n", "Line 2: the attribute list of EXT-X-KEY is malformed."},
      {"#EXT-X-MAP:BYTERANGE=\"1@0\"\n", "Line 2: EXT-X-MAP has no quoted URI."},
      {"#EXT-X-MAP:URI=\"i.mp4\",BYTERANGE=1@0\n",
       "Line 2: the BYTERANGE of EXT-X-MAP is not a quoted <length>[@<offset>]."},
      {"#EXT-X-STREAM-INF:RESOLUTION=1x1\nv.m3u8\n", "Line 2: EXT-X-STREAM-INF has no valid BANDWIDTH."},
      {"#EXT-X-STREAM-INF:BANDWIDTH=\"1\"\nv.m3u8\n", "Line 2: EXT-X-STREAM-INF has no valid BANDWIDTH."},
      {"#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=wide\nv.m3u8\n",
       "Line 2: the RESOLUTION of EXT-X-STREAM-INF is not <width>x<height>."},
      {"#EXT-X-STREAM-INF:BANDWIDTH=1,AVERAGE-BANDWIDTH=x\nv.m3u8\n",
       "Line 2: the AVERAGE-BANDWIDTH of EXT-X-STREAM-INF is not a whole number."},
      {"#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\nw.m3u8\n", "Line 4: the address \"w.m3u8\" has no EXT-X-STREAM-INF before it."},
      {"#EXT-X-MEDIA:TYPE=AUDIO,NAME=\"x\"\n", "Line 2: EXT-X-MEDIA lacks a quoted GROUP-ID or NAME."},
      {"#EXT-X-MEDIA:TYPE=TEXT,GROUP-ID=\"g\",NAME=\"x\"\n", "Line 2: EXT-X-MEDIA has no valid TYPE."},
      {"#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g\",NAME=\"x\"\n", "The master playlist lists no variants."},
      {"#EXT-X-VERSION:3\n", "The playlist lists neither variants nor segments."},
      {"#EXT-X-TARGETDURATION:6\n#EXT-X-ENDLIST\n", "The playlist lists no segments."},
  };
  for (const auto& c : cases) {
    // Each case is read on its own, and the problem is compared in full, so its exact wording is
    // fixed by these tests.
    const THlsReadResult read = stream::ReadHlsPlaylist(std::string("#EXTM3U\n") + c.body, kAddress);
    EXPECT_FALSE(read.Ok) << c.body;
    EXPECT_EQ(read.Problem, c.problem) << c.body;
    EXPECT_EQ(read.Problem.find('\n'), std::string::npos);
  }
}

}  // namespace
