// The HLS stream engine against the scriptable test server, with streams
// made at test time by the real ffmpeg from one clip: plain MPEG-TS, AES-128
// with a key change (an IV in the playlist, then the sequence number),
// fragmented MP4 with an initialisation section, byte ranges of one file, and
// a master with two variants and a separate audio rendition. Each download is
// compared byte for byte with the segments served, joined with ffmpeg, and
// the joined file's pictures compared frame by frame with the clip's. Then
// what goes wrong: cut bodies, a wrong key, refused playlists, a stop and
// a resume, live playlists, and no ffmpeg.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "download/HlsDownload.h"
#include "download/HlsStreams.h"
#include "download/SegmentCipher.h"
#include "download/StreamJoin.h"
#include "download/StreamJournal.h"
#include "net/ConnectionPool.h"
#include "net/HttpTransport.h"
#include "platform/FileSystem.h"
#include "support/ChildProgram.h"
#include "support/RangedFile.h"
#include "support/ServerTest.h"

namespace download {
namespace {

using testsupport::RangedFile;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::RunChild;

// Bytes compared without printing them: sizes and the first difference.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  // Equal bytes succeed at once; otherwise `at` is the first differing index, or the shorter
  // length when one is a prefix of the other: "abc" against "abd" reports 3 bytes where 3 were
  // expected, different from byte 2.
  if (actual == expected) return testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  return testing::AssertionFailure() << actual.size() << " bytes where " << expected.size()
                                     << " were expected, different from byte " << at;
}

// ffprobe prints the container's duration alone on a line; output that is empty, because ffprobe
// failed or found no duration, gives -1, which fails every EXPECT_NEAR against the clip's length.
double Duration(const std::string& path) {
  const testsupport::ChildResult run =
      RunChild({Ffprobe(), {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}}, 20000);
  return run.out.empty() ? -1 : std::stod(run.out);
}

// The streams are made once for the whole suite and served from memory; each test sees every
// request through Answer and may change the answers through Vary.
class HlsDownloadTest : public testsupport::ServerTest {
 protected:
  // The streams, made once for the suite: request target -> body.
  static inline std::string folder;
  static inline std::map<std::string, std::string> files;
  static inline std::vector<std::string> clipPictures;

  // When the streams cannot be made, `files` stays empty and SetUp skips every test of the suite.
  static void MakeStreams() {
    THlsStreams made;
    MakeHlsStreams(made);
    folder = made.folder;
    files = std::move(made.files);
    clipPictures = std::move(made.clipPictures);
  }

  static void SetUpTestSuite() { MakeStreams(); }
  static void TearDownTestSuite() {
    // Removed only if MakeHlsStreams named a folder.
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }

  void SetUp() override {
    if (files.empty()) GTEST_SKIP() << "the streams could not be made";
    // Every request of every test is answered by Answer.
    server.SetHandler([this](const RecordedRequest& r) { return Answer(r); });
  }

  // The served files, ranges honoured; `vary` may answer a request first
  // (its number among the requests for the same target, from 1).
  Reply Answer(const RecordedRequest& r) {
    // Server threads call this at the same time, so the record of requests and the counts per
    // target are updated under the lock.
    const std::string target = r.Target();
    int number;
    {
      std::lock_guard<std::mutex> hold(lock);
      seen.push_back(r);
      // Counted from 1: the first request for a target gets 1, which is how the Vary functions
      // below change only a first answer and let the retry be served as usual.
      number = ++perTarget[target];
    }
    std::function<std::optional<Reply>(const std::string&, int)> varied_;
    {
      std::lock_guard<std::mutex> hold(lock);
      // The function is copied under the lock and called outside it, so a test replacing it
      // through Vary does not race with a call already under way.
      varied_ = vary;
    }
    if (varied_) {
      std::optional<Reply> varied = varied_(target, number);
      if (varied) return *varied;
    }
    // A relocation in front of the master, so following a redirect is part of the master case.
    if (target == "/go/master")
      return Reply::Response("HTTP/1.0 302 Found", {"Location: " + server.Url("/av/master.m3u8"), "Content-Length: 0"},
                             "");
    // The query is dropped before the lookup, so "/plain/s1.ts?3" is served the body of
    // "/plain/s1.ts".
    const auto found = files.find(target.substr(0, target.find('?')));
    if (found == files.end()) return Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 0"}, "");
    RangedFile file;
    file.body = found->second;
    // RangedFile answers a Range header with only the bytes asked for.
    return file.Answer(r);
  }

  std::vector<RecordedRequest> Seen() {
    std::lock_guard<std::mutex> hold(lock);
    return seen;
  }
  int RequestsFor(const std::string& target) {
    std::lock_guard<std::mutex> hold(lock);
    return perTarget[target];
  }

  THlsDownloadSetup StreamSetup(const std::string& playlist) {
    // Retry waits of 5 to 20 ms keep retries quick; three retries and a 3000 ms stall time-out;
    // the video track is written to clip.$$$ in the sandbox.
    THlsDownloadSetup setup;
    setup.PlaylistAddress = server.Url(playlist);
    setup.VideoPath = sandbox / "clip.$$$";
    setup.RetryWaits.BaseMs = 5;
    setup.RetryWaits.MaxMs = 20;
    setup.Retries = 3;
    setup.StallMs = 3000;
    return setup;
  }

  struct TOutcome {
    bool done = false;
    bool ok = false;
    std::string line;
    THlsProgress last;
  };

  TOutcome Run(THlsDownload& download, int limitMs = 8000) {
    // The progress handler keeps only the last report, so outcome.last holds the download's final
    // counts; the limit is 8 s by default.
    TOutcome outcome;
    download.OnProgress = [&outcome](const THlsProgress& p) { outcome.last = p; };
    download.OnDone = [&outcome](bool ok, const std::string& line) {
      outcome.done = true;
      outcome.ok = ok;
      outcome.line = line;
    };
    download.Start();
    EXPECT_TRUE(loop->RunUntil([&] { return outcome.done; }, limitMs)) << "the download did not end";
    return outcome;
  }

  // Joins the download's tracks into "clip.mp4"; the file kept, "" on failure.
  std::string Join(const THlsDownload& download, const std::string& ffmpeg, std::string* line = nullptr) {
    // The audio path is empty unless the download has a separate audio track.
    TStreamJoin join(*loop, {download.VideoPath(), download.SeparateAudio() ? download.AudioPath() : "",
                             sandbox / "clip.mp4", ffmpeg, 10});
    bool done = false;
    bool ok = false;
    std::string kept;
    // The path reported may differ from clip.mp4: without ffmpeg the track is kept under a name of
    // its own.
    join.OnDone = [&](bool success, const std::string& said, const std::string& path) {
      done = true;
      ok = success;
      kept = path;
      if (line) *line = said;
      EXPECT_TRUE(success) << said;
    };
    join.Start();
    EXPECT_TRUE(loop->RunUntil([&] { return done; }, 8000));
    return ok ? kept : "";
  }

