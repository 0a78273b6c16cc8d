// HLS and DASH streams in the download slots: an entry whose address is a
// playlist or manifest, or whose answer turns out to be one, stored as one
// ".mp4" joined by the real ffmpeg and compared picture by picture with its
// source; the slot's reports; a stop and a new start that continues from the
// journal; failures kept or not as files are; and the manager taking a
// stream whatever its extension list says. The streams are made once per
// suite (HlsStreams.h, DashStreams.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "download/DashStreams.h"
#include "download/HlsStreams.h"
#include "download/HttpClient.h"
#include "download/HttpClientManager.h"
#include "download/StreamJournal.h"
#include "support/ForwardingReporter.h"
#include "support/QueueEntries.h"
#include "support/RangedFile.h"
#include "support/RecordingObserver.h"
#include "support/ServerTest.h"

namespace download {
namespace {

using testsupport::RangedFile;
using testsupport::RecordedRequest;
using testsupport::Reply;

using Reporter = testsupport::ForwardingReporter;

class StreamSlotTest : public testsupport::ServerTest {
 protected:
  static inline THlsStreams streams;

  static void SetUpTestSuite() {
    MakeHlsStreams(streams);
    if (!streams.files.empty()) MakeDashStreams(streams);
  }
  static void TearDownTestSuite() {
    if (!streams.folder.empty()) std::filesystem::remove_all(streams.folder);
  }

  void SetUp() override {
    if (streams.files.empty()) GTEST_SKIP() << "the streams could not be made";
    server.SetHandler([this](const RecordedRequest& r) { return Answer(r); });
  }

  // The served files, ranges honoured; `vary` may answer a request first
  // (its number among the requests for the same target, from 1).
  Reply Answer(const RecordedRequest& r) {
    const std::string target = r.Target();
    int number;
    std::function<std::optional<Reply>(const std::string&, int)> varied;
    {
      std::lock_guard<std::mutex> hold(lock);
      number = ++perTarget[target];
      varied = vary;
    }
    if (varied) {
      if (std::optional<Reply> reply = varied(target, number)) return *reply;
    }
    const auto found = streams.files.find(target.substr(0, target.find('?')));
    if (found == streams.files.end()) return Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 0"}, "");
    RangedFile file;
    file.body = found->second;
    return file.Answer(r);
  }
  void Vary(std::function<std::optional<Reply>(const std::string& target, int number)> how) {
    std::lock_guard<std::mutex> hold(lock);
    vary = std::move(how);
  }
  int RequestsFor(const std::string& target) {
    std::lock_guard<std::mutex> hold(lock);
    return perTarget[target];
  }

  std::unique_ptr<THttpClient> MakeClient() {
    TClientTimeouts timeouts{5000, {}};
    timeouts.RetryWaits.BaseMs = 5;
    timeouts.RetryWaits.MaxMs = 20;
    auto client = std::make_unique<THttpClient>(*loop, 0, sandbox.Path(), observer, reporter, 0, true, 10, timeouts);
    client->SetRetries(2);
    return client;
  }
  // Starts `entry` and runs the loop until its end is reported.
  void Download(THttpClient& client, const base::TQueueEntry& entry) {
    const int before = observer.finished + observer.failed;
    client.SetState(TClientState::Assigned);
    client.StartDownload(entry);
    ASSERT_TRUE(loop->RunUntil([&] { return observer.finished + observer.failed > before; }, 8000));
    // Anything still posted must not report a second end.
    loop->RunUntil([] { return false; }, 30);
  }
  // The stream stored as `file` in the site folder is the clip, with sound.
  void ExpectTheClip(const std::string& file) {
    const std::string path = SiteFolder() + file;
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(StreamTypes(path), "video,audio");
    EXPECT_EQ(PictureSums(path), streams.clipPictures);
  }
  // The names in the site folder.
  std::vector<std::string> Stored() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(SiteFolder(), ignored))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void Forget() {
    {
      std::lock_guard<std::mutex> hold(lock);
      perTarget.clear();
      vary = nullptr;
    }
    std::filesystem::remove_all(SiteFolder());
    observer.lines.clear();
    observer.errors.clear();
  }

