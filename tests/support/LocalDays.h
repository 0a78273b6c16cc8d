// Instants for tests that give files and folders a day of their own.
#pragma once

#include <ctime>

namespace testsupport {

// Noon, local time, `daysBack` days before today: far from midnight, so the
// local day is the one meant whatever the time zone's offset.
inline std::time_t NoonDaysBack(int daysBack) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  local.tm_hour = 12;
  local.tm_min = local.tm_sec = 0;
  local.tm_mday -= daysBack;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace testsupport