  static std::string Concatenated(const std::vector<std::string>& targets) {
    std::string all;
    for (const std::string& target : targets) all += files.at(target);
    return all;
  }
  // The segments a served playlist lists.
  static int Segments(const std::string& target) {
    // One EXTINF tag per segment: the count of tags in a served media playlist is its number of
    // segments.
    const std::string& text = files.at(target);
    int count = 0;
    for (std::size_t at = text.find("#EXTINF"); at != std::string::npos; at = text.find("#EXTINF", at + 1)) ++count;
    return count;
  }
  // Numbered("/plain/s", ".ts", 3) gives "/plain/s0.ts", "/plain/s1.ts" and "/plain/s2.ts".
  static std::vector<std::string> Numbered(const std::string& stem, const std::string& extension, int count) {
    std::vector<std::string> targets;
    for (int i = 0; i < count; ++i) targets.push_back(stem + std::to_string(i) + extension);
    return targets;
  }

  // The transport every download in these tests is given; tests set its agent or its connection
  // pool before making a download.
  net::THttpTransport configuration{*loop};
  std::mutex lock;
  std::vector<RecordedRequest> seen;
  std::map<std::string, int> perTarget;
  // Set through Vary: the server's threads read it.
  std::function<std::optional<Reply>(const std::string& target, int number)> vary;
  // Replaces the function under the same lock Answer copies it under.
  void Vary(std::function<std::optional<Reply>(const std::string& target, int number)> how) {
    std::lock_guard<std::mutex> hold(lock);
    vary = std::move(how);
  }
  // A new case: no request seen, and no file or journal left in the sandbox.
  void Forget() {
    {
      std::lock_guard<std::mutex> hold(lock);
      seen.clear();
      perTarget.clear();
    }
    // Each entry is removed, the sandbox folder itself stays.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.Path())) std::filesystem::remove_all(entry);
  }
};

TEST_F(HlsDownloadTest, EveryKindOfStreamBecomesAFileWithTheClipsPictures) {
  struct Case {
    const char* name;
    const char* playlist;
    std::vector<std::string> video;  // served targets the main track is made of
    std::vector<std::string> audio;  // those of a separate audio track
    const char* rangedTarget;  // requested only with a Range, when set
  };
  const std::vector<Case> cases = {
      {"MPEG-TS", "/plain/index.m3u8", Numbered("/plain/s", ".ts", kSegments), {}, nullptr},
      // Decrypted, the segments are the plain ones.
      {"AES-128, key change", "/aes/index.m3u8", Numbered("/plain/s", ".ts", kSegments), {}, nullptr},
      {"fragmented MP4", "/fmp4/index.m3u8", [] {
         std::vector<std::string> parts = {"/fmp4/init.mp4"};
         for (const std::string& s : Numbered("/fmp4/s", ".m4s", kSegments)) parts.push_back(s);
         return parts;
       }(), {}, nullptr},
      {"byte ranges of one file", "/single/index.m3u8", {"/single/index.ts"}, {}, "/single/index.ts"},
      {"master, relocated, separate audio", "/go/master", Numbered("/av/v", ".ts", kSegments),
       Numbered("/av/a", ".ts", Segments("/av/audio.m3u8")), nullptr},
  };
  // A distinct agent, so every recorded request can be checked for it.
  configuration.Agent = "VelmoraTest/1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts and files from the previous case would otherwise mix into this one.
    Forget();
    THlsDownload download(*loop, configuration, StreamSetup(c.playlist));
    const TOutcome outcome = Run(download);
    ASSERT_TRUE(outcome.ok) << outcome.line;
    EXPECT_EQ(download.SeparateAudio(), !c.audio.empty());
    // For the AES case the expected bytes are the plain segments: what is written is the decrypted
    // data.
    EXPECT_TRUE(SameBytes(ReadAll(download.VideoPath()), Concatenated(c.video)));
    if (!c.audio.empty()) {
      EXPECT_TRUE(SameBytes(ReadAll(download.AudioPath()), Concatenated(c.audio)));
    }
    EXPECT_EQ(outcome.last.SegmentsDone, outcome.last.SegmentsTotal);
    // Bytes counts the video and the audio track together.
    EXPECT_EQ(outcome.last.Bytes, static_cast<std::int64_t>(Concatenated(c.video).size() + Concatenated(c.audio).size()));
    EXPECT_NEAR(outcome.last.SecondsDone, kClipSeconds, 0.1);
    for (const RecordedRequest& r : Seen()) {
      // In the byte-range case every request for the single file carries a Range header.
      if (c.rangedTarget && r.Target() == c.rangedTarget) {
        EXPECT_TRUE(r.HasHeader("Range"));
      }
      // With no height cap the larger variant is chosen, so the smaller one's playlist is never
      // fetched.
      EXPECT_NE(r.Target(), "/av/low.m3u8") << "the smaller variant was fetched";
      // Every request goes out as the given transport would send it.
      EXPECT_EQ(r.Header("User-Agent"), "VelmoraTest/1") << r.Target();
    }
    // Each key once, though it serves several segments.
    EXPECT_LE(RequestsFor("/aes/a.key"), 1);
    // A key serves several segments but is fetched at most once.
    EXPECT_LE(RequestsFor("/aes/c.key"), 1);

    const std::string joined = Join(download, Ffmpeg());
    // The join kept clip.mp4, so ffmpeg was found and used.
    ASSERT_EQ(joined, sandbox / "clip.mp4");
    EXPECT_EQ(StreamTypes(joined), "video,audio");
    EXPECT_NEAR(Duration(joined), kClipSeconds, 1.0);
    // The per-picture sums equal the clip's, in the same order: every picture came through and
    // none was added.
    EXPECT_EQ(PictureSums(joined), clipPictures);
    // Only the joined file is left.
    EXPECT_FALSE(platform::FileExists(download.VideoPath()));
    EXPECT_FALSE(platform::FileExists(StreamJournalPath(download.VideoPath())));
    EXPECT_FALSE(platform::FileExists(download.AudioPath()));
    // Removed so that the next case's join does not find an existing output, which a join refuses.
    std::filesystem::remove(joined);
  }
}