  testsupport::RecordingObserver observer{*loop};
  Reporter reporter{observer};
  std::mutex lock;
  std::map<std::string, int> perTarget;
  std::function<std::optional<Reply>(const std::string& target, int number)> vary;
};

// The statuses in order, each run of progress texts as one "data" line.
std::vector<std::string> Story(const testsupport::RecordingObserver& observer) {
  std::vector<std::string> story;
  for (const std::string& line : observer.Folded())
    if (line.rfind("status", 0) == 0 || line.rfind("data", 0) == 0) story.push_back(line);
  return story;
}

TEST_F(StreamSlotTest, APlaylistEntryIsStoredAsOneMp4OfTheClip) {
  struct Case {
    const char* name;  // the entry's
    const char* playlist;
    const char* file;  // stored in the site folder
  };
  const std::vector<Case> cases = {
      // A master with a separate audio rendition: two tracks joined.
      {"master.m3u8", "/av/master.m3u8", "av.mp4"},
      // A page link's own name names the file.
      {"Harbour Tour", "/plain/index.m3u8", "Harbour Tour.mp4"},
  };
  auto client = MakeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playlist);
    Forget();
    const int finished = observer.finished;
    Download(*client, base::TQueueEntry{c.name, server.Url(c.playlist), base::TEntryOrigin::PageLink, {}});
    EXPECT_EQ(observer.finished, finished + 1);
    EXPECT_TRUE(observer.errors.empty()) << observer.errors.at(0);
    EXPECT_EQ(Story(observer), (std::vector<std::string>{"status 0 Connected", "status 0 Transferring", "data 0",
                                                         "status 0 Finished"}));
    // Progress in the form files use, ending with the whole.
    const std::vector<std::string> progress = observer.With("progress 0");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().substr(0, std::string("progress 0 100% of ").size()), "progress 0 100% of ");
    EXPECT_EQ(client->FinishedFilePath(), SiteFolder() + c.file);
    EXPECT_EQ(Stored(), std::vector<std::string>{c.file}) << "tracks and journals go once joined";
    ExpectTheClip(c.file);
    EXPECT_EQ(client->State(), TClientState::Idle);
  }
}

// DASH manifests of every kind of segment addressing: each stored as one
// .mp4 with picture and sound, the pictures those of the chosen video
// Representation (the taller of two), the other never fetched.
TEST_F(StreamSlotTest, ADashManifestEntryIsStoredAsOneMp4) {
  const auto served = [](const std::string& prefix) {
    std::vector<std::string> targets;
    for (const auto& [target, body] : streams.files)
      if (target.rfind(prefix, 0) == 0 && target.find("--") == std::string::npos) targets.push_back(target);
    return targets;
  };
  std::vector<std::string> taller = {"/dash/two/init-stream1.m4s"};
  for (const std::string& target : served("/dash/two/chunk-stream1-")) taller.push_back(target);
  struct Case {
    const char* name;  // the entry's
    const char* manifest;
    const char* file;  // stored in the site folder
    std::vector<std::string> pictures;
  };
  const std::vector<Case> cases = {
      {"manifest.mpd", "/dash/number/manifest.mpd", "number.mp4", streams.clipPictures},
      {"Timeline", "/dash/time/manifest.mpd", "Timeline.mp4", streams.clipPictures},
      {"SegmentList", "/dash/list.mpd", "SegmentList.mp4", streams.clipPictures},
      {"SegmentBase", "/dash/base.mpd", "SegmentBase.mp4", streams.clipPictures},
      {"Two Periods", "/dash/periods.mpd", "Two Periods.mp4", streams.clipPictures},
      {"Two sizes", "/dash/two/manifest.mpd", "Two sizes.mp4", TrackPictures(streams, taller)},
  };
  auto client = MakeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    Forget();
    Download(*client, base::TQueueEntry{c.name, server.Url(c.manifest), base::TEntryOrigin::PageLink, {}});
    EXPECT_TRUE(observer.errors.empty()) << observer.errors.at(0);
    EXPECT_EQ(client->FinishedFilePath(), SiteFolder() + c.file);
    EXPECT_EQ(Stored(), std::vector<std::string>{c.file}) << "tracks and journals go once joined";
    const std::string path = SiteFolder() + c.file;
    EXPECT_EQ(StreamTypes(path), "video,audio");
    ASSERT_EQ(c.pictures.size(), streams.clipPictures.size());
    EXPECT_EQ(PictureSums(path), c.pictures);
    EXPECT_EQ(RequestsFor("/dash/two/init-stream0.m4s"), 0) << "the smaller picture was fetched";
    if (std::string(c.manifest) == "/dash/base.mpd") {
      // The file with an index came in pieces: its index, its movie box,
      // then one fragment a request; the one without, whole.
      EXPECT_EQ(RequestsFor("/dash/base/v.mp4"), 2 + kSegments);
      EXPECT_EQ(RequestsFor("/dash/base/a.mp4"), 1);
    }
  }
}

