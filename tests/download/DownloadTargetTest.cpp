// Where entries are stored, and the texts shown per fragment.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "download/DownloadTarget.h"
#include "support/QueueEntries.h"
#include "download/TransferTexts.h"
#include "support/Sandbox.h"

using namespace download;

TEST(DownloadTargetTest, EntriesToPaths) {
  struct Case {
    const char* entry;
    const char* site;
    const char* target;
    const char* temp;
  };
  const Case cases[] = {
      {"clip.flv,http://H/media/clip.flv", "H/", "/dl/H/clip.flv", "/dl/H/clip.flv.$$$"},
      {"clip.flv,http://H/clip.flv?a=1/b", "H/", "/dl/H/clip.flv", "/dl/H/clip.flv.$$$"},
      {"clip.flv?a=1,http://H/m/clip.flv?a=1", "H/", "/dl/H/clip.flv", "/dl/H/clip.flv.$$$"},
      {"x.mpg,http://host:8080/x.mpg", "host_8080/", "/dl/host_8080/x.mpg", "/dl/host_8080/x.mpg.$$$"},
      {"My: video?,http://www.youtube.com/get_video?video_id=1", "www.youtube.com/",
       "/dl/www.youtube.com/My_ video_.flv", "/dl/www.youtube.com/My_ video_.flv.$$$"},
      // The folder the page scanner prepares for the same host, also without
      // a path; a host is never a file's name.
      {"a.flv,http://a.flv", "a.flv/", "/dl/a.flv/index.html", "/dl/a.flv/index.html.$$$"},
      {"h,http://h:8080", "h_8080/", "/dl/h_8080/index.html", "/dl/h_8080/index.html.$$$"},
      {"h,http://h:8080/", "h_8080/", "/dl/h_8080/index.html", "/dl/h_8080/index.html.$$$"},
      {"h,http://h:8080?a=/b", "h_8080/", "/dl/h_8080/index.html", "/dl/h_8080/index.html.$$$"},
      {"h,http://h:8080#/b.flv", "h_8080/", "/dl/h_8080/index.html", "/dl/h_8080/index.html.$$$"},
      {"h,https://[::1]:8443", "[__1]_8443/", "/dl/[__1]_8443/index.html", "/dl/[__1]_8443/index.html.$$$"},
      {"d,http://h/dir/", "h/", "/dl/h/index.html", "/dl/h/index.html.$$$"},
      {"noext,http://H/noext", "H/", "/dl/H/noext", "/dl/H/noext.$$$"},
      // Nothing from the page may name a place outside the output folder.
      {"x.flv,http://../x.flv", "", "/dl/x.flv", "/dl/x.flv.$$$"},
      {"x.flv,http://./x.flv", "", "/dl/x.flv", "/dl/x.flv.$$$"},
      {"x.flv,http:///x.flv", "", "/dl/x.flv", "/dl/x.flv.$$$"},
      {",http://H/", "H/", "/dl/H/index.html", "/dl/H/index.html.$$$"},
      {"..,http://H/..", "H/", "/dl/H/index.html", "/dl/H/index.html.$$$"},
      // Credentials name no folder and no file.
      {"a.flv,http://user:secretpw@H:8080/m/a.flv", "H_8080/", "/dl/H_8080/a.flv", "/dl/H_8080/a.flv.$$$"},
      {"H,http://u:p@H", "H/", "/dl/H/index.html", "/dl/H/index.html.$$$"},
      {"x.flv,http://u:p@../x.flv", "", "/dl/x.flv", "/dl/x.flv.$$$"},
      {"a@b.flv,http://H/a@b.flv", "H/", "/dl/H/a@b.flv", "/dl/H/a@b.flv.$$$"},  // the path's "@" stays
      // The fragment is no part of the name; encoded separators stay text.
      {"c.flv#t=1,http://H/c.flv#t=1", "H/", "/dl/H/c.flv", "/dl/H/c.flv.$$$"},
      {"x,http://H/..%2F..%2Fetc%2Fpasswd", "H/", "/dl/H/..%2F..%2Fetc%2Fpasswd", "/dl/H/..%2F..%2Fetc%2Fpasswd.$$$"},
      {"x,http://H/a%5C..%5Cb.flv", "H/", "/dl/H/a%5C..%5Cb.flv", "/dl/H/a%5C..%5Cb.flv.$$$"},
      {"x,http://H/a%00b.flv", "H/", "/dl/H/a%00b.flv", "/dl/H/a%00b.flv.$$$"},
      // Other encoded names are stored decoded, then made safe.
      {"x,http://H/my%20clip%20%281%29.mp4", "H/", "/dl/H/my clip (1).mp4", "/dl/H/my clip (1).mp4.$$$"},
      {"x,http://H/d/caf%C3%A9.mp4?q=%2F", "H/", "/dl/H/caf\xC3\xA9.mp4", "/dl/H/caf\xC3\xA9.mp4.$$$"},
      {"x,http://H/what%3F%20now%3A.mp4", "H/", "/dl/H/what_ now_.mp4", "/dl/H/what_ now_.mp4.$$$"},
      {"x,http://H/%2E%2E", "H/", "/dl/H/index.html", "/dl/H/index.html.$$$"},
      {"x,http://H/%2e", "H/", "/dl/H/index.html", "/dl/H/index.html.$$$"},
      {"x,http://H/caf%E9.mp4", "H/", "/dl/H/caf%E9.mp4", "/dl/H/caf%E9.mp4.$$$"},  // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const TDownloadTarget t = ComputeDownloadTarget(testsupport::Request(c.entry), "/dl/");
    EXPECT_EQ(t.SiteFolder, c.site);
    EXPECT_EQ(t.TargetPath, c.target);
    EXPECT_EQ(t.TempPath, c.temp);
  }
  using namespace std::string_literals;
  EXPECT_EQ(ComputeDownloadTarget(testsupport::Request("a\0b,http://www.youtube.com/get_video?v=1"s), "/dl/").FileName, "a_b.flv");
  EXPECT_EQ(ComputeDownloadTarget(testsupport::Request("n,http://H/p.flv"), "/dl/").Address, "http://H/p.flv");
  EXPECT_EQ(ComputeDownloadTarget(testsupport::Request("http://H/p.flv"), "/dl/").Address, "http://H/p.flv");
}

