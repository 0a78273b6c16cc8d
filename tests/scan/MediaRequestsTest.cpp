#include "scan/MediaRequests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scan {
namespace {

using Lines = std::vector<std::string>;

const Lines kActive = {".flv", ".MP4", ""};

TEST(MediaRequests, WhichRequestsAreMedia) {
  const struct {
    const char* address;
    bool mediaResource;
    bool media;
    bool playlist;
  } cases[] = {
      {"http://h/clip.flv", false, true, false},
      {"HTTPS://h/a/Clip.Mp4?session=7", false, true, false},       // extension before the query, any case
      {"http://h/videoplayback?id=1&mime=video%2Fmp4", true, true, false},  // marked by the engine
      {"http://h/videoplayback?id=1", false, false, false},
      {"http://h/get?file=a.flv", false, false, false},              // the query names no file here
      {"http://h/clip.flv.html", false, false, false},               // the extension must end the path
      {"http://h/live/index.m3u8?token=x", false, true, true},
      {"https://h/dash/Manifest.MPD", false, true, true},
      {"http://h/list.m3u8.js", false, false, false},
      {"http://h/page.html#x.flv", false, false, false},             // a fragment is no path
      {"blob:http://h/4e2f-11", true, false, false},                 // nothing to fetch again
      {"data:video/mp4;base64,AAAA", true, false, false},
      {"ftp://h/clip.flv", false, false, false},
      {"", true, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsMediaRequest(c.address, c.mediaResource, kActive), c.media) << c.address;
    EXPECT_EQ(IsStreamingPlaylist(c.address), c.playlist) << c.address;
  }
  EXPECT_FALSE(IsMediaRequest("http://h/clip.flv", false, {}));
}

TEST(MediaRequests, ByteRangeParametersAreCut) {
  const struct {
    const char* address;
    const char* cut;
  } cases[] = {
      {"http://h/clip.mp4", "http://h/clip.mp4"},
      {"http://h/videoplayback?id=1&range=0-65535&rn=3&rbuf=0", "http://h/videoplayback?id=1"},
      {"http://h/v?range=0-1&id=1&RN=2&itag=22", "http://h/v?id=1&itag=22"},
      {"http://h/v.mp4?bytestart=0&byteend=999", "http://h/v.mp4"},
      {"http://h/v.mp4?bytestart", "http://h/v.mp4"},                 // a name without a value too
      {"http://h/v.mp4?ranges=1&orange=2&range", "http://h/v.mp4?ranges=1&orange=2"},  // whole names only
      {"http://h/v.mp4?a=1&&b=2&", "http://h/v.mp4?a=1&b=2"},
      {"http://h/v.mp4?", "http://h/v.mp4"},
      {"http://h/v.mp4?id=1#t=10", "http://h/v.mp4?id=1"},
      {"http://h/v.mp4#range=1", "http://h/v.mp4"},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutByteRange(c.address), c.cut) << c.address;
}

TEST(MediaRequests, AListKeepsEachClipOnceInTheOrderSeenUntilCleared) {
  MediaRequestList list;
  EXPECT_TRUE(list.Add("http://h/videoplayback?id=1&range=0-999"));
  EXPECT_FALSE(list.Add("http://h/videoplayback?id=1&range=1000-1999"));
  EXPECT_TRUE(list.Add("http://h/b.mp4"));
  EXPECT_FALSE(list.Add("http://h/videoplayback?range=2000-2999&id=1"));
  EXPECT_TRUE(list.Add("http://h/videoplayback?id=2&range=0-999"));
  EXPECT_EQ(list.Addresses(), (Lines{"http://h/videoplayback?id=1", "http://h/b.mp4", "http://h/videoplayback?id=2"}));
  EXPECT_EQ(list.Count(), 3u);

  list.Clear();
  EXPECT_EQ(list.Count(), 0u);
  EXPECT_TRUE(list.Add("http://h/b.mp4"));  // seen again after a navigation: new again
  EXPECT_EQ(list.Addresses(), Lines{"http://h/b.mp4"});

  // A player's master first, then its variants and audio: one stream.
  EXPECT_TRUE(list.Add("http://cdn/s/master.m3u8?token=1"));
  EXPECT_FALSE(list.Add("http://cdn/s/720p.m3u8?token=1"));
  EXPECT_FALSE(list.Add("http://cdn/s/audio.m3u8"));
  EXPECT_FALSE(list.Add("http://cdn/d/manifest.mpd"));
  EXPECT_TRUE(list.Add("http://h/c.mp4"));
  EXPECT_EQ(list.Count(), 3u);
  list.Clear();
  EXPECT_TRUE(list.Add("http://cdn/d/manifest.mpd"));  // the next page's stream
}

TEST(MediaRequests, ABrowserDownloadIsQueuedAsTrafficUnderItsFileName) {
  const struct {
    const char* address;
    const char* name;  // null: not queued
  } cases[] = {
      {"http://h/files/clip.flv", "clip.flv"},
      {"https://user:secret@h/a/b,c.bin", "b_c.bin"},
      {"HTTP://h/get?id=1", "get?id=1"},
      {"blob:http://h/5f1c", nullptr},
      {"data:application/octet-stream;base64,AAAA", nullptr},
      {"file:///tmp/clip.flv", nullptr},
      {"ftp://h/clip.flv", nullptr},
  };
  for (const auto& c : cases) {
    const auto entry = BrowserDownloadEntry(c.address, "http://h/page.html");
    if (!c.name) {
      EXPECT_FALSE(entry) << c.address;
      continue;
    }
    ASSERT_TRUE(entry) << c.address;
    base::TQueueEntry expected{c.name, c.address, base::TEntryOrigin::PageTraffic};
    expected.Referer = "http://h/page.html";
    expected.BrowserSession = true;
    EXPECT_EQ(*entry, expected) << c.address;
    EXPECT_TRUE(entry->TakesAnyExtension());
  }
}

}  // namespace
}  // namespace scan
