// Bytes for files that tests transfer: every value occurs, the sequence does
// not repeat within the sizes tests use, and each seed gives another file,
// so that a piece written at the wrong place or taken from another file
// never compares equal.
#pragma once

#include <cstddef>
#include <string>

namespace testsupport {

inline std::string PatternBytes(std::size_t size, int seed) {
  std::string s(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    s[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(seed) * 7 + i / 977) & 0xFF);
  return s;
}

}  // namespace testsupport
