// The media viewer's playlist: entries (a path as given, a checked flag and
// the title line the file gave it) in their order, the same path possibly
// more than once, and its .m3u file.
//
// Reading: lines end in CR LF, LF or CR; a UTF-8 byte-order mark before the
// first line is dropped; blank lines and lines beginning with "#" are not
// entries. "#EXTINF:<seconds>,<title>" gives the next entry its title;
// "#VELMORA-CHECKED:0" (or ":1") sets the next entry's check mark, which is
// on otherwise; "#VELMORA-LOOP:1" (or ":0") is the loop setting kept with
// the list. Every other line is one entry, exactly as it stands.
//
// Writing: "#EXTM3U", then for every entry its "#EXTINF" line when it has
// one, optionally its check-mark line, and its path; each line ends in
// CR LF. The check marks and the loop setting are written only for the
// viewer's own kept list. A file that cannot be read or written raises
// TPlaylistFileError with a text for the user.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

struct TPlaylistEntry {
  std::string text;
  bool checked = false;
  // What followed "#EXTINF:" (the length, any attributes and the title), as
  // it stood; empty: the entry had no such line.
  std::string info = {};

  // The title of the "#EXTINF" line, blanks trimmed; "" when there is none.
  std::string Title() const;
};

// What the list shows for an entry: its title, else the file's name (the
// text after the last "/"), else the whole text.
std::string DisplayName(const TPlaylistEntry& entry);

class TPlaylistFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TPlaylistSaveOptions {
  // The check marks and the loop setting go into the file (the viewer's own
  // kept list).
  bool marks = false;
  bool loop = false;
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
  // Replaces every entry at once.
  void Assign(std::vector<TPlaylistEntry> entries);

  // The file's text, and the list made from one (replaced); LoadText
  // answers the loop setting the text holds, if any.
  std::string SaveText(const TPlaylistSaveOptions& options = {}) const;
  std::optional<bool> LoadText(std::string_view text);

 private:
  std::vector<TPlaylistEntry> entries_;
  std::uint64_t version_ = 0;
};

// Reads a playlist text handed over in pieces of any size (a CR LF pair or
// the byte-order mark may be split between them), as described above.
class TPlaylistReader {
 public:
  void Feed(std::string_view bytes);
  // The last line needs no line end.
  void Finish();

  std::vector<TPlaylistEntry>& Entries() { return entries_; }
  std::optional<bool> Loop() const { return loop_; }

 private:
  void Line(std::string_view line);

  std::vector<TPlaylistEntry> entries_;
  std::optional<bool> loop_;
  std::string pending_;  // an unfinished line
  bool firstLine_ = true;
  bool afterCr_ = false;  // the last piece ended in CR: an LF next is its pair
  // For the next entry.
  std::string info_;
  bool checked_ = true;
};

// The lines of a text as they stand (CR LF, LF or CR ends a line; a final
// line end adds no empty line).
std::vector<std::string> SplitPlaylistLines(std::string_view text);

// Replaces `list` with the file's entries. The file is read in slices, and
// `between` (when given) runs after each: it keeps the caller's loop going
// and answers false to give the load up, which leaves the list as it was and
// returns false. On a read failure the list stays as it was and
// TPlaylistFileError is raised. `loop` receives the file's loop setting.
bool LoadPlaylistFile(const std::string& path, TPlaylist& list, const std::function<bool()>& between = {},
                      std::optional<bool>* loop = nullptr);
// Replaces the file at `path` in one step; raises TPlaylistFileError.
void SavePlaylistFile(const std::string& path, const TPlaylist& list, const TPlaylistSaveOptions& options = {});

}  // namespace viewer
