// The media viewer's playlist: entries (a path as given, and a checked flag)
// in their order, the same path possibly more than once, and its .m3u file.
//
// The file is plain text, one entry per line. Saving writes every entry's
// text followed by CR LF, nothing else. Loading makes every line one
// unchecked entry exactly as it stands, the empty line included; lines end
// in CR LF, LF or CR, and a final line end adds no entry. A file that cannot
// be read or written raises TPlaylistFileError with a text for the user.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

struct TPlaylistEntry {
  std::string text;
  bool checked = false;
};

class TPlaylistFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TPlaylist {
 public:
  int Count() const { return static_cast<int>(entries_.size()); }
  const TPlaylistEntry& Entry(int index) const { return entries_.at(static_cast<std::size_t>(index)); }
  const std::vector<TPlaylistEntry>& Entries() const { return entries_; }
  // Counts every change of the entries or of their marks, so that a waiter
  // can tell that the list changed.
  std::uint64_t Version() const { return version_; }

  void Add(std::string text, bool checked);
  // Out-of-range indexes change nothing.
  void Remove(int index);
  void SetChecked(int index, bool checked);
  // Moves the entry at `from` so that it ends up at `to` (clamped to the
  // list).
  void Move(int from, int to);
  void Clear();
  void DeleteChecked();
  void CheckAll();
  void UncheckAll();
  void InvertChecked();

  // The file's text, and the list made from one (cleared first).
  std::string SaveText() const;
  void LoadText(std::string_view text);

 private:
  std::vector<TPlaylistEntry> entries_;
  std::uint64_t version_ = 0;
};

// The lines of a playlist text as described above.
std::vector<std::string> SplitPlaylistLines(std::string_view text);

// Replaces `list` with the file's entries; on a read failure the list stays as
// it was and TPlaylistFileError is raised.
void LoadPlaylistFile(const std::string& path, TPlaylist& list);
// Replaces the file at `path` in one step; raises TPlaylistFileError.
void SavePlaylistFile(const std::string& path, const TPlaylist& list);

}  // namespace viewer
