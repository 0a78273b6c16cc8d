/*
 * Builds the model behind the download selection prompt. PromptRowText makes each row's caption,
 * and PromptEntryAddress finds the address to ask a server about. DownloadPromptList keeps the row
 * texts and one checked flag per row side by side, both sized once in the constructor and never
 * resized afterwards. ApplyTo maps the flags back onto the caller's entries by index.
 */
#include "scan/DownloadPromptList.h"

#include "base/TextRoutines.h"

namespace scan {

std::string PromptRowText(std::string_view entry) { return std::string(entry.substr(0, entry.find(','))); }

namespace {

bool IsWebAddress(std::string_view text) { return base::StartsText(text, "http://") || base::StartsText(text, "https://"); }

}  // namespace

std::string PromptEntryAddress(std::string_view entry) {
  if (IsWebAddress(entry)) return std::string(entry);
  const std::size_t comma = entry.find(',');
  if (comma != std::string_view::npos && IsWebAddress(entry.substr(comma + 1))) return std::string(entry.substr(comma + 1));
  return "";
}

DownloadPromptList::DownloadPromptList(const std::vector<std::string>& entries) {
  rows_.reserve(entries.size());
  for (const std::string& entry : entries) rows_.push_back(PromptRowText(entry));
  checked_.assign(rows_.size(), true);
}

void DownloadPromptList::Invert() {
  for (std::size_t i = 0; i < checked_.size(); ++i) checked_[i] = !checked_[i];
}

void DownloadPromptList::CheckAll() { checked_.assign(checked_.size(), true); }

void DownloadPromptList::UnCheckAll() { checked_.assign(checked_.size(), false); }

std::string DownloadPromptList::CountText() const {
  // This counts every row, checked or not.
  return std::to_string(rows_.size()) + " files available for download.";
}

void DownloadPromptList::ApplyTo(std::vector<std::string>& entries) const {
  // Going from the last row down means an erase never shifts the entries still to be tested; rows
  // past the end of `entries` are skipped.
  for (std::size_t row = checked_.size(); row-- > 0;) {
    if (!checked_[row] && row < entries.size()) {
      entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(row));
    }
  }
}

}  // namespace scan
