#include "viewer/FormatTime.h"

#include <cstdio>

namespace viewer {

std::string FormatTime(std::int64_t units) {
  const auto seconds = static_cast<long long>(static_cast<double>(units) / 10000000.0);
  const long long hours = seconds / 3600;
  const long long minutes = (seconds % 3600) / 60;
  const long long secs = (seconds % 3600) % 60;
  char text[64];
  std::snprintf(text, sizeof text, "%lld:%2.2lld:%2.2lld", hours, minutes, secs);
  return text;
}

}  // namespace viewer
