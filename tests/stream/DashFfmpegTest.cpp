// The DASH manifest reader on manifests the real ffmpeg writes at test time
// from one four-second clip (a keyframe a second): SegmentTemplate with
// $Number$ and a duration, SegmentTimeline with $Number$ (what this ffmpeg
// writes by default) and with $Time$ (asked for by segment name), and two
// video Representations of different sizes with one audio. The addresses the
// reader gives must be the files ffmpeg wrote, initialisation segment first,
// media in order.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "stream/DashChoice.h"
#include "stream/DashManifest.h"
#include "support/ChildProgram.h"

namespace {

using stream::TDashContent;
using stream::TDashReadResult;
using stream::TDashRepresentation;

constexpr const char* kServed = "http://127.0.0.1:1/d/";

std::string FfmpegOnPath() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string program = (folder.empty() ? std::string(".") : folder) + "/ffmpeg";
    if (::access(program.c_str(), X_OK) == 0) return program;
  }
  return {};
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

class DashFfmpeg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ffmpeg_ = FfmpegOnPath();
    if (ffmpeg_.empty()) return;
    char pattern[] = "/tmp/velmora-dash-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = std::string(pattern) + "/";
    const auto run = [](std::vector<std::string> arguments) {
      arguments.insert(arguments.begin(), {"-v", "error", "-nostdin"});
      const testsupport::ChildResult made = testsupport::RunChild({ffmpeg_, arguments, {}, folder_}, 60000);
      ASSERT_EQ(made.exitCode, 0) << made.err;
    };
    run({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=4", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-g", "10", "-keyint_min", "10",
         "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "clip.mp4"});
    const std::vector<std::string> dash = {"-f", "dash", "-use_template", "1", "-seg_duration", "1"};
    const auto segmented = [&](const std::string& sub, std::vector<std::string> before, std::vector<std::string> after) {
      std::filesystem::create_directory(folder_ + sub);
      std::vector<std::string> arguments = {"-i", "clip.mp4"};
      arguments.insert(arguments.end(), before.begin(), before.end());
      arguments.insert(arguments.end(), dash.begin(), dash.end());
      arguments.insert(arguments.end(), after.begin(), after.end());
      arguments.push_back(sub + "/manifest.mpd");
      run(arguments);
    };
    segmented("number", {"-c", "copy"}, {"-use_timeline", "0"});
    segmented("timeline", {"-c", "copy"}, {"-use_timeline", "1"});
    segmented("time", {"-c", "copy"}, {"-use_timeline", "1", "-media_seg_name", "chunk-stream$RepresentationID$-$Time$.$ext$"});
    segmented("two",
              {"-map", "0:v", "-map", "0:v", "-map", "0:a", "-c:v", "libx264", "-preset", "ultrafast", "-g", "10",
               "-keyint_min", "10", "-sc_threshold", "0", "-pix_fmt", "yuv420p", "-s:v:0", "160x120", "-b:v:0", "200k",
               "-s:v:1", "80x60", "-b:v:1", "100k", "-c:a", "copy"},
              {"-use_timeline", "1", "-adaptation_sets", "id=0,streams=v id=1,streams=a"});
  }

  static void TearDownTestSuite() {
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
    folder_.clear();
  }

  void SetUp() override {
    if (ffmpeg_.empty()) GTEST_SKIP() << "ffmpeg is not on PATH";
  }

  static TDashReadResult Read(const std::string& sub) {
    return stream::ReadDashManifest(ReadAll(folder_ + sub + "/manifest.mpd"), std::string(kServed) + "manifest.mpd");
  }

  // The files ffmpeg wrote for Representation `id`: its initialisation
  // segment, then its media segments by the number or time in their names.
  static std::vector<std::string> Written(const std::string& sub, const std::string& id) {
    const std::string init = "init-stream" + id + ".m4s";
    const std::string chunk = "chunk-stream" + id + "-";
    std::vector<std::pair<long long, std::string>> chunks;
    for (const auto& entry : std::filesystem::directory_iterator(folder_ + sub)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(chunk, 0) == 0) chunks.emplace_back(std::stoll(name.substr(chunk.size())), name);
    }
    std::sort(chunks.begin(), chunks.end());
    std::vector<std::string> files;
    if (std::filesystem::exists(folder_ + sub + "/" + init)) files.push_back(init);
    for (const auto& [key, name] : chunks) files.push_back(name);
    return files;
  }

  // The file names the reader gives for a Representation, initialisation
  // segment first; an address outside the served folder stays whole.
  static std::vector<std::string> Given(const TDashRepresentation& rep) {
    std::vector<std::string> names;
    const auto name = [](const std::string& uri) {
      return uri.rfind(kServed, 0) == 0 ? uri.substr(std::string(kServed).size()) : uri;
    };
    for (const stream::TDashPart& init : rep.Inits) names.push_back(name(init.Uri));
    for (const stream::TDashSegment& segment : rep.Segments) {
      EXPECT_FALSE(segment.Part.Range);
      EXPECT_EQ(segment.Init, 0);
      names.push_back(name(segment.Part.Uri));
    }
    return names;
  }

  static void ExpectFourSeconds(const TDashRepresentation& rep) {
    EXPECT_NEAR(rep.TotalDuration(), 4.0, 0.05) << rep.Id;
    for (const stream::TDashSegment& segment : rep.Segments) EXPECT_GT(segment.Duration, 0) << rep.Id;
  }

  static std::string ffmpeg_;
  static std::string folder_;
};