// Manifests that cannot give a file: one line each, nothing written.
TEST_F(StreamSlotTest, DashManifestsThatCannotBeSavedAreRefusedWithALine) {
  const std::string protectedSets =
      "<?xml version=\"1.0\"?><MPD type=\"static\" mediaPresentationDuration=\"PT4S\"><Period>"
      "<AdaptationSet contentType=\"video\"><ContentProtection schemeIdUri=\"urn:uuid:x\"/>"
      "<Representation id=\"v\" bandwidth=\"1\"><SegmentTemplate media=\"v$Number$.m4s\" duration=\"1\"/>"
      "</Representation></AdaptationSet></Period></MPD>";
  const std::string live =
      "<?xml version=\"1.0\"?><MPD type=\"dynamic\" availabilityStartTime=\"2026-01-01T00:00:00Z\"><Period/></MPD>";
  const std::string fileBase =
      "<MPD type=\"static\" mediaPresentationDuration=\"PT4S\"><BaseURL>file:///etc/</BaseURL><Period>"
      "<AdaptationSet contentType=\"video\"><Representation id=\"v\" bandwidth=\"1\"><SegmentBase/>"
      "</Representation></AdaptationSet></Period></MPD>";
  const struct {
    const char* name;
    std::string body;
    const char* said;
  } cases[] = {
      {"protected", protectedSets, "encrypted for a DRM system, not downloadable"},
      {"live", live, "live DASH is not supported yet"},
      {"a file address", fileBase, "file"},
  };
  auto client = MakeClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    Vary([&](const std::string& target, int) -> std::optional<Reply> {
      if (target != "/bad/manifest.mpd") return std::nullopt;
      return Reply::Response("HTTP/1.0 200 OK",
                             {"Content-Type: application/dash+xml", "Content-Length: " + std::to_string(c.body.size())},
                             c.body);
    });
    Download(*client, base::TQueueEntry{"manifest.mpd", server.Url("/bad/manifest.mpd"), base::TEntryOrigin::PageLink, {}});
    EXPECT_EQ(observer.failed, 1);
    observer.failed = 0;
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_NE(observer.errors[0].find(c.said), std::string::npos) << observer.errors[0];
    EXPECT_TRUE(Stored().empty());
  }
}

