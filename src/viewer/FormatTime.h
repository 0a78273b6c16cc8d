// The viewer's time text: a count of 100-nanosecond units as hours, minutes
// and seconds, "H:MM:SS" (hours unpadded), the seconds truncated toward zero.
#pragma once

#include <cstdint>
#include <string>

namespace viewer {

std::string FormatTime(std::int64_t units);

// A player's time text, position and length: "m:ss / m:ss" ("0:03 / 0:10"),
// "h:mm:ss" for either once it reaches an hour; seconds truncated, and a
// negative (unknown) value reads as zero.
std::string FormatClock(std::int64_t units);
std::string FormatPositionAndLength(std::int64_t position, std::int64_t length);

// Where a step of `delta` from `position` lands: within 0..length (a length
// of 0 or less is unknown, and then only the start bounds it).
std::int64_t SeekTarget(std::int64_t position, std::int64_t delta, std::int64_t length);

}  // namespace viewer