// Where a stream's timestamps start again (an inserted clip, a second
// encoding), the playlist says so with EXT-X-DISCONTINUITY: the joined file
// plays both parts in order, with picture and sound.
TEST_F(HlsDownloadTest, ADiscontinuityWhereTheTimestampsStartAgainIsJoinedInOrder) {
  // Segments 0 and 1, a discontinuity, then the same two again: timestamps start over in the
  // second part.
  Vary([](const std::string& target, int) -> std::optional<Reply> {
    if (target != "/disc/index.m3u8") return std::nullopt;
    return Reply::Ok(
        "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n"
        "#EXTINF:1.0,\n/plain/s0.ts\n#EXTINF:1.0,\n/plain/s1.ts\n#EXT-X-DISCONTINUITY\n"
        "#EXTINF:1.0,\n/plain/s0.ts\n#EXTINF:1.0,\n/plain/s1.ts\n#EXT-X-ENDLIST\n");
  });
  THlsDownload download(*loop, configuration, StreamSetup("/disc/index.m3u8"));
  const TOutcome outcome = Run(download);
  ASSERT_TRUE(outcome.ok) << outcome.line;
  const std::string joined = Join(download, Ffmpeg());
  ASSERT_EQ(joined, sandbox / "clip.mp4");
  EXPECT_EQ(StreamTypes(joined), "video,audio");
  EXPECT_NEAR(Duration(joined), kClipSeconds, 1.0);
  // The clip's first 20 picture sums, then the same 20 again, one run for each part of the
  // discontinuity.
  std::vector<std::string> twice(clipPictures.begin(), clipPictures.begin() + 20);
  twice.insert(twice.end(), clipPictures.begin(), clipPictures.begin() + 20);
  EXPECT_EQ(PictureSums(joined), twice);
}

TEST_F(HlsDownloadTest, ACutAnswerIsAskedAgainForWhatIsMissing) {
  struct Case {
    const char* name;
    const char* playlist;
    const char* cutTarget;
    bool ranged;  // the segment is the first byte range of its resource
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"whole segment", "/plain/index.m3u8", "/plain/s1.ts", false, Numbered("/plain/s", ".ts", kSegments)},
      {"byte range", "/single/index.m3u8", "/single/index.ts", true, {"/single/index.ts"}},
  };
  // The first range of index.ts, as ffmpeg cuts it.
  const std::size_t firstRange = 22184;
  // Makes sure the playlist ffmpeg produced really starts with a 22184-byte range at offset 0,
  // which firstRange assumes.
  ASSERT_NE(files.at("/single/index.m3u8").find("#EXT-X-BYTERANGE:22184@0"), std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    const std::string& resource = files.at(c.cutTarget);
    // The cut covers the range or the whole segment; for the range, half is 22184 / 2 = 11092.
    const std::size_t length = c.ranged ? firstRange : resource.size();
    const std::size_t half = length / 2;
    Vary([&](const std::string& target, int number) -> std::optional<Reply> {
      // Only the first request for the cut target is cut; the second is served normally from the
      // files, ranges honoured.
      if (target != c.cutTarget || number != 1) return std::nullopt;
      // The length announced, half of it sent, the connection closed.
      const std::string status =
          c.ranged ? "206 Partial Content\r\nContent-Range: bytes 0-" + std::to_string(length - 1) + "/" +
                         std::to_string(resource.size())
                   : "200 OK";
      // For the range, the status reads "206 Partial Content" with "Content-Range: bytes 0-22183/"
      // and the file's size; the length announced is the full range or segment, but only half the
      // bytes are sent before Close ends the connection.
      return Reply::Bytes("HTTP/1.0 " + status + "\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" +
                          resource.substr(0, half))
          .Close();
    });
    THlsDownloadSetup setup = StreamSetup(c.playlist);
    // One connection keeps the requests in order, so the request after the cut one for that target
    // is its retry.
    setup.Connections = 1;
    THlsDownload download(*loop, configuration, setup);
    const TOutcome outcome = Run(download);
    ASSERT_TRUE(outcome.ok) << outcome.line;
    EXPECT_TRUE(SameBytes(ReadAll(download.VideoPath()), Concatenated(c.expected)));
    std::vector<std::string> ranges;
    for (const RecordedRequest& r : Seen())
      if (r.Target() == c.cutTarget) ranges.push_back(r.Header("Range"));
    ASSERT_GE(ranges.size(), 2u);
    // The retry asks from where the body stopped: for a whole segment "bytes=<half>-" open-ended,
    // for the range "bytes=11092-22183", keeping the range's end.
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(half) + "-" + (c.ranged ? std::to_string(length - 1) : ""));
  }
}

TEST_F(HlsDownloadTest, AWrongKeyFailsWithALineAndWritesNothing) {
  Vary([](const std::string& target, int) -> std::optional<Reply> {
    // A 17-byte key fails the length check before any segment is decrypted.
    if (target == "/aes/a.key") return Reply::Ok("not the right key");  // 17 bytes
    return std::nullopt;
  });
  {
    // In its own scope, so this download is gone before the next one writes to the same video
    // path.
    THlsDownload download(*loop, configuration, StreamSetup("/aes/index.m3u8"));
    const TOutcome outcome = Run(download);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.line.find("is 17 bytes long, not 16"), std::string::npos) << outcome.line;
  }
  Vary([](const std::string& target, int) -> std::optional<Reply> {
    // Sixteen bytes pass the length check; the failure then comes from decrypting segment 0.
    if (target == "/aes/a.key") return Reply::Ok("0123456789abcdeX");
    return std::nullopt;
  });
  THlsDownload download(*loop, configuration, StreamSetup("/aes/index.m3u8"));
  const TOutcome outcome = Run(download);
  EXPECT_FALSE(outcome.ok);
  EXPECT_NE(outcome.line.find("The key does not decrypt segment 0 of the video"), std::string::npos) << outcome.line;
  // The segment that did not decrypt is not appended: the track stays empty.
  EXPECT_TRUE(SameBytes(ReadAll(download.VideoPath()), ""));
}