TEST_F(StreamSlotTest, AnAnswerThatIsAPlaylistIsFetchedAsAStream) {
  struct Case {
    const char* name;  // the entry's, as velmora-get names a direct address
    const char* target;
    const char* type;  // the first answer's Content-Type
    const char* file;
  };
  // Under "/av/", so that the playlist's relative addresses are served.
  const std::vector<Case> cases = {
      {"watch", "/av/watch?id=7", "application/vnd.apple.mpegurl", "watch.mp4"},
      {"feed", "/av/feed", "text/plain", "feed.mp4"},  // known by its first line
  };
  auto client = MakeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Forget();
    const std::string type = c.type;
    const std::string path = std::string(c.target).substr(0, std::string(c.target).find('?'));
    Vary([type, path](const std::string& target, int) -> std::optional<Reply> {
      if (target.substr(0, target.find('?')) != path) return std::nullopt;
      const std::string& body = streams.files.at("/av/master.m3u8");
      return Reply::Response("HTTP/1.0 200 OK",
                             {"Content-Type: " + type, "Content-Length: " + std::to_string(body.size())}, body);
    });
    const int finished = observer.finished;
    Download(*client, testsupport::Request(std::string(c.name) + "," + server.Url(c.target), base::TEntryOrigin::Direct));
    EXPECT_EQ(observer.finished, finished + 1);
    EXPECT_TRUE(observer.errors.empty()) << observer.errors.at(0);
    EXPECT_EQ(Story(observer).front(), "status 0 Connected");
    EXPECT_EQ(Stored(), std::vector<std::string>{c.file}) << "nothing of the playlist's own file stays";
    ExpectTheClip(c.file);
  }
}

TEST_F(StreamSlotTest, TheDuplicatePolicyAppliesToTheStoredMp4) {
  struct Case {
    const char* name;
    TDuplicatePolicy policy;
    bool fetched;
    bool oldKept;  // the file that was there keeps its bytes
  };
  const std::vector<Case> cases = {
      {"rename", TDuplicatePolicy::RenameNewFile, true, true},
      {"overwrite", TDuplicatePolicy::OverwriteExistingFile, true, false},
      {"don't download", TDuplicatePolicy::DontDownload, false, true},
  };
  auto client = MakeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    sandbox.WriteFile(SiteName() + "plain.mp4", "an older file");
    client->SetDuplicatePolicy(static_cast<std::uint8_t>(c.policy));
    Download(*client, testsupport::Request("index.m3u8," + server.Url("/plain/index.m3u8")));
    EXPECT_EQ(RequestsFor("/plain/index.m3u8") > 0, c.fetched);
    EXPECT_EQ(ReadAll(SiteFolder() + "plain.mp4") == "an older file", c.oldKept);
    const std::vector<std::string> stored = Stored();
    if (!c.fetched) {
      EXPECT_EQ(client->LastFailureKind(), TFailureKind::Permanent);
      EXPECT_EQ(stored, std::vector<std::string>{"plain.mp4"});
      continue;
    }
    EXPECT_TRUE(observer.errors.empty()) << observer.errors.at(0);
    EXPECT_EQ(stored.size(), c.oldKept ? 2u : 1u);
    const std::string kept = client->FinishedFilePath();
    EXPECT_EQ(kept == SiteFolder() + "plain.mp4", !c.oldKept) << kept;
    EXPECT_EQ(PictureSums(kept), streams.clipPictures);
  }
}

TEST_F(StreamSlotTest, WithoutFfmpegTheTracksAreKeptAsTheyAreAndTheLineSaysSo) {
  struct Case {
    const char* playlist;
    std::vector<std::string> stored;  // the main track's first
    std::vector<std::string> media;  // the media playlist of each stored file
  };
  const std::vector<Case> cases = {
      {"/plain/index.m3u8", {"plain.ts"}, {"/plain/index.m3u8"}},
      {"/av/master.m3u8", {"av.ts", "av.audio.ts"}, {"/av/video.m3u8", "/av/audio.m3u8"}},
  };
  auto client = MakeClient();
  client->SetFfmpegPath(sandbox / "no-ffmpeg");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.playlist);
    Forget();
    const int finished = observer.finished;
    Download(*client, testsupport::Request("index.m3u8," + server.Url(c.playlist)));
    EXPECT_EQ(observer.finished, finished + 1);
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(observer.errors[0].rfind("Warning: ffmpeg was not found", 0), 0u) << observer.errors[0];
    EXPECT_TRUE(observer.errors[0].ends_with(" - " + server.Url(c.playlist))) << observer.errors[0];
    EXPECT_EQ(client->FinishedFilePath(), SiteFolder() + c.stored[0]);
    std::vector<std::string> stored = c.stored;
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(Stored(), stored) << "the journals go with the .$$$ names";
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
      // The segments the media playlist lists (the lines that are no tags).
      const std::string& listing = streams.files.at(c.media[i]);
      const std::string folder = c.media[i].substr(0, c.media[i].rfind('/') + 1);
      std::string whole;
      std::size_t at = 0;
      while (at < listing.size()) {
        std::size_t end = listing.find('\n', at);
        if (end == std::string::npos) end = listing.size();
        const std::string line = listing.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line[0] != '#') whole += streams.files.at(folder + line);
      }
      EXPECT_FALSE(whole.empty());
      EXPECT_TRUE(ReadAll(SiteFolder() + c.stored[i]) == whole) << c.stored[i];
    }
  }
}

