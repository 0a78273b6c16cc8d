// The prompt's playlist probes against the scriptable test server: a master
// read and its chosen variant's playlist fetched for the duration, media
// playlists, DASH manifests told by address, type or body and their choices,
// relocations, the size bound, failures, the time-out, and cancelling from
// the handler.
#include "download/PlaylistProbes.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "net/BrowserHeaders.h"
#include "support/ServerTest.h"

using namespace download;
using testsupport::RecordedRequest;
using testsupport::Reply;

namespace {

const std::string kMaster =
    "#EXTM3U\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n"
    "1080/index.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2800000,AVERAGE-BANDWIDTH=2400000,RESOLUTION=1280x720\n"
    "720/index.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n"
    "360/index.m3u8\n";

// `count` segments of `seconds` each; without the end tag the playlist is live.
std::string Media(int count, double seconds, bool ended = true) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
  for (int i = 0; i < count; ++i) text += "#EXTINF:" + std::to_string(seconds) + ",\nseg" + std::to_string(i) + ".ts\n";
  return ended ? text + "#EXT-X-ENDLIST\n" : text;
}

// A playlist padded with comment lines to exactly `size` bytes.
std::string PaddedMedia(std::size_t size) {
  std::string text = Media(2, 5);
  while (text.size() < size) {
    const std::size_t line = std::min<std::size_t>(size - text.size(), 4000);
    text += line == 1 ? "\n" : "#" + std::string(line - 2, 'x') + "\n";
  }
  return text;
}

Reply Typed(const std::string& type, const std::string& body) {
  return Reply::Response("HTTP/1.0 200 OK", {"Content-Type: " + type, "Content-Length: " + std::to_string(body.size())},
                         body);
}

class PlaylistProbesTest : public testsupport::ServerTest {
 protected:
  void SetUp() override {
    server.SetHandler([this](const RecordedRequest& r) {
      const auto found = replies.find(r.Target());
      return found != replies.end() ? found->second
                                    : Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 0"}, "");
    });
  }

  std::unique_ptr<TPlaylistProbes> MakeProbes(int maxHeight = 0, int answerTimeoutMs = 5000) {
    auto probes = std::make_unique<TPlaylistProbes>(
        *loop, base::TProxyServer{}, maxHeight,
        [this](std::size_t row, const TPlaylistProbeResult& result) {
          ++reports[row];
          results[row] = result;
        },
        TPlaylistProbes::kMaxRunning, answerTimeoutMs);
    // Not the environment's: the audio chosen must not depend on who runs the test.
    probes->SetLanguage("de_DE.UTF-8");
    return probes;
  }

  // Set before the first request; the server's threads only read it.
  std::map<std::string, Reply> replies;
  std::map<std::size_t, TPlaylistProbeResult> results;
  std::map<std::size_t, int> reports;
};

