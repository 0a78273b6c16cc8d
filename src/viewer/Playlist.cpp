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
  if (index < 0 || index >= Count() || entries_[static_cast<std::size_t>(index)].checked == checked) return;
  entries_[static_cast<std::size_t>(index)].checked = checked;
  ++version_;
}

void TPlaylist::Move(int from, int to) {
  if (from < 0 || from >= Count()) return;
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

std::string TPlaylist::SaveText() const {
  std::string text;
  for (const TPlaylistEntry& entry : entries_) {
    text += entry.text;
    text += "\r\n";
  }
  return text;
}

void TPlaylist::LoadText(std::string_view text) {
  entries_.clear();
  for (std::string& line : SplitPlaylistLines(text)) entries_.push_back({std::move(line), false});
  ++version_;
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
    from = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  return lines;
}

void LoadPlaylistFile(const std::string& path, TPlaylist& list) {
  // The list is replaced only once the whole file was read: a file that
  // cannot be read costs no unsaved entry.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw TPlaylistFileError("Cannot open file \"" + path + "\". " + std::strerror(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      throw TPlaylistFileError("Cannot read file \"" + path + "\". " + std::strerror(error));
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  list.LoadText(content);
}

void SavePlaylistFile(const std::string& path, const TPlaylist& list) {
  std::string error;
  if (!platform::ReplaceFileContents(path, list.SaveText(), 0644, &error))
    throw TPlaylistFileError("Cannot create file \"" + path + "\". " + error);
}

}  // namespace viewer