TEST_F(StreamSlotTest, AStoppedStreamContinuesFromItsJournalWhenStartedAgain) {
  // The third segment is held back the first time, so the stop finds two
  // segments written.
  Vary([](const std::string& target, int number) -> std::optional<Reply> {
    if (target == "/plain/s2.ts" && number == 1) return Reply().Stall();
    return std::nullopt;
  });
  auto client = MakeClient();
  client->SetStreamOptions(0, 1);
  client->SetState(TClientState::Assigned);
  client->StartDownload(testsupport::Request("index.m3u8," + server.Url("/plain/index.m3u8")));
  const std::string track = SiteFolder() + "plain.mp4.$$$";
  ASSERT_TRUE(loop->RunUntil(
      [&] {
        const auto journal = LoadStreamJournal(StreamJournalPath(track));
        return journal && journal->Segments == 2 && RequestsFor("/plain/s2.ts") == 1;
      },
      8000));
  client->AbortDownload();
  EXPECT_EQ(observer.failed, 1);
  EXPECT_EQ(observer.finished, 0);
  EXPECT_EQ(client->LastFailureKind(), TFailureKind::Stopped);
  EXPECT_TRUE(observer.errors.empty());
  // The track and its journal stay, and the entry says where.
  EXPECT_EQ(client->CurrentEntry().Resume.TempPath, track);
  EXPECT_TRUE(std::filesystem::exists(track));
  EXPECT_TRUE(std::filesystem::exists(StreamJournalPath(track)));
  loop->RunUntil([] { return false; }, 50);  // the stopped engine reports nothing more
  EXPECT_EQ(observer.failed + observer.finished, 1);

  client->SetStreamOptions(0, 4);
  Download(*client, client->CurrentEntry());
  EXPECT_EQ(observer.finished, 1);
  EXPECT_TRUE(observer.errors.empty()) << observer.errors.at(0);
  EXPECT_EQ(RequestsFor("/plain/s0.ts"), 1);
  EXPECT_EQ(RequestsFor("/plain/s1.ts"), 1);
  EXPECT_EQ(Stored(), std::vector<std::string>{"plain.mp4"});
  ExpectTheClip("plain.mp4");
}

// Another stream of the same name left its tracks to be continued (stopped,
// waiting for a retry): a new stream never writes over them.
TEST_F(StreamSlotTest, TracksAnotherStreamLeftAreNeverWrittenOver) {
  std::filesystem::create_directories(SiteFolder());
  const std::string track = SiteFolder() + "plain.mp4.$$$";
  sandbox.WriteFile(track.substr(sandbox.Path().size()), "the other stream's segments");
  ASSERT_TRUE(SaveStreamJournal(StreamJournalPath(track),
                                {"http://elsewhere.test/plain/index.m3u8", "http://elsewhere.test/plain/index.m3u8", 1,
                                 1, 27},
                                nullptr));
  const std::string journal = ReadAll(StreamJournalPath(track));
  auto client = MakeClient();
  Download(*client, base::TQueueEntry{"index.m3u8", server.Url("/plain/index.m3u8")});
  EXPECT_EQ(observer.finished, 1);
  EXPECT_EQ(ReadAll(track), "the other stream's segments");
  EXPECT_EQ(ReadAll(StreamJournalPath(track)), journal);
  const std::string stored = client->FinishedFilePath();
  ASSERT_NE(stored, SiteFolder() + "plain.mp4");
  EXPECT_EQ(PictureSums(stored), streams.clipPictures);
}

