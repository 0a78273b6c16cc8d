/*
 * Lists the subfolders of the download folder that were modified within a day range chosen by a
 * date filter. FolderDayRange turns a filter and the picker's day into inclusive bounds.
 * LocalDayOf maps each folder's modification time to a local day number, so both sides compare as
 * days since 1970-01-01.
 */
#include "shell/FolderDateFilter.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"

namespace shell {

const std::vector<std::string>& DateFilterTexts() {
  static const std::vector<std::string> texts = {"None",          "Today",        "Yesterday",    "Past Week",
                                                 "Past 30 Ddays", "Past 60 Days", "Past 90 Days", "Past Year"};
  return texts;
}

int FilterDaysOf(TDateFilter filter) {
  switch (filter) {
    case TDateFilter::None:
    case TDateFilter::Today: return 0;
    case TDateFilter::Yesterday: return -1;
    case TDateFilter::PastWeek: return 7;
    case TDateFilter::Past30Days: return 30;
    case TDateFilter::Past60Days: return 60;
    case TDateFilter::Past90Days: return 90;
    case TDateFilter::PastYear: return 365;
  }
  return 0;
}

TDayRange FolderDayRange(TDateFilter filter, long pickerDay) {
  // Yesterday is the single day before the picker's day. Other filters end at the picker's day:
  // with day 100, Past Week gives 93 to 100 and Today gives 100 to 100.
  if (filter == TDateFilter::Yesterday) return {pickerDay - 1, pickerDay - 1};
  return {pickerDay - FilterDaysOf(filter), pickerDay};
}

long DayOfDate(int year, int month, int day) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  // sys_days counts whole days since 1970-01-01, so 1970-01-02 gives 1.
  return static_cast<long>(sys_days(date).time_since_epoch().count());
}

long LocalDayOf(std::time_t instant) {
  const std::tm local = platform::FileTimeToLocal(instant);
  return DayOfDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::vector<std::string> ListDownloadFolderNames(const std::string& outputDir, TDayRange range) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(outputDir.empty() ? "." : outputDir.c_str());
  if (!dir) return names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    // The name is appended directly, so outputDir must end with "/", as a loaded OutputDir does.
    // stat follows links, so a link to a folder counts.
    if (::stat((outputDir + name).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    const long day = LocalDayOf(st.st_mtime);
    if (range.lower <= day && day <= range.upper) names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace shell