// What each kind of answer gives a row: the variants and the duration of the
// one the height cap picks, a media playlist's own duration, and no playlist
// for what cannot be one.
TEST_F(PlaylistProbesTest, EachRowGetsWhatItsPlaylistHolds) {
  const std::string html = "<html><body>Not here</body></html>";
  replies = {
      {"/show/master.m3u8", Typed("application/vnd.apple.mpegurl", kMaster)},
      {"/show/720/index.m3u8", Typed("application/vnd.apple.mpegurl", Media(12, 10))},
      {"/moved.m3u8", Reply::Response("HTTP/1.0 302 Found", {"Location: /show/master.m3u8", "Content-Length: 0"}, "")},
      {"/clip/index.m3u8", Typed("audio/mpegurl", Media(3, 7.5))},
      {"/live/index.m3u8", Typed("application/x-mpegurl", Media(3, 6, false))},
      {"/lost/master.m3u8", Typed("application/vnd.apple.mpegurl", kMaster)},  // its variants are gone
      {"/page.m3u8", Typed("text/html; charset=utf-8", html)},
      {"/big.m3u8", Typed("application/vnd.apple.mpegurl", PaddedMedia(TPlaylistProbes::kMaxBytes + 1))},
      {"/unsized.m3u8", Reply::Bytes("HTTP/1.0 200 OK\r\n\r\n" + PaddedMedia(3 * TPlaylistProbes::kMaxBytes))},
      {"/full.m3u8", Typed("application/vnd.apple.mpegurl", PaddedMedia(TPlaylistProbes::kMaxBytes))},
  };
  struct Case {
    std::string path;
    bool readable;
    bool master;
    double seconds;
    std::string typeText;
    std::string sizeText;
  };
  const std::vector<Case> cases = {
      {"/show/master.m3u8", true, true, 120, "HLS stream: 1280x720, 2.8 Mbit/s, ~36 MB", ""},
      {"/moved.m3u8", true, true, 120, "HLS stream: 1280x720, 2.8 Mbit/s, ~36 MB", ""},
      {"/clip/index.m3u8", true, false, 22.5, "HLS stream, 0:23", "unknown"},
      {"/live/index.m3u8", true, false, 0, "HLS stream, live", "unknown"},
      {"/lost/master.m3u8", true, true, 0, "HLS stream: 1280x720, 2.8 Mbit/s", ""},
      {"/page.m3u8", false, false, 0, "text/html - probably not a clip", "34 bytes"},
      {"/gone.m3u8", false, false, 0, "failed: HTTP 404 Not Found", ""},
      {"/big.m3u8", false, false, 0, "application/vnd.apple.mpegurl", "4.00 MB"},
      {"/unsized.m3u8", false, false, 0, "unknown", "unknown"},
      {"/full.m3u8", true, false, 10, "HLS stream, 0:10", "unknown"},
  };
  auto probes = MakeProbes(720);
  for (std::size_t row = 0; row < cases.size(); ++row) probes->Add(row, server.Url(cases[row].path));
  ASSERT_TRUE(loop->RunUntil([&] { return results.size() == cases.size(); }, 10000));
  loop->RunUntil([] { return false; }, 50);  // nothing is reported twice
  EXPECT_EQ(probes->Running(), 0u);

  for (std::size_t row = 0; row < cases.size(); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.path);
    const TPlaylistProbeResult& r = results.at(row);
    EXPECT_EQ(reports.at(row), 1);
    EXPECT_EQ(r.Readable, c.readable) << r.Problem;
    EXPECT_EQ(r.Readable && r.Playlist.Master, c.master);
    EXPECT_DOUBLE_EQ(r.TotalSeconds, c.seconds);
    EXPECT_EQ(PlaylistTypeText(r), c.typeText);
    EXPECT_EQ(PlaylistSizeText(r), c.sizeText);
    if (c.master) {
      // The variants resolved against the master's final address, and the
      // choice under the height cap.
      ASSERT_EQ(r.Playlist.Variants.size(), 3u);
      const std::string folder = c.path == "/lost/master.m3u8" ? "/lost/" : "/show/";
      EXPECT_EQ(r.Playlist.Variants[0].Uri, server.Url(folder + "1080/index.m3u8"));
      EXPECT_EQ(r.Playlist.Variants[2].Uri, server.Url(folder + "360/index.m3u8"));
      EXPECT_EQ(r.Choice, 1u);
    }
  }
  EXPECT_NE(results.at(7).Problem.find("larger than 4194304 bytes"), std::string::npos) << results.at(7).Problem;
  EXPECT_NE(results.at(8).Problem.find("larger than 4194304 bytes"), std::string::npos) << results.at(8).Problem;

  // GET requests as a download makes them; of the variants only the chosen
  // one's playlist, and none of a playlist's segments.
  std::map<std::string, int> asked;
  for (const RecordedRequest& r : server.Requests()) {
    EXPECT_EQ(r.requestLine.rfind("GET ", 0), 0u) << r.requestLine;
    EXPECT_EQ(r.Header("User-Agent"), net::kBrowserAgent);
    ++asked[r.Target()];
  }
  EXPECT_EQ(asked, (std::map<std::string, int>{{"/show/master.m3u8", 2},
                                               {"/show/720/index.m3u8", 2},
                                               {"/moved.m3u8", 1},
                                               {"/clip/index.m3u8", 1},
                                               {"/live/index.m3u8", 1},
                                               {"/lost/master.m3u8", 1},
                                               {"/lost/720/index.m3u8", 1},
                                               {"/page.m3u8", 1},
                                               {"/gone.m3u8", 1},
                                               {"/big.m3u8", 1},
                                               {"/unsized.m3u8", 1},
                                               {"/full.m3u8", 1}}));
}