TEST_F(StreamSlotTest, AFailedStreamIsOneLineAndIsKeptWhenTheFailureMayPass) {
  struct Case {
    const char* name;
    const char* failing;  // always answered with `status`
    const char* status;
    TFailureKind kind;
    bool trackKept;
  };
  const std::vector<Case> cases = {
      {"a busy server", "/plain/s1.ts", "HTTP/1.0 503 Service Unavailable", TFailureKind::Passing, true},
      {"no playlist", "/plain/index.m3u8", "HTTP/1.0 404 Not Found", TFailureKind::Permanent, false},
  };
  auto client = MakeClient();
  client->SetStreamOptions(0, 1);  // the first segment is written before the second is asked for
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    const std::string failing = c.failing;
    const std::string status = c.status;
    Vary([failing, status](const std::string& target, int) -> std::optional<Reply> {
      if (target != failing) return std::nullopt;
      return Reply::Response(status, {"Content-Length: 0"}, "");
    });
    const int failed = observer.failed;
    const std::string address = server.Url("/plain/index.m3u8");
    Download(*client, testsupport::Request("index.m3u8," + address));
    EXPECT_EQ(observer.failed, failed + 1);
    EXPECT_EQ(observer.finished, 0);
    ASSERT_EQ(observer.errors.size(), 1u);
    EXPECT_EQ(observer.errors[0].rfind("Error: ", 0), 0u) << observer.errors[0];
    EXPECT_TRUE(observer.errors[0].ends_with(" - " + address)) << observer.errors[0];
    EXPECT_NE(observer.errors[0].find(status.substr(9)), std::string::npos) << observer.errors[0];
    EXPECT_EQ(client->LastFailureKind(), c.kind);
    EXPECT_EQ(client->FailureKeepsEntry(), c.kind == TFailureKind::Passing);
    // What was written stays to be resumed.
    EXPECT_EQ(std::filesystem::exists(SiteFolder() + "plain.mp4.$$$"), c.trackKept);
    if (c.trackKept) {
      EXPECT_EQ(ReadAll(SiteFolder() + "plain.mp4.$$$"), streams.files.at("/plain/s0.ts"));
    }
  }
}

TEST_F(StreamSlotTest, TheManagerTakesAStreamWhateverItsExtensionList) {
  settings::TApplicationOptions options;
  options.OutputDir = sandbox.Path();
  testsupport::RecordingObserver seen{*loop, false};
  THttpClientManager manager(*loop, 1, seen, {".flv"}, options);
  const struct {
    std::string address;
    bool allowed;
  } cases[] = {
      {server.Url("/plain/index.m3u8"), true},
      {server.Url("/plain/INDEX.M3U8?token=1"), true},
      {server.Url("/clip.wmv"), false},  // the list still counts for files
      {server.Url("/clip.flv"), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(manager.IsAllowedEntry(testsupport::Request("n," + c.address)), c.allowed) << c.address;

  manager.Add(testsupport::Request("index.m3u8," + server.Url("/plain/index.m3u8")));
  manager.Start();
  ASSERT_TRUE(loop->RunUntil([&] { return seen.finished + seen.failed == 1; }, 8000));
  EXPECT_EQ(seen.finished, 1);
  EXPECT_TRUE(seen.With("dropped").empty());
  EXPECT_TRUE(manager.Client(0).IsStream());
  ExpectTheClip("plain.mp4");
  manager.Stop();
}

}  // namespace
}  // namespace download
