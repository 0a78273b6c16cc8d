// The address box's typed-address history: at most 25 addresses, newest
// first, trimmed, without blanks or duplicates, kept in a text file (one
// address per line) in the program's folder. Reading a missing or unreadable
// file gives an empty history; writing replaces the file in one step.
#pragma once

#include <string>
#include <vector>

namespace shell {

inline constexpr const char* kAddressHistoryFileName = "TypedAddresses.txt";
inline constexpr std::size_t kAddressHistoryLimit = 25;

class AddressHistory {
 public:
  explicit AddressHistory(std::string path) : path_(std::move(path)) {}

  // Reads the file: every line trimmed, blanks and repeats skipped, the
  // first 25 kept.
  void Load();
  // Puts `address` (trimmed) first, removing an earlier copy and what passes
  // the limit, and writes the file. A blank address changes nothing. False
  // when the file could not be written (the history in memory changed all
  // the same); `error` says why.
  bool Remember(const std::string& address, std::string* error = nullptr);

  const std::vector<std::string>& Entries() const { return entries_; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  std::vector<std::string> entries_;
};

}  // namespace shell
