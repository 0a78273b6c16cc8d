/*
 * Edits the playlist, turns its .m3u text into entries and back, and reads and writes that text as
 * a file. Every edit of the entries or their marks raises `version_`, which `Version()` reports,
 * so a waiter comparing it sees any change. `TPlaylistReader` takes pieces of any size, joins them
 * into whole lines in `pending_`, and passes each line to `Line`. `Line` stores "#EXTINF" and
 * check marks until the next entry line uses them. `LoadText` and `LoadPlaylistFile` both feed a
 * reader, call `Finish`, and only then replace the list with `Assign`.
 */
#include "viewer/Playlist.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/FileSystem.h"

namespace viewer {

void TPlaylist::Add(std::string text, bool checked) {
  entries_.push_back({std::move(text), checked});
  ++version_;
}

void TPlaylist::Remove(int index) {
  if (index < 0 || index >= Count()) return;
  entries_.erase(entries_.begin() + index);
  ++version_;
}

void TPlaylist::SetChecked(int index, bool checked) {
  // A mark that already has the asked value returns before the version rises, so a waiter is not
  // woken for nothing.
  if (index < 0 || index >= Count() || entries_[static_cast<std::size_t>(index)].checked == checked) return;
  entries_[static_cast<std::size_t>(index)].checked = checked;
  ++version_;
}

void TPlaylist::Move(int from, int to) {
  if (from < 0 || from >= Count()) return;
  // `to` is clamped, then used as an index into the list without the moved entry. With
  // [a,b,c,d,e], Move(1, 9) makes `to` 4; erasing b leaves [a,c,d,e], and inserting at 4 gives
  // [a,c,d,e,b].
  if (to < 0) to = 0;
  if (to >= Count()) to = Count() - 1;
  if (from == to) return;
  TPlaylistEntry entry = std::move(entries_[static_cast<std::size_t>(from)]);
  entries_.erase(entries_.begin() + from);
  entries_.insert(entries_.begin() + to, std::move(entry));
  ++version_;
}

void TPlaylist::Clear() {
  entries_.clear();
  ++version_;
}

void TPlaylist::DeleteChecked() {
  // Walking from the end means an erase shifts only entries already visited. The version rises
  // even when nothing was checked.
  for (int i = Count() - 1; i >= 0; --i)
    if (entries_[static_cast<std::size_t>(i)].checked) entries_.erase(entries_.begin() + i);
  ++version_;
}

void TPlaylist::CheckAll() {
  for (TPlaylistEntry& entry : entries_) entry.checked = true;
  ++version_;
}

void TPlaylist::UncheckAll() {
  for (TPlaylistEntry& entry : entries_) entry.checked = false;
  ++version_;
}

void TPlaylist::InvertChecked() {
  for (TPlaylistEntry& entry : entries_) entry.checked = !entry.checked;
  ++version_;
}

void TPlaylist::Assign(std::vector<TPlaylistEntry> entries) {
  entries_ = std::move(entries);
  ++version_;
}

namespace {

constexpr std::string_view kHeader = "#EXTM3U";
constexpr std::string_view kInfo = "#EXTINF:";
constexpr std::string_view kChecked = "#VELMORA-CHECKED:";
constexpr std::string_view kLoop = "#VELMORA-LOOP:";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool IsBlank(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t') return false;
  return true;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "1" or "0" after a mark's prefix; anything else says nothing.
std::optional<bool> Flag(std::string_view line, std::string_view prefix) {
  // Blanks around the value are trimmed, so "#VELMORA-LOOP: 1 " counts as on.
  const std::string_view value = TrimBlanks(line.substr(prefix.size()));
  if (value == "1") return true;
  if (value == "0") return false;
  return std::nullopt;
}

}  // namespace

std::string TPlaylistEntry::Title() const {
  // The title follows the first comma that is not inside a quoted attribute
  // value.
  bool quoted = false;
  for (std::size_t i = 0; i < info.size(); ++i) {
    // A quote toggles the state, so `-1 tvg-name="a,b",Clip` gives "Clip" and not `b",Clip`.
    if (info[i] == '"') quoted = !quoted;
    if (info[i] == ',' && !quoted) return std::string(TrimBlanks(std::string_view(info).substr(i + 1)));
  }
  return {};
}

std::string DisplayName(const TPlaylistEntry& entry) {
  std::string title = entry.Title();
  if (!title.empty()) return title;
  const std::size_t slash = entry.text.rfind('/');
  // A text ending in "/" has no name after it and is shown whole.
  if (slash == std::string::npos || slash + 1 == entry.text.size()) return entry.text;
  return entry.text.substr(slash + 1);
}

std::string TPlaylist::SaveText(const TPlaylistSaveOptions& options) const {
  std::string text;
  text += kHeader;
  text += "\r\n";
  if (options.marks) {
    text += kLoop;
    text += options.loop ? "1\r\n" : "0\r\n";
  }
  for (const TPlaylistEntry& entry : entries_) {
    if (!entry.info.empty()) {
      text += kInfo;
      text += entry.info;
      text += "\r\n";
    }
    if (options.marks) {
      text += kChecked;
      text += entry.checked ? "1\r\n" : "0\r\n";
    }
    text += entry.text;
    text += "\r\n";
  }
  return text;
}

std::optional<bool> TPlaylist::LoadText(std::string_view text) {
  TPlaylistReader reader;
  reader.Feed(text);
  reader.Finish();
  // Text with no entry lines leaves the list empty.
  Assign(std::move(reader.Entries()));
  return reader.Loop();
}

void TPlaylistReader::Feed(std::string_view bytes) {
  // The previous piece ended in CR, so an LF at the start of this piece belongs to that line end
  // and is skipped.
  if (afterCr_ && !bytes.empty()) {
    afterCr_ = false;
    if (bytes.front() == '\n') bytes.remove_prefix(1);
  }
  std::size_t from = 0;
  while (from < bytes.size()) {
    const std::size_t end = bytes.find_first_of("\r\n", from);
    if (end == std::string_view::npos) {
      pending_.append(bytes.substr(from));
      return;
    }
    // With nothing pending, the line is passed as a view of the piece. Otherwise the start saved
    // from earlier pieces is completed first.
    if (pending_.empty()) {
      Line(bytes.substr(from, end - from));
    } else {
      pending_.append(bytes.substr(from, end - from));
      Line(pending_);
      pending_.clear();
    }
    from = end + 1;
    // A CR that ends the piece cannot yet be paired, so `afterCr_` holds it for the next `Feed`.
    if (bytes[end] == '\r') {
      if (from == bytes.size()) afterCr_ = true;
      else if (bytes[from] == '\n') ++from;
    }
  }
}

void TPlaylistReader::Finish() {
  // Text after the last line end is still a line and is handled here.
  if (!pending_.empty()) Line(pending_);
  pending_.clear();
  afterCr_ = false;
}

void TPlaylistReader::Line(std::string_view line) {
  if (firstLine_) {
    firstLine_ = false;
    // Only the first line is checked for the mark. A mark split across pieces has already been
    // joined in `pending_` by now.
    if (StartsWith(line, kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
  }
  if (IsBlank(line)) return;
  // A blank line has already returned, so `front()` has a character to read. Any other "#" line is
  // ignored.
  if (line.front() == '#') {
    if (StartsWith(line, kInfo)) {
      info_ = line.substr(kInfo.size());
    } else if (StartsWith(line, kChecked)) {
      if (const std::optional<bool> on = Flag(line, kChecked)) checked_ = *on;
    } else if (StartsWith(line, kLoop)) {
      if (const std::optional<bool> on = Flag(line, kLoop)) loop_ = *on;
    }
    return;
  }
  // The entry takes the marks seen since the previous entry. The check mark then returns to on,
  // and `info_` is cleared, since a moved-from string's contents are unspecified.
  entries_.push_back({std::string(line), checked_, std::move(info_)});
  info_.clear();
  checked_ = true;
}

std::vector<std::string> SplitPlaylistLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find_first_of("\r\n", from);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(from));
      break;
    }
    lines.emplace_back(text.substr(from, end - from));
    // CR LF counts as one line end; a lone CR or LF counts as one too.
    from = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

bool LoadPlaylistFile(const std::string& path, TPlaylist& list, const std::function<bool()>& between,
                      std::optional<bool>* loop) {
  // The list is replaced only once the whole file was read: a file that
  // cannot be read, or a load given up, costs no entry.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TPlaylistFileError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  TPlaylistReader reader;
  std::vector<char> buffer(256 * 1024);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      // A read interrupted by a signal is tried again, and the error text is taken from `errno`
      // before `close` can change it.
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw TPlaylistFileError("Cannot read file \"" + path + "\". " + std::strerror(error));
    }
    reader.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    // When `between` answers false, the file is closed and the function returns false before
    // `Assign`, so the list keeps its entries.
    if (between && !between()) {
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  reader.Finish();
  list.Assign(std::move(reader.Entries()));
  // This is nullopt when the file has no loop line.
  if (loop) *loop = reader.Loop();
  return true;
}

void SavePlaylistFile(const std::string& path, const TPlaylist& list, const TPlaylistSaveOptions& options) {
  std::string error;
  // The text is built in full before the file is replaced. The error text from
  // `ReplaceFileContents` goes into the message for the user.
  if (!platform::ReplaceFileContents(path, list.SaveText(options), 0644, &error))
    throw TPlaylistFileError("Cannot create file \"" + path + "\". " + error);
}

}  // namespace viewer