TEST(DownloadTargetTest, LongFileNamesAreShortenedToFitAndKeepTheirExtension) {
  const std::string a251(251, 'a');
  const std::string a247(247, 'a');
  std::string e250;  // 125 two-byte characters
  for (int i = 0; i < 125; ++i) e250 += "\xC3\xA9";
  const std::pair<std::string, std::string> cases[] = {
      {"clip.flv", "clip.flv"},
      {a247 + ".flv", a247 + ".flv"},  // 251 bytes, 255 as "<name>.$$$": fits as it is
      // The ".$$$" name needs room too.
      {a251 + ".flv", a247 + ".flv"},
      {a251 + "a.flv", a247 + ".flv"},
      {std::string(300, 'a') + ".flv", a247 + ".flv"},
      {std::string(300, 'a') + ".mp", std::string(248, 'a') + ".mp"},
      {std::string(300, 'a'), a251},
      {std::string(1000, 'a') + ".webm", std::string(246, 'a') + ".webm"},
      // Never half a character.
      {e250 + "\xC3\xA9\xC3\xA9.flv", e250.substr(0, 246) + ".flv"},
      // An "extension" that leaves no room for a name is none.
      {"a." + std::string(300, 'x'), "a." + std::string(249, 'x')},
      // Bytes that are no UTF-8 are cut where the room ends, not all taken away.
      {std::string(300, '\x80') + ".flv", std::string(247, '\x80') + ".flv"},
      {"a" + std::string(300, '\xB3') + ".", "a" + std::string(249, '\xB3') + "."},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name.size());
    const std::string fitted = FitFileName(name);
    EXPECT_EQ(fitted, expected);
    EXPECT_LE(fitted.size(), kMaxFileNameBytes);
    EXPECT_LE((fitted + ".$$$").size(), kMaxFileNameBytes);
  }
  const TDownloadTarget t = ComputeDownloadTarget(testsupport::Request("x,http://H/" + std::string(400, 'v') + ".flv?q=1"), "/dl/");
  EXPECT_EQ(t.TargetPath, "/dl/H/" + std::string(247, 'v') + ".flv");
  EXPECT_EQ(t.TempPath, t.TargetPath + ".$$$");
  EXPECT_EQ(t.Address, "http://H/" + std::string(400, 'v') + ".flv?q=1");
  // Shortened, a name is never its folder.
  EXPECT_EQ(ComputeDownloadTarget(testsupport::Request("x,http://H/%00" + std::string(251, '\x8E') + "."), "/dl/")
                .FileName.size(),
            kMaxFileNameBytes - kTempSuffix.size());

  // A numbered name of a long one fits as well, in both of its forms.
  testsupport::Sandbox box;
  box.WriteFile(a247 + ".flv", "x");
  const std::string unique = UniqueFileName(box.Path() + a247 + ".flv");
  const std::string name = unique.substr(box.Path().size());
  EXPECT_LE(name.size(), kMaxFileNameBytes);
  EXPECT_LE((name + ".$$$").size(), kMaxFileNameBytes);
  EXPECT_EQ(name.substr(name.size() - 4), ".flv");
  EXPECT_EQ(name.rfind(std::string(200, 'a'), 0), 0u);
  EXPECT_NE(name.find('_'), std::string::npos);
  EXPECT_FALSE(testsupport::Sandbox::Exists(unique));
}

