// The ways one input can arrive from the network, for parser tests that feed
// their tables whole, byte by byte and in random splits: boundaries are where
// non-blocking bugs hide.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testsupport {

// The input whole, then byte by byte, then `rounds` random cuts into pieces of
// 1 to `longest` bytes. The cuts are seeded from the input's length, so a
// failing split comes back on the next run.
std::vector<std::vector<std::string>> Splits(const std::string& input, int rounds = 8, std::size_t longest = 40);

}  // namespace testsupport
