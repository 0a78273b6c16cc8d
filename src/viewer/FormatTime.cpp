/*
 * Turns counts of 100-nanosecond units into clock text and bounds seek targets. FormatTime always
 * shows hours, FormatClock drops them below an hour, and both truncate to whole seconds.
 */
#include "viewer/FormatTime.h"

#include <algorithm>
#include <cstdio>

namespace viewer {

std::string FormatTime(std::int64_t units) {
  // 36,610,000,000 units is 3661 seconds, which gives "1:01:01".
  const auto seconds = static_cast<long long>(static_cast<double>(units) / 10000000.0);
  const long long hours = seconds / 3600;
  const long long minutes = (seconds % 3600) / 60;
  const long long secs = (seconds % 3600) % 60;
  char text[64];
  std::snprintf(text, sizeof text, "%lld:%2.2lld:%2.2lld", hours, minutes, secs);
  return text;
}

std::string FormatClock(std::int64_t units) {
  const long long seconds = units < 0 ? 0 : units / 10000000;
  const long long hours = seconds / 3600;
  const long long minutes = (seconds % 3600) / 60;
  const long long secs = seconds % 60;
  char text[64];
  if (hours > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, secs);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", minutes, secs);
  return text;
}

std::string FormatPositionAndLength(std::int64_t position, std::int64_t length) {
  return FormatClock(position) + " / " + FormatClock(length);
}

std::int64_t SeekTarget(std::int64_t position, std::int64_t delta, std::int64_t length) {
  // A negative position counts as 0, so from 50,000,000 a delta of -80,000,000 lands at 0.
  std::int64_t target = std::max<std::int64_t>(position, 0) + delta;
  if (length > 0) target = std::min(target, length);
  return std::max<std::int64_t>(target, 0);
}

}  // namespace viewer