// A stream named after a long title: every file it writes beside its own
// (the audio track and the journals, ffmpeg's part and log), numbered too,
// still fits a file name.
TEST(DownloadTargetTest, AStreamsLongTitleLeavesRoomForEveryFileItWrites) {
  for (const std::string& title : {std::string(300, 'x'), std::string(90 * 3, '\xe6') /* not UTF-8 whole */,
                                   [] {
                                     std::string cjk;
                                     for (int i = 0; i < 90; ++i) cjk += "\xe6\x98\xa0";  // 90 characters, 270 bytes
                                     return cjk;
                                   }()}) {
    const TDownloadTarget t = ComputeStreamTarget(base::TQueueEntry{title, "http://h/s/index.m3u8"}, "/o/");
    ASSERT_TRUE(t.FileName.ends_with(".mp4")) << t.FileName;
    const std::string stem = t.FileName.substr(0, t.FileName.size() - 4);
    const std::string numbered = UniqueFileName("/o/h/" + t.FileName).substr(5);
    for (const std::string& name :
         {t.FileName + ".$$$.journal", stem + ".audio.$$$.journal", t.FileName + ".ffmpeg.log.99",
          numbered + ".ffmpeg.log.99", numbered.substr(0, numbered.size() - 4) + ".audio.$$$.journal"})
      EXPECT_LE(name.size(), kMaxFileNameBytes) << name;
  }
}

TEST(DownloadTargetTest, UniqueFileNameNumbersBeforeTheLastDot) {
  testsupport::Sandbox box;
  box.WriteFile("clip.flv", "x");
  const std::string unique = UniqueFileName(box.Path() + "clip.flv");
  ASSERT_EQ(unique.rfind(box.Path() + "clip_", 0), 0u);
  ASSERT_EQ(unique.substr(unique.size() - 4), ".flv");
  const int number = std::stoi(unique.substr(box.Path().size() + 5));
  EXPECT_GE(number, 1);
  EXPECT_LE(number, 29000);
  EXPECT_FALSE(testsupport::Sandbox::Exists(unique));
}

TEST(DownloadTargetTest, UniqueFileNameOfANameWithoutExtensionStaysInItsFolder) {
  testsupport::Sandbox box;
  box.WriteFile("127.0.0.1_80/videoplayback", "x");
  const std::string folder = box.Path() + "127.0.0.1_80/";
  const std::string unique = UniqueFileName(folder + "videoplayback");
  ASSERT_EQ(unique.rfind(folder + "videoplayback_", 0), 0u) << unique;
  EXPECT_EQ(unique.find('/', folder.size()), std::string::npos);
  EXPECT_EQ((unique + ".$$$").rfind(folder, 0), 0u);

  const std::string longName(300, 'v');
  const std::string numbered = UniqueFileName(folder + longName).substr(folder.size());
  EXPECT_LE((numbered + ".$$$").size(), kMaxFileNameBytes);
}