std::string DashFfmpeg::ffmpeg_;
std::string DashFfmpeg::folder_;

TEST_F(DashFfmpeg, TimelineWithNumberAndTwoVideoSizes) {
  for (const char* sub : {"timeline", "two"}) {
    const TDashReadResult read = Read(sub);
    ASSERT_TRUE(read.Ok) << sub << ": " << read.Problem;
    const auto& reps = read.Manifest.Representations;
    ASSERT_EQ(reps.size(), std::string(sub) == "two" ? 3u : 2u) << sub;
    for (const TDashRepresentation& rep : reps) {
      EXPECT_EQ(Given(rep), Written(sub, rep.Id)) << sub << " " << rep.Id;
      EXPECT_EQ(rep.Segments.size(), 4u) << sub << " " << rep.Id;
      ExpectFourSeconds(rep);
    }
    EXPECT_DOUBLE_EQ(read.Manifest.Duration, 4.0);
  }

  const TDashReadResult two = Read("two");
  ASSERT_TRUE(two.Ok);
  const auto& reps = two.Manifest.Representations;
  const struct {
    int maxHeight;
    int height;
  } caps[] = {{0, 120}, {120, 120}, {100, 60}, {30, 60}};
  for (const auto& cap : caps) {
    const stream::TDashChoice choice = stream::ChooseDashRepresentations(two.Manifest, cap.maxHeight, "en");
    ASSERT_TRUE(choice.Ok) << choice.Problem;
    ASSERT_TRUE(choice.Video && choice.Audio);
    EXPECT_EQ(reps[*choice.Video].Height, cap.height) << cap.maxHeight;
    EXPECT_EQ(reps[*choice.Audio].Content, TDashContent::Audio);
  }
  const stream::TDashChoice best = stream::ChooseDashRepresentations(two.Manifest, 0, "en");
  EXPECT_EQ(stream::DescribeDashChoice(two.Manifest, best, two.Manifest.Duration).substr(0, 9), "160x120, ");
}

// With a duration instead of a timeline the manifest says 4.0 s of 1 s
// segments: four of each. ffmpeg also writes the audio's last sliver past
// that end (the AAC frames run a little over 4 s) without naming it, so the
// reader gives one file fewer than ffmpeg wrote for the audio, and that file
// is a fraction of a segment.
TEST_F(DashFfmpeg, TemplateWithNumberAndDuration) {
  const TDashReadResult read = Read("number");
  ASSERT_TRUE(read.Ok) << read.Problem;
  const auto& reps = read.Manifest.Representations;
  ASSERT_EQ(reps.size(), 2u);
  for (const TDashRepresentation& rep : reps) {
    ASSERT_EQ(rep.Segments.size(), 4u) << rep.Id;
    ExpectFourSeconds(rep);
    std::vector<std::string> written = Written("number", rep.Id);
    if (rep.Content == TDashContent::Audio && written.size() == 6) {
      const std::uintmax_t sliver = std::filesystem::file_size(folder_ + "number/" + written.back());
      const std::uintmax_t before = std::filesystem::file_size(folder_ + "number/" + written[written.size() - 2]);
      EXPECT_LT(sliver * 10, before);
      written.pop_back();
    }
    EXPECT_EQ(Given(rep), written) << rep.Id;
  }
}

// $Time$ asked for by name: the video's files are named by the times its
// timeline gives. ffmpeg names the audio's first file by the encoder's
// priming time (-1024) while its timeline starts at 0, so only that one
// address names a file ffmpeg did not write.
TEST_F(DashFfmpeg, TimelineWithTime) {
  const TDashReadResult read = Read("time");
  ASSERT_TRUE(read.Ok) << read.Problem;
  const auto& reps = read.Manifest.Representations;
  ASSERT_EQ(reps.size(), 2u);
  for (const TDashRepresentation& rep : reps) {
    ExpectFourSeconds(rep);
    std::vector<std::string> given = Given(rep), written = Written("time", rep.Id);
    EXPECT_EQ(given.size(), 5u) << rep.Id;
    if (rep.Content == TDashContent::Audio && written.size() == given.size() && written[1] != given[1]) {
      EXPECT_EQ(given[1], "chunk-stream" + rep.Id + "-0.m4s");
      EXPECT_EQ(written[1], "chunk-stream" + rep.Id + "--1024.m4s");
      given.erase(given.begin() + 1);
      written.erase(written.begin() + 1);
    }
    EXPECT_EQ(given, written) << rep.Id;
  }
}

}  // namespace
