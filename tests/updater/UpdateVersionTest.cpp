// The version numbers the updater compares, by tables: how a manifest's text
// and the program's file version read, and which of two versions wins.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "updater/UpdateVersion.h"

using updater::TVersionVerdict;

namespace {

TEST(UpdateVersionTest, TextsReadAsThousandths) {
  struct Case {
    std::string text;
    std::optional<long long> thousandths;  // nothing: cannot be compared
  };
  const std::vector<Case> cases = {
      {"1.2.3", 1230},        // later dots dropped
      {"1.2.2.0", 1220},      //
      {"1.220", 1220},        // the program's own form
      {"2", 2000},            // no point at all
      {" 1.5 ", 1500},        // blanks around
      {"1.", 1000},           // a point without digits after it
      {".5", 500},            // nor before it
      {"-1.5", -1500},        // a sign is read (and rejected by the range check)
      {"+3", 3000},           //
      {"1.2300", 1230},       // zeros past the third digit change nothing
      {"1.2.3.45", std::nullopt},  // "1.2345": a fourth digit that is not zero
      {"1.1234", std::nullopt},    //
      {"one point two", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
      {"1.2x", std::nullopt},
      {"1 2", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    const auto number = updater::ParseVersionNumber(c.text);
    ASSERT_EQ(number.has_value(), c.thousandths.has_value());
    if (!number) continue;
    EXPECT_EQ(number->Thousandths, *c.thousandths);
    EXPECT_DOUBLE_EQ(number->Value, static_cast<double>(*c.thousandths) / 1000.0);
  }
}

TEST(UpdateVersionTest, NumberTextsAndFileVersions) {
  const std::vector<std::pair<std::string, std::string>> numberTexts = {
      {"1.2.3", "1.23"}, {"1.2.2.0", "1.220"}, {"12", "12"}, {"", ""}, {"1..2", "1.2"}, {".5.6", ".56"}};
  for (const auto& [text, expected] : numberTexts) EXPECT_EQ(updater::VersionNumberText(text), expected) << text;

  const std::vector<std::pair<std::array<std::uint16_t, 4>, std::string>> fileVersions = {
      {{1, 2, 2, 0}, "1.220"}, {{10, 0, 0, 1}, "10.001"}, {{1, 12, 3, 4}, "1.1234"}, {{0, 0, 0, 0}, "0.000"}};
  for (const auto& [numbers, expected] : fileVersions) EXPECT_EQ(updater::FileVersionText(numbers), expected);

  EXPECT_EQ(updater::NumberText(0.001), "0.001");
  EXPECT_EQ(updater::NumberText(1.22), "1.22");
  EXPECT_EQ(updater::NumberText(12), "12");
}

TEST(UpdateVersionTest, TheOwnVersionIsAskedFirstThenTheHigherWins) {
  struct Case {
    const char* own;
    const char* update;
    TVersionVerdict verdict;
  };
  const Case cases[] = {
      {"1.220", "1.2.3", TVersionVerdict::UpdateNewer},
      {"1.220", "1.2.2.0", TVersionVerdict::UpToDate},  // the same version
      {"1.220", "1.2.2", TVersionVerdict::UpToDate},    // "1.22" is 1.220 as well
      {"1.230", "1.2.2.9", TVersionVerdict::UpToDate},  // an older update
      {"1.220", "1.221", TVersionVerdict::UpdateNewer},  // one thousandth is enough
      {"1.999", "2", TVersionVerdict::UpdateNewer},
      {"1.220", "1.2.3.45", TVersionVerdict::UpdateNotComparable},
      {"1.220", "", TVersionVerdict::UpdateNotComparable},
      {"1.1234", "1.3", TVersionVerdict::OwnNotComparable},
      {"1.1234", "nonsense", TVersionVerdict::OwnNotComparable},  // the own version is reported first
  };
  for (const Case& c : cases)
    EXPECT_EQ(updater::CompareVersionTexts(c.own, c.update), c.verdict) << c.own << " vs " << c.update;
}

}  // namespace
