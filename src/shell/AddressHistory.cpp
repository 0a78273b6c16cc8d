/*
 * Keeps the typed-address list in memory and on disk: Load rebuilds it from the file, and Remember
 * edits it and rewrites the whole file.
 */
#include "shell/AddressHistory.h"

#include <algorithm>
#include <fstream>

#include "base/TextRoutines.h"
#include "platform/FileSystem.h"

namespace shell {

void AddressHistory::Load() {
  entries_.clear();
  std::ifstream in(path_);
  // The limit is checked before each read, so lines after the 25th unique address are never read.
  for (std::string line; entries_.size() < kAddressHistoryLimit && std::getline(in, line);) {
    std::string address = base::Trim(line);
    if (address.empty() || std::find(entries_.begin(), entries_.end(), address) != entries_.end()) continue;
    entries_.push_back(std::move(address));
  }
}

bool AddressHistory::Remember(const std::string& address, std::string* error) {
  const std::string trimmed = base::Trim(address);
  if (trimmed.empty()) return true;
  // Dropping any earlier copy first moves a repeat to the front instead of duplicating it.
  entries_.erase(std::remove(entries_.begin(), entries_.end(), trimmed), entries_.end());
  entries_.insert(entries_.begin(), trimmed);
  if (entries_.size() > kAddressHistoryLimit) entries_.resize(kAddressHistoryLimit);
  std::string text;
  for (const std::string& entry : entries_) text += entry + "\n";
  return platform::ReplaceFileContents(path_, text, 0600, error);
}

}  // namespace shell
