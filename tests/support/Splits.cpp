#include "support/Splits.h"

#include <random>

namespace testsupport {

std::vector<std::vector<std::string>> Splits(const std::string& input, int rounds, std::size_t longest) {
  std::vector<std::vector<std::string>> all;
  all.push_back({input});
  std::vector<std::string> bytes;
  for (char c : input) bytes.emplace_back(1, c);
  all.push_back(bytes);
  std::mt19937 rng(static_cast<unsigned>(input.size()) * 7919u + 17u);
  for (int round = 0; round < rounds; ++round) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < input.size();) {
      const std::size_t n = std::uniform_int_distribution<std::size_t>(1, longest)(rng);
      pieces.push_back(input.substr(at, n));
      at += n;
    }
    all.push_back(pieces);
  }
  return all;
}

}  // namespace testsupport