// A static manifest of `seconds` around the AdaptationSets `sets`, with
// `attributes` on the MPD.
std::string Mpd(const std::string& sets, const std::string& attributes = "type=\"static\" mediaPresentationDuration=\"PT2M\"") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" " + attributes +
         ">\n<Period>" + sets + "</Period>\n</MPD>\n";
}

// A video Representation of one file; `inner` goes inside it.
std::string Video(const std::string& id, int height, int kbits, const std::string& inner = "") {
  return "<Representation id=\"" + id + "\" bandwidth=\"" + std::to_string(kbits * 1000) + "\" width=\"" +
         std::to_string(height * 16 / 9) + "\" height=\"" + std::to_string(height) + "\"><BaseURL>" + id +
         ".mp4</BaseURL>" + inner + "</Representation>";
}

std::string Audio(const std::string& id, const std::string& language, int kbits) {
  return "<AdaptationSet contentType=\"audio\" lang=\"" + language + "\"><Representation id=\"" + id +
         "\" bandwidth=\"" + std::to_string(kbits * 1000) + "\"><BaseURL>" + id +
         ".m4a</BaseURL></Representation></AdaptationSet>";
}

std::string VideoSet(const std::string& representations) {
  return "<AdaptationSet contentType=\"video\">" + representations + "</AdaptationSet>";
}

const std::string kProtection = "<ContentProtection schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/>";

// Two pictures to choose from (and one encrypted, which is none), audio in
// two languages.
const std::string kManifest = Mpd(VideoSet(Video("v1080", 1080, 5000) + Video("v720", 720, 2500) +
                                           Video("v2160", 2160, 16000, kProtection)) +
                                  Audio("a-en", "en", 128) + Audio("a-de", "de", 96));

// What each kind of answer at a manifest's address gives a row: the video
// choices, each worded with the audio the download would join to it, the
// default under the height cap; the description alone for one picture; the
// problem of what the download would refuse.
TEST_F(PlaylistProbesTest, EachManifestRowGetsItsChoicesOrItsProblem) {
  const std::string html = "<html><body>Sign in</body></html>";
  const std::string oneVideo = Mpd(VideoSet(Video("only", 480, 1200)) + Audio("a", "en", 64));
  replies = {
      {"/show/manifest.mpd", Typed("application/dash+xml", kManifest)},
      {"/feed?id=7", Typed("text/plain", kManifest)},
      {"/moved.mpd", Reply::Response("HTTP/1.0 302 Found", {"Location: /show/manifest.mpd", "Content-Length: 0"}, "")},
      {"/one.mpd", Typed("application/dash+xml", oneVideo)},
      {"/drm.mpd", Typed("application/dash+xml",
                         Mpd("<AdaptationSet contentType=\"video\">" + kProtection + Video("v", 720, 2500) +
                             "</AdaptationSet>" + Audio("a", "en", 128)))},
      {"/live.mpd", Typed("application/dash+xml",
                          Mpd(VideoSet(Video("v", 720, 2500)), "type=\"dynamic\" minimumUpdatePeriod=\"PT2S\""))},
      {"/page.mpd", Typed("text/html; charset=utf-8", html)},
      {"/typed", Typed("application/dash+xml", html)},
      // An HLS body wins over a DASH address, as in the download.
      {"/hls.mpd", Typed("application/dash+xml", Media(3, 10))},
  };
  const std::string de = " + audio 96 kbit/s de";
  const std::vector<TStreamOption> twoPictures = {{"1920x1080, 5.0 Mbit/s, ~76 MB" + de, "v1080"},
                                                  {"1280x720, 2.5 Mbit/s, ~39 MB" + de, "v720"}};
  struct Case {
    std::string path;
    bool readable;
    bool dash;
    std::vector<TStreamOption> options;
    std::size_t choice;
    std::string typeText;
    std::string sizeText;
  };
  const std::vector<Case> cases = {
      {"/show/manifest.mpd", true, true, twoPictures, 1, "DASH stream: " + twoPictures[1].Text, ""},
      {"/feed?id=7", true, true, twoPictures, 1, "DASH stream: " + twoPictures[1].Text, ""},
      {"/moved.mpd", true, true, twoPictures, 1, "DASH stream: " + twoPictures[1].Text, ""},
      {"/one.mpd", true, true, {}, 0, "DASH stream: 853x480, 1.2 Mbit/s, ~19 MB + audio 64 kbit/s en", ""},
      {"/drm.mpd", false, true, {}, 0, "The stream is encrypted for a DRM system, not downloadable.", ""},
      {"/live.mpd", false, true, {}, 0, "The manifest is dynamic: live DASH is not supported yet.", ""},
      {"/page.mpd", false, true, {}, 0, "The address gave an HTML page, not a DASH manifest.", ""},
      {"/typed", false, true, {}, 0, "The address gave an HTML page, not a DASH manifest.", ""},
      {"/hls.mpd", true, false, {}, 0, "HLS stream, 0:30", "unknown"},
  };
  auto probes = MakeProbes(720);
  for (std::size_t row = 0; row < cases.size(); ++row) probes->Add(row, server.Url(cases[row].path));
  ASSERT_TRUE(loop->RunUntil([&] { return results.size() == cases.size(); }, 10000));
  loop->RunUntil([] { return false; }, 50);  // nothing is reported twice
  for (std::size_t row = 0; row < cases.size(); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.path);
    const TPlaylistProbeResult& r = results.at(row);
    EXPECT_EQ(reports.at(row), 1);
    EXPECT_TRUE(r.Head.Answered) << r.Head.Failure;
    EXPECT_EQ(r.Readable, c.readable) << r.Problem;
    EXPECT_EQ(r.Dash, c.dash);
    EXPECT_EQ(ManifestRefused(r), c.dash && !c.readable);
    EXPECT_EQ(r.Options, c.options);
    EXPECT_EQ(r.Choice, c.choice);
    EXPECT_EQ(PlaylistTypeText(r), c.typeText);
    EXPECT_EQ(PlaylistSizeText(r), c.sizeText);
    EXPECT_DOUBLE_EQ(r.TotalSeconds, c.dash && c.readable ? 120 : c.dash ? 0 : 30);
  }
  // A manifest holds all: one GET for each, none for its media.
  std::map<std::string, int> asked;
  for (const RecordedRequest& r : server.Requests()) {
    EXPECT_EQ(r.requestLine.rfind("GET ", 0), 0u) << r.requestLine;
    ++asked[r.Target()];
  }
  std::map<std::string, int> expected;
  for (const Case& c : cases) expected[c.path] = 1;
  expected["/show/manifest.mpd"] = 2;  // also relocated to
  EXPECT_EQ(asked, expected);
}

