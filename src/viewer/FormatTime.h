// The viewer's time text: a count of 100-nanosecond units as hours, minutes
// and seconds, "H:MM:SS" (hours unpadded), the seconds truncated toward zero.
#pragma once

#include <cstdint>
#include <string>

namespace viewer {

std::string FormatTime(std::int64_t units);

}  // namespace viewer