TEST_F(HlsDownloadTest, PlaylistsThatCannotBeFetchedAreRefusedWithALine) {
  const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n";
  // A master playlist with one variant, whose address is `next`.
  const auto master = [](const std::string& next) {
    return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\n" + next + "\n";
  };
  struct Case {
    const char* name;
    std::map<std::string, std::string> served;
    const char* expected;
  };
  // Hostile lists as a server would send them: stopped at the limit, not
  // read to their end.
  std::string million = media;
  // Each entry "#EXTINF:1,\ns.ts\n" is 16 bytes, so a million of them make about 16 MB; reserving
  // once avoids repeated growth.
  million.reserve(media.size() + 1000000 * 16);
  for (int i = 0; i < 1000000; ++i) million += "#EXTINF:1,\ns.ts\n";
  // A single segment line of 10 << 20 = 10485760 bytes, far over the 64 KiB line limit.
  const std::string longLine = media + "#EXTINF:1,\n" + std::string(10 << 20, 'a') + ".ts\n#EXT-X-ENDLIST\n";
  // Each expected text is a part searched for in the failure line, not the whole line; an empty
  // served map answers 404 to every target.
  const std::vector<Case> cases = {
      {"a million segments", {{"/x.m3u8", million}}, "more than 100,000 segments"},
      {"a 10 MB line", {{"/x.m3u8", longLine}}, "longer than 64 KiB"},
      {"a key from a file",
       {{"/x.m3u8", media + "#EXT-X-KEY:METHOD=AES-128,URI=\"file:///etc/passwd\"\n#EXTINF:1,\ns.ts\n#EXT-X-ENDLIST\n"}},
       "uses the scheme file:, which is not fetched"},
      {"a master that points at itself", {{"/x.m3u8", master("x.m3u8")}}, "leads back to itself"},
      {"a playlist larger than any", {{"/x.m3u8", media + std::string(65 << 20, '#')}}, "larger than"},
      {"web page", {{"/x.m3u8", "<!DOCTYPE html><html><body>Sign in</body></html>"}}, "an HTML page, not an HLS playlist"},
      {"not a playlist", {{"/x.m3u8", "just some text"}}, "is not an HLS playlist"},
      {"SAMPLE-AES",
       {{"/x.m3u8", media + "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n#EXTINF:1,\ns.ts\n#EXT-X-ENDLIST\n"}},
       "encrypted for a DRM system, not downloadable"},
      {"key system",
       {{"/x.m3u8", media + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",KEYFORMAT=\"com.example.drm\"\n#EXTINF:1,\ns.ts\n"
                            "#EXT-X-ENDLIST\n"}},
       "encrypted for a DRM system, not downloadable"},
      {"masters four deep",
       {{"/x.m3u8", master("m2.m3u8")}, {"/m2.m3u8", master("m3.m3u8")}, {"/m3.m3u8", master("m4.m3u8")},
        {"/m4.m3u8", master("m5.m3u8")}},
       "more than 3 deep"},
      {"master loop", {{"/x.m3u8", master("m2.m3u8")}, {"/m2.m3u8", master("x.m3u8")}}, "leads back to itself"},
      {"missing", {}, "HTTP 404"},
      {"missing segment", {{"/x.m3u8", media + "#EXTINF:1,\ngone.ts\n#EXT-X-ENDLIST\n"}}, "gone.ts): HTTP 404"},
      // A key is 16 bytes: an answer that goes on is ended, not kept.
      {"a key that goes on",
       {{"/x.m3u8", media + "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:1,\ns.ts\n#EXT-X-ENDLIST\n"},
        {"/k", std::string(1 << 20, 'k')},
        {"/s.ts", std::string(32, 's')}},
       "larger than 64 bytes"},
      // Numbers that would wrap could never tell new segments from old.
      {"sequence numbers at the top",
       {{"/x.m3u8", media + "#EXT-X-MEDIA-SEQUENCE:18446744073709551610\n#EXTINF:1,\ns.ts\n"}},
       "sequence numbers are too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Targets not in the case's map get 404, so the suite's own files are hidden in these cases.
    Vary([&](const std::string& target, int) -> std::optional<Reply> {
      const auto found = c.served.find(target);
      if (found != c.served.end()) return Reply::Ok(found->second);
      return Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 0"}, "");
    });
    THlsDownload download(*loop, configuration, StreamSetup("/x.m3u8"));
    const TOutcome outcome = Run(download);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.line.find(c.expected), std::string::npos) << outcome.line;
  }
}

// A server that ignores ranges answers each byte range with the whole file:
// each answer is read only as far as its range reaches, and the track is
// the same.
TEST_F(HlsDownloadTest, ByteRangesFromAServerThatIgnoresRangesComeOutTheSame) {
  const std::string whole = files.at("/single/index.ts");
  Vary([&](const std::string& target, int) -> std::optional<Reply> {
    // A plain 200 with the whole file to every request, whatever Range it asks for.
    if (target == "/single/index.ts") return Reply::Ok(whole);
    return std::nullopt;
  });
  THlsDownload download(*loop, configuration, StreamSetup("/single/index.m3u8"));
  const TOutcome outcome = Run(download);
  ASSERT_TRUE(outcome.ok) << outcome.line;
  // The ranges cover the file without gap or overlap, so reading each answer only as far as its
  // range rebuilds the whole file.
  EXPECT_TRUE(SameBytes(ReadAll(download.VideoPath()), whole));
}

TEST_F(HlsDownloadTest, AStoppedDownloadResumesAfterTheSegmentsItWrote) {
  struct Case {
    const char* playlist;
    const char* stem;  // of the segments
    const char* extension;
    std::string before;  // in the file ahead of the segments, once
  };
  const std::vector<Case> cases = {
      {"/plain/index.m3u8", "/plain/s", ".ts", ""},
      // The initialisation section is not written again on resuming.
      {"/fmp4/index.m3u8", "/fmp4/s", ".m4s", files.at("/fmp4/init.mp4")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playlist);
    Forget();
    // The third segment's target, for example "/plain/s2.ts".
    const std::string third = c.stem + std::string("2") + c.extension;
    // The third segment is held back until the client goes.
    Vary([&](const std::string& target, int number) -> std::optional<Reply> {
      // Only the first request for it stalls; after the resume it is served as usual.
      if (target == third && number == 1) return Reply().Stall();
      return std::nullopt;
    });
    THlsDownloadSetup setup = StreamSetup(c.playlist);
    // One connection, so the first two segments are written before the third is asked for.
    setup.Connections = 1;
    {
      THlsDownload first(*loop, configuration, setup);
      THlsProgress progress;
      first.OnProgress = [&](const THlsProgress& p) { progress = p; };
      first.Start();
      // Stopped once two segments are written and the third has been asked for, so the file holds
      // exactly the first two.
      ASSERT_TRUE(loop->RunUntil([&] { return progress.SegmentsDone == 2 && RequestsFor(third) == 1; }, 8000));
      // Stop ends the download at once; the scope then destroys it before the second one starts.
      first.Stop();
      EXPECT_FALSE(first.Running());
    }
    // For fMP4 the initialisation section is first, written once, then segments 0 and 1.
    ASSERT_TRUE(SameBytes(ReadAll(setup.VideoPath), c.before + Concatenated(Numbered(c.stem, c.extension, 2))));
    // A segment that was being written when the program ended.
    std::ofstream(setup.VideoPath, std::ios::app) << "half a segment";

    // Three connections now; the bytes appended past the written segments must not survive in the
    // finished file.
    setup.Connections = 3;
    THlsDownload second(*loop, configuration, setup);
    const TOutcome outcome = Run(second);
    ASSERT_TRUE(outcome.ok) << outcome.line;
    const std::string whole = c.before + Concatenated(Numbered(c.stem, c.extension, kSegments));
    EXPECT_TRUE(SameBytes(ReadAll(setup.VideoPath), whole));
    // The segments already written were not fetched again.
    EXPECT_EQ(RequestsFor(c.stem + std::string("0") + c.extension), 1);
    EXPECT_EQ(RequestsFor(c.stem + std::string("1") + c.extension), 1);
    EXPECT_EQ(outcome.last.SegmentsDone, 4u);
    // The journal written at the end counts four segments, the next sequence number 4, and the
    // file's whole length.
    const std::optional<TStreamJournal> journal = LoadStreamJournal(StreamJournalPath(setup.VideoPath));
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->Segments, 4u);
    EXPECT_EQ(journal->NextSequence, 4u);
    EXPECT_EQ(journal->Bytes, static_cast<std::int64_t>(whole.size()));
  }
}