// The height cap picks the default, and the language the audio each line names.
TEST_F(PlaylistProbesTest, AManifestsDefaultFollowsTheCapAndItsAudioTheLanguage) {
  replies = {{"/m.mpd", Typed("application/dash+xml", kManifest)}};
  const struct {
    int maxHeight;
    std::string language;
    std::size_t choice;
    std::string audio;
  } cases[] = {
      {0, "de_DE.UTF-8", 0, "audio 96 kbit/s de"},
      {1080, "en_GB.UTF-8", 0, "audio 128 kbit/s en"},
      {720, "en", 1, "audio 128 kbit/s en"},
      // Every picture too tall: the lowest, as the download takes it.
      {360, "fr_FR.UTF-8", 1, "audio 128 kbit/s en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.maxHeight) + " " + c.language);
    results.clear();
    auto probes = MakeProbes(c.maxHeight);
    probes->SetLanguage(c.language);
    probes->Add(0, server.Url("/m.mpd"));
    ASSERT_TRUE(loop->RunUntil([&] { return results.size() == 1; }, 5000));
    const TPlaylistProbeResult& r = results.at(0);
    EXPECT_EQ(r.Choice, c.choice);
    ASSERT_EQ(r.Options.size(), 2u);
    for (const TStreamOption& option : r.Options) EXPECT_NE(option.Text.find(" + " + c.audio), std::string::npos) << option.Text;
    EXPECT_EQ(r.Description, r.Options[c.choice].Text);
  }
}

// Without a cap the tallest picture is the one whose playlist is asked for.
TEST_F(PlaylistProbesTest, TheHeightCapDecidesWhichVariantIsAskedFor) {
  replies = {{"/m.m3u8", Typed("application/vnd.apple.mpegurl", kMaster)},
             {"/1080/index.m3u8", Typed("application/vnd.apple.mpegurl", Media(4, 15))},
             {"/360/index.m3u8", Typed("application/vnd.apple.mpegurl", Media(2, 15))}};
  const std::vector<std::pair<int, std::size_t>> cases = {{0, 0}, {1080, 0}, {480, 2}, {100, 2}};
  for (const auto& [maxHeight, expected] : cases) {
    SCOPED_TRACE(maxHeight);
    results.clear();
    auto probes = MakeProbes(maxHeight);
    probes->Add(0, server.Url("/m.m3u8"));
    ASSERT_TRUE(loop->RunUntil([&] { return results.size() == 1; }, 5000));
    EXPECT_EQ(results.at(0).Choice, expected);
    EXPECT_DOUBLE_EQ(results.at(0).TotalSeconds, expected == 0 ? 60 : 30);
  }
}

// A probe without an answer fails after the (injected) time-out, the master's
// and its variant's request alike.
TEST_F(PlaylistProbesTest, SilenceEndsAfterTheTimeOut) {
  replies = {{"/silent.m3u8", Reply().Stall()},
             {"/m/master.m3u8", Typed("application/vnd.apple.mpegurl", kMaster)},
             {"/m/1080/index.m3u8", Reply().Stall()}};
  auto probes = MakeProbes(0, 150);
  probes->Add(0, server.Url("/silent.m3u8"));
  probes->Add(1, server.Url("/m/master.m3u8"));
  ASSERT_TRUE(loop->RunUntil([&] { return results.size() == 2; }, 5000));
  EXPECT_FALSE(results.at(0).Readable);
  EXPECT_EQ(PlaylistTypeText(results.at(0)), "failed: no answer for 0.15 s");
  EXPECT_TRUE(results.at(1).Readable);
  EXPECT_EQ(results.at(1).TotalSeconds, 0);
  ASSERT_TRUE(loop->RunUntil([&] { return server.ClosedConnectionCount() == server.ConnectionCount(); }, 5000));
}

// The window that shows the results may close from the handler: the probes
// go with it, and nothing more is asked for or reported.
TEST_F(PlaylistProbesTest, TheHandlerMayDestroyTheProbes) {
  replies = {{"/first.m3u8", Typed("application/vnd.apple.mpegurl", Media(1, 4))},
             {"/later.m3u8", Reply().Delay(100).Send("HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n")}};
  std::unique_ptr<TPlaylistProbes> probes;
  int calls = 0;
  double seconds = 0;
  probes = std::make_unique<TPlaylistProbes>(*loop, base::TProxyServer{}, 0,
                                             [&](std::size_t, const TPlaylistProbeResult& result) {
                                               ++calls;
                                               probes.reset();
                                               seconds = result.TotalSeconds;  // still the handler's to read
                                             });
  probes->Add(0, server.Url("/first.m3u8"));
  for (int row = 1; row < 6; ++row) probes->Add(row, server.Url("/later.m3u8"));
  ASSERT_TRUE(loop->RunUntil([&] { return calls == 1; }, 5000));
  EXPECT_EQ(seconds, 4);
  ASSERT_TRUE(loop->RunUntil([&] { return server.ClosedConnectionCount() == server.ConnectionCount(); }, 5000));
  loop->RunUntil([] { return false; }, 200);
  EXPECT_EQ(calls, 1);
  EXPECT_LE(server.RequestCount(), TPlaylistProbes::kMaxRunning);
}

TEST_F(PlaylistProbesTest, CancelReportsNothingAndClosesTheConnections) {
  replies = {{"/s.m3u8", Reply().Stall()}};
  auto probes = MakeProbes();
  for (int row = 0; row < 6; ++row) probes->Add(row, server.Url("/s.m3u8"));
  EXPECT_EQ(probes->Running(), TPlaylistProbes::kMaxRunning);
  EXPECT_EQ(probes->Waiting(), 6 - TPlaylistProbes::kMaxRunning);
  ASSERT_TRUE(loop->RunUntil([&] { return server.RequestCount() == TPlaylistProbes::kMaxRunning; }, 5000));
  probes->Cancel();
  EXPECT_EQ(probes->Running() + probes->Waiting(), 0u);
  ASSERT_TRUE(loop->RunUntil(
      [&] { return server.ClosedConnectionCount() == static_cast<int>(TPlaylistProbes::kMaxRunning); }, 5000));
  loop->RunUntil([] { return false; }, 50);
  EXPECT_TRUE(results.empty());
}

}  // namespace