TEST(DownloadTargetTest, ContentTypesNameFilesWithoutExtension) {
  const struct {
    const char* type;
    const char* ext;
  } types[] = {
      {"video/mp4", ".mp4"},           {"video/webm", ".webm"},       {"audio/mpeg", ".mp3"},
      {"audio/mp4", ".m4a"},           {"Video/MP4; codecs=\"avc1\"", ".mp4"}, {" audio/mpeg ;x=1", ".mp3"},
      {"video/x-flv", ""},             {"text/html", ""},             {"application/octet-stream", ""},
      {"video/mp4x", ""},              {"", ""},                      {"video", ""},
  };
  for (const auto& t : types) EXPECT_EQ(ExtensionForContentType(t.type), t.ext) << t.type;

  const struct {
    const char* entry;
    const char* type;
    const char* finished;
  } names[] = {
      {"videoplayback,http://h/videoplayback?id=1", "video/mp4", "/dl/h/videoplayback.mp4"},
      {"videoplayback,http://h/videoplayback?id=1", "text/plain", "/dl/h/videoplayback"},
      {"clip.flv,http://h/clip.flv", "video/mp4", "/dl/h/clip.flv"},  // a name's own extension stays
      {"a,http://h/dir/a", "audio/mp4", "/dl/h/a.m4a"},
  };
  for (const auto& n : names) {
    const TDownloadTarget t = ComputeDownloadTarget(testsupport::Request(n.entry), "/dl/");
    EXPECT_EQ(FinishedPath(t, n.type), n.finished) << n.entry << " " << n.type;
  }
  // A name the address does not give, with its extension, is the one the
  // answer offers, made safe like any other.
  const std::string longOffer = "attachment; filename=" + std::string(300, 'n') + ".mp4";
  const struct {
    const char* entry;
    const char* type;
    const char* disposition;
    const char* finished;
  } offered[] = {
      {"d,http://h/download?id=7", "video/mp4", "attachment; filename=\"clip.mp4\"", "/dl/h/clip.mp4"},
      {"d,http://h/get/", "", "attachment; filename*=UTF-8''caf%C3%A9.webm", "/dl/h/caf\xC3\xA9.webm"},
      {"d,http://h", "", "attachment; filename=a.mp4", "/dl/h/a.mp4"},
      {"d,http://h/d", "video/mp4", "attachment; filename=\"what?\"", "/dl/h/what_.mp4"},
      {"d,http://h/d", "audio/mpeg", "attachment; filename=\"../../x:y.mp3\"", "/dl/h/x_y.mp3"},
      {"d,http://h/d", "", longOffer.c_str(), nullptr},
      // Nothing usable offered: the address's name, as before.
      {"d,http://h/d", "video/mp4", "attachment; filename=\"..\"", "/dl/h/d.mp4"},
      {"d,http://h/d", "video/mp4", "attachment", "/dl/h/d.mp4"},
      // A name that looks like a file still being written is no name.
      {"d,http://h/d", "video/mp4", "attachment; filename=\"clip.mp4.$$$\"", "/dl/h/d.mp4"},
      {"d,http://h/d", "video/mp4", "", "/dl/h/d.mp4"},
      {"d,http://h/", "text/html", "inline", "/dl/h/index.html"},
      // A name of the address's own, with an extension, stays.
      {"c,http://h/c.flv", "video/mp4", "attachment; filename=other.mp4", "/dl/h/c.flv"},
      {"c,http://h/my%20c.flv", "", "attachment; filename=other.mp4", "/dl/h/my c.flv"},
      {"T - youtube,http://www.youtube.com/get_video?video_id=1", "", "attachment; filename=o.mp4",
       "/dl/www.youtube.com/T - youtube.flv"},
  };
  for (const auto& o : offered) {
    SCOPED_TRACE(o.entry);
    const TDownloadTarget t = ComputeDownloadTarget(testsupport::Request(o.entry), "/dl/");
    const std::string finished = FinishedPath(t, o.type, o.disposition);
    if (o.finished) {
      EXPECT_EQ(finished, o.finished) << o.disposition;
    } else {
      // Too long: shortened like any name, extension kept.
      EXPECT_EQ(finished, "/dl/h/" + std::string(247, 'n') + ".mp4");
    }
  }

  // A numbered ".$$$" file keeps its number.
  TDownloadTarget numbered = ComputeDownloadTarget(testsupport::Request("v,http://h/v"), "/dl/");
  numbered.TempPath = "/dl/h/v_17.$$$";  // the name has no extension to keep
  EXPECT_EQ(FinishedPath(numbered, "video/webm"), "/dl/h/v_17.webm");
}

TEST(TransferTextsTest, SpeedTimeLeftAndProgress) {
  EXPECT_EQ(SpeedText(TransferSpeed(1024 * 150, 1000)), "150.00 KB/Sec");
  EXPECT_EQ(SpeedText(1536.0), "1.50 KB/Sec");
  // 3725 s left: one hour, two minutes, five seconds.
  EXPECT_EQ(TimeLeftText(3725 * 100 + 100, 100, 100.0), "01:02:05");
  // Halves go to the even neighbour: 2.5 s -> 2, 3.5 s -> 4.
  EXPECT_EQ(TimeLeftText(350, 100, 100.0), "00:00:02");
  EXPECT_EQ(TimeLeftText(450, 100, 100.0), "00:00:04");
  EXPECT_EQ(TimeLeftText(1000, 0, 0.0), "00:00:00");
  EXPECT_EQ(ProgressText(2 * 1048576, 1048576), "50% of 2.00 MB");
  EXPECT_EQ(ProgressText(1000, 1000), "100% of 0.00 MB");
  // Unknown length: what has arrived, no percentage of a negative size.
  EXPECT_EQ(TimeLeftText(-1, 5000, 10.0), "--:--:--");
  EXPECT_EQ(ProgressText(-1, 3 * 1048576), "3.00 MB");
  // Time-outs in the log lines: whole seconds without a fraction.
  EXPECT_EQ(SecondsText(30000), "30");
  EXPECT_EQ(SecondsText(300), "0.3");
  EXPECT_EQ(SecondsText(1500), "1.5");
}