TEST_F(HlsDownloadTest, AServerErrorIsRetriedUntilTheRetriesAreSpent) {
  struct Case {
    const char* name;
    int failures;  // answers of 503 before the segment is served
    bool ok;
  };
  const std::vector<Case> cases = {{"once", 1, true}, {"always", 100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    Vary([&](const std::string& target, int number) -> std::optional<Reply> {
      // The first `failures` requests for s2 answer 503 with Retry-After 0: "once" fails a single
      // time and is then served, "always" fails more often than any retry count allows.
      if (target == "/plain/s2.ts" && number <= c.failures)
        return Reply::Response("HTTP/1.0 503 Service Unavailable", {"Retry-After: 0", "Content-Length: 0"}, "");
      return std::nullopt;
    });
    THlsDownloadSetup setup = StreamSetup("/plain/index.m3u8");
    THlsDownload download(*loop, configuration, setup);
    const TOutcome outcome = Run(download);
    EXPECT_EQ(outcome.ok, c.ok) << outcome.line;
    if (c.ok) {
      EXPECT_TRUE(SameBytes(ReadAll(setup.VideoPath), Concatenated(Numbered("/plain/s", ".ts", kSegments))));
      // Two requests for s2: the 503 and the retry that succeeded.
      EXPECT_EQ(RequestsFor("/plain/s2.ts"), 2);
    } else {
      EXPECT_NE(outcome.line.find("Segment 2 of the video"), std::string::npos) << outcome.line;
      // The failure line names the segment, the last answer and the number of retries.
      EXPECT_NE(outcome.line.find("HTTP 503 Service Unavailable, after 3 retries"), std::string::npos) << outcome.line;
      // 1 + 3 = 4 requests: the first and three retries.
      EXPECT_EQ(RequestsFor("/plain/s2.ts"), 1 + setup.Retries);
      // What was written before stays, to be resumed.
      EXPECT_TRUE(SameBytes(ReadAll(setup.VideoPath), Concatenated(Numbered("/plain/s", ".ts", 2))));
    }
  }
}

TEST_F(HlsDownloadTest, AJournalThatDoesNotMatchStartsOver) {
  const std::string media = server.Url("/plain/index.m3u8");
  const std::string grown = files.at("/plain/s0.ts");
  struct Case {
    const char* name;
    TStreamJournal journal;
  };
  // The journal's fields in order are two addresses, a segment count, the next sequence number and
  // a byte count; each case differs from this download in one of them: another first or second
  // address, 9 segments where fewer are listed, or 1 << 30 bytes where the file holds 100.
  const std::vector<Case> cases = {
      {"another playlist", {server.Url("/other.m3u8"), media, 1, 1, 100}},
      {"another media playlist", {media, server.Url("/other.m3u8"), 1, 1, 100}},
      {"more segments than listed", {media, media, 9, 9, 100}},
      {"more bytes than the file", {media, media, 1, 1, 1 << 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    THlsDownloadSetup setup = StreamSetup("/plain/index.m3u8");
    // 100 bytes that would be kept if the journal were trusted.
    sandbox.WriteFile("clip.$$$", std::string(100, 'x'));
    ASSERT_TRUE(SaveStreamJournal(StreamJournalPath(setup.VideoPath), c.journal, nullptr));
    THlsDownload download(*loop, configuration, setup);
    const TOutcome outcome = Run(download);
    ASSERT_TRUE(outcome.ok) << outcome.line;
    EXPECT_TRUE(SameBytes(ReadAll(setup.VideoPath), Concatenated(Numbered("/plain/s", ".ts", kSegments))));
    // s0 is fetched again, and the file holds only the stream: the 100 bytes are gone.
    EXPECT_EQ(RequestsFor("/plain/s0.ts"), 1);
  }
}

TEST_F(HlsDownloadTest, NoMoreThanTwiceTheConnectionsAreFetchedAheadOfTheFile) {
  // Ten segments; the first stalls once, so nothing can be written until
  // its retry.
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n/plain/s0.ts\n";
  // Segments 1 to 9 all serve s1.ts, each with its position as the query ("?1" to "?9"), so every
  // one is a separate request and the query shows how far ahead it was fetched.
  for (int i = 1; i < 10; ++i) playlist += "#EXTINF:1.0,\n/plain/s1.ts?" + std::to_string(i) + "\n";
  playlist += "#EXT-X-ENDLIST\n";
  Vary([&](const std::string& target, int number) -> std::optional<Reply> {
    if (target == "/long.m3u8") return Reply::Ok(playlist);
    // s0's first request stalls; with StallMs at 200 the download gives up on it and asks again.
    if (target == "/plain/s0.ts" && number == 1) return Reply().Stall();
    return std::nullopt;
  });
  THlsDownloadSetup setup = StreamSetup("/long.m3u8");
  // Two connections: before s0's retry, at most s0 and the three after it may be asked for.
  setup.Connections = 2;
  setup.StallMs = 200;
  THlsDownload download(*loop, configuration, setup);
  const TOutcome outcome = Run(download);
  ASSERT_TRUE(outcome.ok) << outcome.line;
  std::string expected = files.at("/plain/s0.ts");
  for (int i = 1; i < 10; ++i) expected += files.at("/plain/s1.ts");
  EXPECT_TRUE(SameBytes(ReadAll(setup.VideoPath), expected));
  // Before the first segment is asked for again, only the three after it.
  int firstAsked = 0;
  // Requests are walked in the order seen, up to s0's second request; any numbered segment before
  // it must be at most 3.
  for (const RecordedRequest& r : Seen()) {
    const std::string target = r.Target();
    if (target == "/plain/s0.ts" && ++firstAsked == 2) break;
    const std::size_t query = target.find('?');
    if (query != std::string::npos) {
      EXPECT_LE(std::stoi(target.substr(query + 1)), 3) << target;
    }
  }
  // The walk reached s0's retry, so the stall really happened.
  EXPECT_EQ(firstAsked, 2);
}

TEST_F(HlsDownloadTest, ALivePlaylistIsFollowedUntilItEnds) {
  struct Case {
    const char* name;
    bool endTag;  // the playlist ends with EXT-X-ENDLIST once whole; else it stops changing
    int segments;  // written in the end
  };
  const std::vector<Case> cases = {{"end tag", true, kSegments}, {"no more change", false, kSegments}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    // Two segments at first, one more at each reading; the window slides.
    Vary([&](const std::string& target, int number) -> std::optional<Reply> {
      if (target != "/live.m3u8") return std::nullopt;
      // Reading n lists up to kSegments segments, ending at min(n + 1, kSegments), at most two of
      // them, numbered from the window's start; with four segments the readings list s0–s1, s1–s2,
      // then s2–s3, the third with the end tag when endTag is set.
      const int last = std::min(number + 1, kSegments);
      const int first = std::max(0, last - 2);
      // MEDIA-SEQUENCE moves with the window, which is how the download tells the segments it has
      // from the new ones.
      std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
      for (int i = first; i <= last - 1; ++i) text += "#EXTINF:1.0,\n/plain/s" + std::to_string(i) + ".ts\n";
      if (c.endTag && last == kSegments) text += "#EXT-X-ENDLIST\n";
      return Reply::Ok(text);
    });
    THlsDownloadSetup setup = StreamSetup("/live.m3u8");
    // The playlist is read again every 20 ms.
    setup.LiveRereadMs = 20;
    THlsDownload download(*loop, configuration, setup);
    const TOutcome outcome = Run(download);
    ASSERT_TRUE(outcome.ok) << outcome.line;
    EXPECT_TRUE(SameBytes(ReadAll(setup.VideoPath), Concatenated(Numbered("/plain/s", ".ts", c.segments))));
    // Each segment appears in two readings but is fetched once.
    for (int i = 0; i < kSegments; ++i) EXPECT_EQ(RequestsFor("/plain/s" + std::to_string(i) + ".ts"), 1);
    // Whole, with the end tag, at the third reading; else three more unchanged.
    EXPECT_EQ(RequestsFor("/live.m3u8"), c.endTag ? 3 : 6);
  }
}

TEST_F(HlsDownloadTest, ALiveRecordingResumesAfterWhatItRecorded) {
  struct Case {
    const char* name;
    int first;  // the sequence number the window starts at now
    std::vector<int> appended;
  };
  // The journal says two segments recorded, next sequence 2: with the window at 1, s1 to s3 are
  // listed and s2 and s3 are appended; with it at 3, s2 is no longer listed and only s3 follows
  // what was recorded.
  const std::vector<Case> cases = {{"the next segment still listed", 1, {2, 3}},
                                   {"the window moved past it", 3, {3}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    Vary([&](const std::string& target, int) -> std::optional<Reply> {
      if (target != "/live.m3u8") return std::nullopt;
      std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(c.first) + "\n";
      for (int i = c.first; i < kSegments; ++i) text += "#EXTINF:1.0,\n/plain/s" + std::to_string(i) + ".ts\n";
      return Reply::Ok(text + "#EXT-X-ENDLIST\n");
    });
    THlsDownloadSetup setup = StreamSetup("/live.m3u8");
    const std::string recorded = Concatenated({"/plain/s0.ts", "/plain/s1.ts"});
    sandbox.WriteFile("clip.$$$", recorded);
    // Both addresses are the playlist's; 2 segments, next sequence 2, and the length of s0 and s1
    // together.
    ASSERT_TRUE(SaveStreamJournal(StreamJournalPath(setup.VideoPath),
                                  {setup.PlaylistAddress, setup.PlaylistAddress, 2, 2,
                                   static_cast<std::int64_t>(recorded.size())},
                                  nullptr));
    THlsDownload download(*loop, configuration, setup);
    const TOutcome outcome = Run(download);
    ASSERT_TRUE(outcome.ok) << outcome.line;
    std::string expected = recorded;
    for (int i : c.appended) expected += files.at("/plain/s" + std::to_string(i) + ".ts");
    EXPECT_TRUE(SameBytes(ReadAll(setup.VideoPath), expected));
    // s1 is listed in the first case but never fetched: the journal says it was recorded.
    EXPECT_EQ(RequestsFor("/plain/s1.ts"), 0);
  }
}

TEST_F(HlsDownloadTest, WithoutFfmpegTheTracksAreKeptAsTheyAre) {
  struct Case {
    const char* playlist;
    std::vector<std::string> kept;  // file names in the sandbox
    const char* said;
  };
  const std::vector<Case> cases = {
      {"/plain/index.m3u8", {"clip.ts"}, "ffmpeg was not found; the stream is kept as"},
      {"/fmp4/index.m3u8", {"clip.mp4"}, "ffmpeg was not found; the stream is kept as"},
      {"/av/master.m3u8", {"clip.ts", "clip.audio.ts"}, "ffmpeg joins separate audio"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playlist);
    THlsDownload download(*loop, configuration, StreamSetup(c.playlist));
    const TOutcome outcome = Run(download);
    ASSERT_TRUE(outcome.ok) << outcome.line;
    const std::string video = ReadAll(download.VideoPath());
    std::string line;
    // A path with no program behind it, so the join keeps the tracks instead of joining them.
    const std::string kept = Join(download, sandbox / "no-such-ffmpeg", &line);
    // The video track's kept name: clip.ts for MPEG-TS, clip.mp4 for fragmented MP4, and clip.ts
    // beside clip.audio.ts for separate audio.
    EXPECT_EQ(kept, sandbox / c.kept[0]);
    EXPECT_NE(line.find(c.said), std::string::npos) << line;
    // The kept file holds exactly the downloaded track's bytes.
    EXPECT_TRUE(SameBytes(ReadAll(kept), video));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.Path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = c.kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << "the journals go, the tracks stay";
    // This loop has no Forget, so the kept files are removed by hand.
    for (const std::string& name : names) std::filesystem::remove(sandbox / name);
  }
}

TEST_F(HlsDownloadTest, TheConnectionsAreThoseTheGivenTransportKeeps) {
  // A server that keeps its connections open.
  Vary([](const std::string& target, int) -> std::optional<Reply> {
    // Exact targets only; anything else falls back to Answer.
    const auto found = files.find(target);
    if (found == files.end()) return std::nullopt;
    // HTTP/1.1 with a length and kept alive, so the pool can use a connection for the next
    // request.
    return Reply::Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(found->second.size())},
                           found->second)
        .KeepAlive();
  });
  const auto pool = std::make_shared<net::TConnectionPool>(*loop);
  // The download's transports take their connections from this pool.
  configuration.UsePool(pool);
  THlsDownloadSetup setup = StreamSetup("/plain/index.m3u8");
  setup.Connections = 2;
  THlsDownload download(*loop, configuration, setup);
  const TOutcome outcome = Run(download);
  ASSERT_TRUE(outcome.ok) << outcome.line;
  EXPECT_TRUE(SameBytes(ReadAll(setup.VideoPath), Concatenated(Numbered("/plain/s", ".ts", kSegments))));
  // The playlist's connection went on to carry segments: two connections
  // for the three transports.
  EXPECT_EQ(server.RequestCount(), 1u + kSegments);
  EXPECT_EQ(server.ConnectionCount(), 2);
}

TEST_F(HlsDownloadTest, TheHeightCapChoosesTheVariant) {
  struct Case {
    int maxHeight;
    const char* fetched;
    const char* notFetched;
  };
  // Cap 0 means none and picks the larger variant; 119 excludes it and 120 allows it, so the
  // larger variant is 120 high.
  const std::vector<Case> cases = {{0, "/av/video.m3u8", "/av/low.m3u8"},
                                   {119, "/av/low.m3u8", "/av/video.m3u8"},
                                   {120, "/av/video.m3u8", "/av/low.m3u8"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxHeight);
    Forget();
    THlsDownloadSetup setup = StreamSetup("/av/master.m3u8");
    setup.MaxHeight = c.maxHeight;
    THlsDownload download(*loop, configuration, setup);
    Run(download);  // the smaller variant is not there: that one fails
    EXPECT_EQ(RequestsFor(c.fetched), 1);
    EXPECT_EQ(RequestsFor(c.notFetched), 0);
  }
}

TEST_F(HlsDownloadTest, FfmpegIsFoundBesideTheProgramThenOnThePath) {
  for (const char* folder : {"program", "first", "second"}) {
    // Three scripts with owner permissions, so each counts as an executable ffmpeg.
    sandbox.WriteFile(std::string(folder) + "/ffmpeg", "#!/bin/sh\n");
    std::filesystem::permissions(sandbox / folder + "/ffmpeg", std::filesystem::perms::owner_all);
  }
  sandbox.WriteFile("plain/ffmpeg", "not a program");  // not executable
  // A search path of folders separated by colons: one with no ffmpeg, one whose ffmpeg cannot be
  // run, then first and second.
  const std::string path = sandbox / "none:" + sandbox / "plain:" + sandbox / "first:" + sandbox / "second";
  struct Case {
    std::string folder;
    std::string path;
    std::string found;
  };
  // The program's folder wins, with or without its trailing slash; without one there, the first
  // executable on the path is taken, so first/ before second/; a path with only plain/ or an empty
  // path finds nothing.
  const std::vector<Case> cases = {
      {sandbox / "program/", path, sandbox / "program/ffmpeg"},
      {sandbox / "program", path, sandbox / "program/ffmpeg"},
      {sandbox / "none/", path, sandbox / "first/ffmpeg"},
      {"", sandbox / "second", sandbox / "second/ffmpeg"},
      {sandbox / "none/", sandbox / "plain", ""},
      {sandbox / "none/", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindFfmpeg(c.folder, c.path.c_str()), c.found) << c.folder << " " << c.path;
  // A null path finds nothing when the program's folder has no ffmpeg.
  EXPECT_EQ(FindFfmpeg(sandbox / "none/", nullptr), "");
}

TEST_F(HlsDownloadTest, AJoinThatFailsKeepsTheTracks) {
  // An ffmpeg that fails as a real one does, with a last word on its error output.
  sandbox.WriteFile("bin/ffmpeg", "#!/bin/sh\necho 'starting' >&2\necho 'Invalid data found when processing input' >&2\nexit 1\n");
  // The script writes two lines to its error output and exits 1; the failure line must carry the
  // last of them.
  std::filesystem::permissions(sandbox / "bin/ffmpeg", std::filesystem::perms::owner_all);
  struct Case {
    const char* name;
    std::string ffmpeg;
    bool outputThere;  // a file of the user's has the output's name
    const char* said;
  };
  // In the second case the real ffmpeg is used, but the output's name is taken by another file,
  // which must stay as it was.
  const std::vector<Case> cases = {
      {"ffmpeg fails", sandbox / "bin/ffmpeg", false,
       "ffmpeg could not join the stream: Invalid data found when processing input"},
      {"the output exists", Ffmpeg(), true, "exists already"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string video = sandbox / "clip.$$$";
    const std::string audio = sandbox / "clip.audio.$$$";
    sandbox.WriteFile("clip.$$$", files.at("/av/v0.ts"));
    // A journal beside the video track that must survive the failed join.
    sandbox.WriteFile("clip.$$$.journal", "kept");
    sandbox.WriteFile("clip.audio.$$$", files.at("/av/a0.ts"));
    if (c.outputThere) sandbox.WriteFile("clip.mp4", "the user's own");
    TStreamJoin join(*loop, {video, audio, sandbox / "clip.mp4", c.ffmpeg, 10});
    bool done = false;
    bool ok = true;
    std::string line;
    join.OnDone = [&](bool success, const std::string& said, const std::string&) {
      done = true;
      ok = success;
      line = said;
    };
    join.Start();
    // The result comes from the loop, never from inside Start.
    EXPECT_FALSE(done) << "reported from inside Start";
    ASSERT_TRUE(loop->RunUntil([&] { return done; }, 8000));
    EXPECT_FALSE(ok);
    EXPECT_NE(line.find(c.said), std::string::npos) << line;
    EXPECT_TRUE(SameBytes(ReadAll(video), files.at("/av/v0.ts")));
    EXPECT_TRUE(SameBytes(ReadAll(audio), files.at("/av/a0.ts")));
    EXPECT_EQ(ReadAll(video + ".journal"), "kept");
    EXPECT_EQ(ReadAll(sandbox / "clip.mp4"), c.outputThere ? "the user's own" : "");
    // Neither ffmpeg's part file nor its log is left behind.
    EXPECT_FALSE(platform::FileExists(sandbox / "clip.mp4.part"));
    EXPECT_FALSE(platform::FileExists(sandbox / "clip.mp4.ffmpeg.log"));
    // The file standing in for the user's is removed, so the next case finds no output.
    std::filesystem::remove(sandbox / "clip.mp4");
  }
}

// The join that reads the tracks as they grow: the tracks written in steps
// while ffmpeg reads, one muxed track and a video with separate audio, give
// the clip's pictures with video and audio; an ffmpeg that refuses to read
// from the sockets still leaves a whole file, joined from the tracks at the
// end; a join given up half-way leaves the tracks and no part.
TEST_F(HlsDownloadTest, AJoinReadsTheTracksAsTheyGrow) {
  // Fails whenever it is to read a socket, works as the real one otherwise.
  sandbox.WriteFile("bin/ffmpeg", "#!/bin/sh\ncase \"$*\" in *pipe:3*) echo 'no sockets here' >&2; exit 1;; esac\nexec '" +
                                      Ffmpeg() + "' \"$@\"\n");
  // The script fails when its arguments contain "pipe:3", the feeding path, and otherwise hands
  // the same arguments to the real ffmpeg.
  std::filesystem::permissions(sandbox / "bin/ffmpeg", std::filesystem::perms::owner_all);
  struct Case {
    const char* name;
    std::vector<std::string> video;
    std::vector<std::string> audio;
    std::string ffmpeg;
  };
  const std::vector<Case> cases = {
      {"muxed", {"/plain/s0.ts", "/plain/s1.ts", "/plain/s2.ts", "/plain/s3.ts"}, {}, Ffmpeg()},
      {"fragmented MP4", {"/fmp4/init.mp4", "/fmp4/s0.m4s", "/fmp4/s1.m4s", "/fmp4/s2.m4s", "/fmp4/s3.m4s"}, {},
       Ffmpeg()},
      {"separate audio", {"/av/v0.ts", "/av/v1.ts", "/av/v2.ts", "/av/v3.ts"},
       {"/av/a0.ts", "/av/a1.ts", "/av/a2.ts", "/av/a3.ts"}, Ffmpeg()},
      {"ffmpeg refuses the sockets", {"/plain/s0.ts", "/plain/s1.ts", "/plain/s2.ts", "/plain/s3.ts"}, {},
       sandbox / "bin/ffmpeg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string video = sandbox / "grow.$$$";
    const std::string audio = c.audio.empty() ? std::string() : sandbox / "grow.audio.$$$";
    const std::string output = sandbox / "grow.mp4";
    const auto append = [&](const std::string& path, const std::string& bytes) {
      std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
    };
    append(video, files.at(c.video[0]));
    if (!audio.empty()) append(audio, files.at(c.audio[0]));
    // The first 8 bytes of the first segment must be enough to tell that ffmpeg can read the track
    // as it grows.
    EXPECT_TRUE(TStreamJoin::CanFeed(files.at(c.video[0]).substr(0, 8), false));
    TStreamJoin join(*loop, {video, audio, output, c.ffmpeg, 10});
    bool done = false;
    bool ok = false;
    std::string kept;
    join.OnDone = [&](bool success, const std::string&, const std::string& path) {
      done = true;
      ok = success;
      kept = path;
    };
    // Feeding starts with only the first segment of each track written.
    ASSERT_TRUE(join.StartFeeding());
    EXPECT_TRUE(join.Feeding());
    for (std::size_t i = 1; i < c.video.size(); ++i) {
      // Between appends the loop turns for 20 ms, so ffmpeg reads while the tracks grow.
      loop->RunUntil([] { return false; }, 20);
      append(video, files.at(c.video[i]));
      if (!audio.empty()) append(audio, files.at(c.audio[i]));
      join.Feed();
    }
    // The tracks are whole; finishing lets the join complete, within 20 s.
    join.FinishFeeding();
    ASSERT_TRUE(loop->RunUntil([&] { return done; }, 20000));
    EXPECT_TRUE(ok);
    EXPECT_EQ(kept, output);
    EXPECT_EQ(StreamTypes(output), "video,audio");
    EXPECT_EQ(PictureSums(output), clipPictures);
    // After a successful join the video track is removed, and no part or log remains.
    EXPECT_FALSE(platform::FileExists(video));
    EXPECT_FALSE(platform::FileExists(output + ".part"));
    EXPECT_FALSE(platform::FileExists(output + ".ffmpeg.log"));
    std::filesystem::remove(output);
  }

  // Given up before the tracks were complete: ffmpeg ends, its part goes,
  // the tracks stay for the next start.
  const std::string video = sandbox / "half.$$$";
  sandbox.WriteFile("half.$$$", files.at("/plain/s0.ts"));
  {
    // Feeding starts and the join is destroyed after 50 ms without FinishFeeding.
    TStreamJoin join(*loop, {video, "", sandbox / "half.mp4", Ffmpeg(), 10});
    ASSERT_TRUE(join.StartFeeding());
    loop->RunUntil([] { return false; }, 50);
  }
  // The track is left exactly as written, and neither the output, its part nor its log exists.
  EXPECT_TRUE(SameBytes(ReadAll(video), files.at("/plain/s0.ts")));
  EXPECT_FALSE(platform::FileExists(sandbox / "half.mp4"));
  EXPECT_FALSE(platform::FileExists(sandbox / "half.mp4.part"));
  EXPECT_FALSE(platform::FileExists(sandbox / "half.mp4.ffmpeg.log"));

  // What ffmpeg can read as it grows, by the first bytes.
  EXPECT_TRUE(TStreamJoin::CanFeed(files.at("/fmp4/init.mp4").substr(0, 8), false));
  // Text is no media; three bytes "ID3" checked as audio are refused too.
  EXPECT_FALSE(TStreamJoin::CanFeed("plain text, no media", false));
  EXPECT_TRUE(TStreamJoin::CanFeed(files.at("/av/a0.ts").substr(0, 8), true));
  EXPECT_FALSE(TStreamJoin::CanFeed("ID3", true));
}

}  // namespace
}  // namespace download
