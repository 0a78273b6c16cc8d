// The choice of variant and audio from a master, the drop-down line of a
// variant, and the guard on masters leading to masters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stream/StreamChoice.h"

namespace {

using stream::THlsPlaylist;
using stream::THlsRendition;
using stream::THlsRenditionType;
using stream::THlsVariant;

THlsVariant Variant(int height, std::uint64_t bandwidth, std::string audio = "") {
  THlsVariant variant;
  variant.Uri = "https://a/" + std::to_string(height) + "_" + std::to_string(bandwidth) + ".m3u8";
  variant.Width = height * 16 / 9;
  variant.Height = height;
  variant.Bandwidth = bandwidth;
  variant.AudioGroup = std::move(audio);
  return variant;
}

THlsRendition Audio(std::string group, std::string name, bool isDefault, std::string uri) {
  THlsRendition rendition;
  rendition.Type = THlsRenditionType::Audio;
  rendition.GroupId = std::move(group);
  rendition.Name = std::move(name);
  rendition.Default = isDefault;
  rendition.Uri = std::move(uri);
  return rendition;
}

THlsPlaylist Master(std::vector<THlsVariant> variants, std::vector<THlsRendition> renditions = {}) {
  THlsPlaylist master;
  master.Master = true;
  master.Variants = std::move(variants);
  master.Renditions = std::move(renditions);
  return master;
}

TEST(StreamChoice, HighestWithinTheCap) {
  // Listed out of order, with two of the same height.
  const THlsPlaylist master = Master({Variant(720, 3000000), Variant(1080, 5000000), Variant(360, 800000),
                                      Variant(720, 2500000), Variant(1080, 4500000), Variant(2160, 15000000)});
  const struct {
    int cap;
    std::size_t variant;
  } cases[] = {
      {0, 5},     // no cap: 2160p
      {1080, 1},  // the richer of the two 1080p
      {1079, 0},  // the richer of the two 720p
      {720, 0},
      {500, 2},
      {360, 2},
      {240, 2},  // all above the cap: the lowest
  };
  for (const auto& c : cases) {
    const stream::TStreamChoice choice = stream::ChooseVariant(master, c.cap);
    ASSERT_TRUE(choice.Ok) << c.cap << ": " << choice.Problem;
    EXPECT_EQ(choice.Variant, c.variant) << "cap " << c.cap;
    EXPECT_FALSE(choice.Audio);
  }
}

// The user's pick in the prompt wins over the cap, with its own audio; a
// pick the master no longer lists falls back to the usual choice.
TEST(StreamChoice, APickedVariantWins) {
  const THlsPlaylist master = Master({Variant(1080, 5000000, "high"), Variant(360, 800000, "low")},
                                     {Audio("high", "en", true, "https://a/high.m3u8"),
                                      Audio("low", "en", true, "https://a/low.m3u8")});
  stream::TStreamChoice choice = stream::ChooseVariant(master, 720, "https://a/1080_5000000.m3u8");
  ASSERT_TRUE(choice.Ok) << choice.Problem;
  EXPECT_EQ(choice.Variant, 0u);
  EXPECT_EQ(choice.Audio, 0u);
  choice = stream::ChooseVariant(master, 0, "https://a/360_800000.m3u8");
  EXPECT_EQ(choice.Variant, 1u);
  EXPECT_EQ(choice.Audio, 1u);
  EXPECT_EQ(stream::ChooseVariant(master, 0, "https://a/gone.m3u8").Variant, 0u);
  // Signed again since the pick: the same path is the same variant.
  THlsPlaylist signedAgain = master;
  signedAgain.Variants[1].Uri += "?token=new";
  EXPECT_EQ(stream::ChooseVariant(signedAgain, 0, "https://a/360_800000.m3u8?token=old").Variant, 1u);
}

TEST(StreamChoice, WithoutResolutionsBandwidthDecides) {
  THlsPlaylist master = Master({Variant(0, 128000), Variant(0, 256000), Variant(0, 64000)});
  EXPECT_EQ(stream::ChooseVariant(master, 0).Variant, 1u);
  EXPECT_EQ(stream::ChooseVariant(master, 480).Variant, 1u);
  // The lowest when all are above the cap is the lowest in bandwidth too.
  master = Master({Variant(720, 3000000), Variant(720, 2000000), Variant(1080, 1000000)});
  EXPECT_EQ(stream::ChooseVariant(master, 480).Variant, 1u);
  // A tie keeps the first listed.
  master = Master({Variant(720, 3000000), Variant(720, 3000000)});
  EXPECT_EQ(stream::ChooseVariant(master, 0).Variant, 0u);
}

TEST(StreamChoice, AudioOfTheVariantsGroup) {
  const std::vector<THlsRendition> renditions = {
      Audio("low", "English", false, "https://a/low-en.m3u8"),
      Audio("high", "Deutsch", false, "https://a/high-de.m3u8"),
      Audio("high", "English", true, "https://a/high-en.m3u8"),
      Audio("high", "Français", false, "https://a/high-fr.m3u8"),
      Audio("nodefault", "First", false, "https://a/first.m3u8"),
      Audio("nodefault", "Second", false, "https://a/second.m3u8"),
      Audio("muxed", "Main", true, ""),
  };
  const struct {
    const char* group;
    std::optional<std::size_t> audio;
  } cases[] = {
      {"high", 2},          // the DEFAULT=YES one, though not first
      {"low", 0},           // only one
      {"nodefault", 4},     // no default: the first of the group
      {"muxed", std::nullopt},  // no URI: the audio is in the variant
      {"", std::nullopt},   // no group named
  };
  for (const auto& c : cases) {
    const THlsPlaylist master = Master({Variant(720, 1000000, c.group)}, renditions);
    const stream::TStreamChoice choice = stream::ChooseVariant(master, 0);
    ASSERT_TRUE(choice.Ok) << c.group << ": " << choice.Problem;
    EXPECT_EQ(choice.Audio, c.audio) << c.group;
  }

  // A subtitle group of the same name is not audio.
  THlsRendition subtitles = Audio("high", "Subs", true, "https://a/subs.m3u8");
  subtitles.Type = THlsRenditionType::Subtitles;
  const stream::TStreamChoice choice =
      stream::ChooseVariant(Master({Variant(720, 1, "high")}, {subtitles, renditions[1]}), 0);
  EXPECT_EQ(choice.Audio, 1u);
}

TEST(StreamChoice, FailuresSayWhy) {
  const stream::TStreamChoice missing = stream::ChooseVariant(Master({Variant(720, 1, "aac")}), 0);
  EXPECT_FALSE(missing.Ok);
  EXPECT_EQ(missing.Problem, "The variant names the audio group \"aac\", which the master playlist does not define.");
  const stream::TStreamChoice empty = stream::ChooseVariant(Master({}), 0);
  EXPECT_FALSE(empty.Ok);
  EXPECT_EQ(empty.Problem, "The master playlist lists no variants.");
}

TEST(StreamChoice, DescribeVariant) {
  THlsVariant withAverage = Variant(1080, 6000000);
  withAverage.AverageBandwidth = 5000000;  // the estimate follows the average
  THlsVariant noResolution = Variant(0, 128000);
  noResolution.Width = 0;
  const struct {
    THlsVariant variant;
    double seconds;
    const char* text;
  } cases[] = {
      {Variant(1080, 5000000), 192, "1920x1080, 5.0 Mbit/s, ~120 MB"},
      {Variant(1080, 5000000), 0, "1920x1080, 5.0 Mbit/s"},
      {withAverage, 192, "1920x1080, 6.0 Mbit/s, ~120 MB"},
      {Variant(720, 2750000), 3600, "1280x720, 2.8 Mbit/s, ~1.2 GB"},
      {noResolution, 60, "128 kbit/s, ~960 kB"},
      {Variant(360, 800000), 10, "640x360, 800 kbit/s, ~1 MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(stream::DescribeVariant(c.variant, c.seconds), c.text) << c.text;
}

TEST(StreamChoice, MastersNestAtMostThreeDeep) {
  stream::TMasterChain chain;
  EXPECT_EQ(chain.Enter("https://a/1.m3u8"), "");
  EXPECT_EQ(chain.Enter("https://a/2.m3u8"), "");
  EXPECT_EQ(chain.Enter("https://a/3.m3u8"), "");
  EXPECT_EQ(chain.Depth(), 3);
  EXPECT_EQ(chain.Enter("https://a/4.m3u8"), "The master playlist leads to masters more than 3 deep.");
  EXPECT_EQ(chain.Depth(), 3);

  stream::TMasterChain loop;
  EXPECT_EQ(loop.Enter("https://a/1.m3u8"), "");
  EXPECT_EQ(loop.Enter("https://a/1.m3u8"), "The master playlist leads back to itself.");
}

}  // namespace
