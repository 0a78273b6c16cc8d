/*
 * Checks how a date-filter entry and the picker's day together choose which download folders are
 * listed. SetUp makes one folder for each count of days back from today, named d plus that count,
 * and stamps it at noon of that local day; it also writes a plain file that must never appear.
 * Listed turns a filter and a picker day into a range with FolderDayRange and lists the matching
 * folder names from it. The expected lists are in plain string order, so d30 comes before d7.
 */
#include "shell/FolderDateFilter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <string>
#include <vector>

#include "support/LocalDays.h"
#include "support/Sandbox.h"

namespace {

using namespace shell;

using testsupport::NoonDaysBack;

class FolderDateFilterTest : public testsupport::SandboxedTest {
 protected:
  void SetUp() override {
    for (int back : {0, 1, 2, 7, 8, 30, 31, 364, 366}) {
      const std::string folder = sandbox / ("d" + std::to_string(back));
      ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
      // Noon keeps each stamp far from midnight, so the folder falls clearly inside its own local
      // day.
      const utimbuf times{NoonDaysBack(back), NoonDaysBack(back)};
      ASSERT_EQ(::utime(folder.c_str(), &times), 0);
    }
    sandbox.WriteFile("a-file", "x");  // files are never listed
    const utimbuf times{NoonDaysBack(0), NoonDaysBack(0)};
    ASSERT_EQ(::utime((sandbox / "a-file").c_str(), &times), 0);
    outputDir = sandbox / "";
    // today is the local day number of noon today, and the picker days below are offsets from it.
    today = LocalDayOf(NoonDaysBack(0));
  }
  std::vector<std::string> Listed(TDateFilter filter, long pickerDay) {
    return ListDownloadFolderNames(outputDir, FolderDayRange(filter, pickerDay));
  }
  std::string outputDir;
  long today = 0;
};

TEST_F(FolderDateFilterTest, EachEntryListsTheFoldersOfItsDays) {
  using V = std::vector<std::string>;
  const struct {
    TDateFilter filter;
    V expected;
  } cases[] = {
      {TDateFilter::None, {"d0"}},
      {TDateFilter::Today, {"d0"}},
      {TDateFilter::Yesterday, {"d1"}},
      {TDateFilter::PastWeek, {"d0", "d1", "d2", "d7"}},
      {TDateFilter::Past30Days, {"d0", "d1", "d2", "d30", "d7", "d8"}},
      {TDateFilter::PastYear, {"d0", "d1", "d2", "d30", "d31", "d364", "d7", "d8"}},
  };
  // Each range runs from the picker's day back the given number of days: PastWeek reaches d7 but
  // not d8, Past30Days reaches d30 but not d31, and PastYear reaches d364 but not d366. None and
  // Today give d0 alone, and Yesterday gives d1 alone.
  for (const auto& c : cases) EXPECT_EQ(Listed(c.filter, today), c.expected) << static_cast<int>(c.filter);
}

TEST_F(FolderDateFilterTest, ThePickersDayMovesTheRange) {
  // With None the range is the picker's day alone, so today - 7 lists d7. Yesterday counts one day
  // back from the picker's day, giving d8. A future day has no folders.
  EXPECT_EQ(Listed(TDateFilter::None, today - 7), std::vector<std::string>({"d7"}));
  EXPECT_EQ(Listed(TDateFilter::Yesterday, today - 7), std::vector<std::string>({"d8"}));
  EXPECT_EQ(Listed(TDateFilter::None, today + 1), std::vector<std::string>());
}

TEST(FolderDateFilter, EntriesTextsAndDayCounts) {
  const std::vector<std::string> texts = {"None",          "Today",        "Yesterday",    "Past Week",
                                          "Past 30 Ddays", "Past 60 Days", "Past 90 Days", "Past Year"};
  EXPECT_EQ(DateFilterTexts(), texts);
  // Yesterday carries -1, None and Today carry 0, and the rest carry the number of days back they
  // cover.
  const int days[] = {0, 0, -1, 7, 30, 60, 90, 365};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(FilterDaysOf(static_cast<TDateFilter>(i)), days[i]) << texts[i];
  // None leaves the date picker enabled; Today does not.
  EXPECT_TRUE(PickerEnabledWith(TDateFilter::None));
  EXPECT_FALSE(PickerEnabledWith(TDateFilter::Today));
  // Day numbers count from 1970-01-01 as day 0.
  EXPECT_EQ(DayOfDate(1970, 1, 2), 1);
  // A folder that cannot be opened lists nothing.
  EXPECT_EQ(ListDownloadFolderNames("/nonexistent-velmora/", {0, 100000}), std::vector<std::string>());
}

}  // namespace
