// The choice of video and audio from a DASH manifest, and the drop-down line
// of a choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/DashChoice.h"

namespace {

using stream::TDashChoice;
using stream::TDashContent;
using stream::TDashManifest;
using stream::TDashRepresentation;

// "v:720:3000" a video 720 high at 3000 kbit/s; "a:128:en" an audio of
// 128 kbit/s in English ("a:128:" without a language); a trailing ":drm"
// marks it protected. The id is the text itself.
TDashManifest Manifest(const std::vector<std::string>& reps) {
  // Each Representation's id is its own text, so a chosen index can be checked by that text.
  TDashManifest manifest;
  for (const std::string& text : reps) {
    TDashRepresentation rep;
    rep.Id = text;
    std::vector<std::string> fields;
    // The text is split at every colon; a trailing colon leaves an empty last field, which is how
    // a:128: gets no language.
    for (std::size_t at = 0;;) {
      const std::size_t colon = text.find(':', at);
      fields.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
      if (colon == std::string::npos) break;
      at = colon + 1;
    }
    // Only a last field of drm marks protection, so a:128:drm is a protected audio with no
    // language.
    rep.Protected = fields.back() == "drm";
    if (fields[0] == "v") {
      rep.Content = TDashContent::Video;
      rep.Height = std::stoi(fields[1]);
      // Width follows height at 16:9 in whole numbers, so 720 gives 1280.
      rep.Width = rep.Height * 16 / 9;
      // Kilobits a second become bits a second.
      rep.Bandwidth = std::stoull(fields[2]) * 1000;
    } else {
      rep.Content = TDashContent::Audio;
      rep.Bandwidth = std::stoull(fields[1]) * 1000;
      rep.Language = fields.size() > 2 && fields[2] != "drm" ? fields[2] : "";
    }
    manifest.Representations.push_back(rep);
  }
  return manifest;
}

// Shows the chosen Representation's id, or - when nothing of that kind was chosen; at() throws on
// an index out of range, which fails the test.
std::string Id(const TDashManifest& manifest, const std::optional<std::size_t>& index) {
  return index ? manifest.Representations.at(*index).Id : "-";
}

TEST(DashChoice, ByTable) {
  const std::vector<std::string> ladder = {"v:360:800", "v:1080:5000", "v:720:3000", "a:128:"};
  const struct {
    const char* name;
    std::vector<std::string> reps;
    int maxHeight;
    const char* language;
    const char* preferred;
    const char* video;  // the ids chosen, "-" for none
    const char* audio;
  } cases[] = {
      {"no cap: the tallest", ladder, 0, "en", "", "v:1080:5000", "a:128:"},
      {"a cap between heights", ladder, 900, "en", "", "v:720:3000", "a:128:"},
      {"a cap on a height itself", ladder, 720, "en", "", "v:720:3000", "a:128:"},
      {"all taller than the cap: the lowest", ladder, 240, "en", "", "v:360:800", "a:128:"},
      {"equal heights: the higher bandwidth", {"v:720:2000", "v:720:3000", "v:720:2500"}, 0, "", "", "v:720:3000", "-"},
      {"a full tie: the first listed", {"v:720:3000:x", "v:720:3000:y"}, 0, "", "", "v:720:3000:x", "-"},
      {"audio by bandwidth", {"a:64:", "a:192:", "a:128:"}, 0, "", "", "-", "a:192:"},
      {"one language offered: whatever the wish", {"a:64:de", "a:192:de"}, 0, "fr", "", "-", "a:192:de"},
      {"several languages: the wished one", {"a:192:de", "a:64:en", "a:128:en", "a:256:fr"}, 0, "en", "", "-", "a:128:en"},
      {"a locale's primary tag", {"a:192:de", "a:128:en-US"}, 0, "en_GB.UTF-8", "", "-", "a:128:en-US"},
      {"three-letter codes", {"a:192:ger", "a:128:eng"}, 0, "en-US", "", "-", "a:128:eng"},
      {"letter case does not count", {"a:192:de", "a:128:EN"}, 0, "en", "", "-", "a:128:EN"},
      {"no match: the set without a language", {"a:192:de", "a:96:", "a:128:fr"}, 0, "ja", "", "-", "a:96:"},
      {"no match and all named: the first listed language", {"a:96:de", "a:128:fr", "a:192:de"}, 0, "ja", "", "-", "a:192:de"},
      {"no wish: the same as no match", {"a:96:de", "a:128:fr"}, 0, "", "", "-", "a:96:de"},
      {"protected video skipped", {"v:1080:5000:drm", "v:720:3000", "a:128:"}, 0, "", "", "v:720:3000", "a:128:"},
      {"protected audio skipped, language and all", {"v:720:3000", "a:256:en:drm", "a:128:de", "a:64:en"}, 0, "en", "",
       "v:720:3000", "a:64:en"},
      {"a protected one within the cap: the lowest clear one", {"v:720:3000:drm", "v:1080:5000"}, 720, "", "", "v:1080:5000", "-"},
      {"the preferred id wins", ladder, 720, "en", "v:360:800", "v:360:800", "a:128:"},
      {"a preferred audio id wins over the language", {"a:192:de", "a:128:en"}, 0, "en", "a:192:de", "-", "a:192:de"},
      {"a preferred id no longer there is ignored", ladder, 0, "en", "v:2160:20000", "v:1080:5000", "a:128:"},
      {"a preferred protected one is ignored", {"v:1080:5000:drm", "v:720:3000"}, 0, "", "v:1080:5000:drm", "v:720:3000", "-"},
  };
  // The table shows the rules. Video is the tallest at or under maxHeight, where 0 means no cap,
  // or the lowest when all are taller; ties go to bandwidth, then list order. Audio goes by
  // bandwidth within the wished language's primary tag, ignoring case and matching two- or
  // three-letter codes. Failing that, audio comes from the set without a language, then the first
  // language listed. Protected ones are skipped, and a preferred id wins while it is present and
  // clear.
  for (const auto& c : cases) {
    const TDashManifest manifest = Manifest(c.reps);
    const TDashChoice choice = stream::ChooseDashRepresentations(manifest, c.maxHeight, c.language, c.preferred);
    // ASSERT ends the test at a refusal, because the ids chosen after it would be meaningless.
    ASSERT_TRUE(choice.Ok) << c.name << ": " << choice.Problem;
    EXPECT_EQ(Id(manifest, choice.Video), c.video) << c.name;
    EXPECT_EQ(Id(manifest, choice.Audio), c.audio) << c.name;
  }
}

TEST(DashChoice, Refusals) {
  const struct {
    std::vector<std::string> reps;
    const char* problem;
  } cases[] = {
      {{"v:1080:5000:drm", "v:720:3000:drm", "a:128:"}, "The stream is encrypted for a DRM system, not downloadable."},
      {{"v:720:3000", "a:128:en:drm", "a:64:de:drm"}, "The stream is encrypted for a DRM system, not downloadable."},
      {{"a:128:drm"}, "The stream is encrypted for a DRM system, not downloadable."},
      {{}, "The manifest offers no video and no audio."},
  };
  // A kind that is offered but protected in every Representation refuses the whole choice, even
  // when the other kind is clear; an empty manifest gives its own problem.
  for (const auto& c : cases) {
    const TDashChoice choice = stream::ChooseDashRepresentations(Manifest(c.reps), 0, "en");
    EXPECT_FALSE(choice.Ok);
    EXPECT_EQ(choice.Problem, c.problem);
  }
}

TEST(DashChoice, DescribeTheDropDownLine) {
  TDashManifest manifest = Manifest({"v:1080:4872", "a:128:en", "a:96:"});
  manifest.Representations[0].Width = 1920;
  const struct {
    std::optional<std::size_t> video, audio;
    double seconds;
    const char* line;
  } cases[] = {
      // (4,872,000 + 128,000) bits a second for 192 s: 120 MB.
      {0, 1, 192, "1920x1080, 4.9 Mbit/s, ~120 MB + audio 128 kbit/s en"},
      {0, 2, 0, "1920x1080, 4.9 Mbit/s + audio 96 kbit/s"},
      {0, std::nullopt, 0, "1920x1080, 4.9 Mbit/s"},
      {std::nullopt, 1, 60, "audio 128 kbit/s en, ~960 kB"},
  };
  for (const auto& c : cases) {
    TDashChoice choice;
    choice.Ok = true;
    choice.Video = c.video;
    choice.Audio = c.audio;
    // The size is the total bandwidth times the seconds over 8, in decimal units: 128,000 bits a
    // second for 60 s is 960,000 bytes, ~960 kB. Zero seconds shows no size, and an audio with no
    // language shows none.
    EXPECT_EQ(stream::DescribeDashChoice(manifest, choice, c.seconds), c.line);
  }
}

}  // namespace
