// Which download folders the folders view lists: the date filter's entries,
// their day counts, and the folders of the output folder whose last-write day
// (local time) lies in the filter's range of days. Days are whole local
// calendar days counted from 1970-01-01.
#pragma once

#include <ctime>
#include <string>
#include <vector>

namespace shell {

// The entries of the date filter, in their order in the drop-down list.
enum class TDateFilter { None, Today, Yesterday, PastWeek, Past30Days, Past60Days, Past90Days, PastYear };

// The entries' texts, in order ("Past 30 Ddays" is spelled so).
const std::vector<std::string>& DateFilterTexts();

// The day count of an entry: 0 for "None" and "Today", 7, 30, 60, 90, 365
// for the "Past" entries; -1 for "Yesterday", whose range is decided apart.
int FilterDaysOf(TDateFilter filter);

// Whether the date picker may be changed with this entry ("None" only).
inline bool PickerEnabledWith(TDateFilter filter) { return filter == TDateFilter::None; }

// Inclusive range of days.
struct TDayRange {
  long lower;
  long upper;
};

// The range of days listed for the picker's day: [day - FilterDays, day];
// "Yesterday" lists the day before the picker's day, and only that day.
TDayRange FolderDayRange(TDateFilter filter, long pickerDay);

// The local calendar day of an instant, and of a local date.
long LocalDayOf(std::time_t instant);
long DayOfDate(int year, int month, int day);

// The names of the directories directly in `outputDir` (ending in "/"),
// "." and ".." skipped, whose last-write day lies in `range`, in name order.
// A folder that cannot be listed gives none.
std::vector<std::string> ListDownloadFolderNames(const std::string& outputDir, TDayRange range);

}  // namespace shell
