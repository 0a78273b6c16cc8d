/*
 * Turns a stream's progress record into text lines and back, and loads or saves it as a file
 * beside the temporary download. Writing gives the fixed first line, then one "name value" line
 * each for playlist, media, segment count, next sequence and byte count. Reading accepts only
 * exactly that shape, in that order, and rejects the whole journal otherwise.
 */
#include "download/StreamJournal.h"

#include <charconv>
#include <vector>

#include "platform/FileSystem.h"

namespace download {

namespace {

constexpr std::string_view kFirstLine = "velmora stream journal 1";

// Accepts only text that is entirely one number of T's type: empty text, trailing characters or an
// out-of-range value all fail.
template <typename T>
bool ReadNumber(std::string_view text, T& out) {
  if (text.empty()) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::string StreamJournalPath(const std::string& tempPath) { return tempPath + ".journal"; }

std::string StreamJournalText(const TStreamJournal& journal) {
  // Addresses never hold a line break: the transport refuses control
  // characters in them.
  std::string text(kFirstLine);
  text += "\nplaylist " + journal.Playlist;
  text += "\nmedia " + journal.Media;
  text += "\nsegments " + std::to_string(journal.Segments);
  text += "\nnext-sequence " + std::to_string(journal.NextSequence);
  text += "\nbytes " + std::to_string(journal.Bytes);
  text += "\n";
  return text;
}

// A final newline yields no empty piece, so a saved journal splits into exactly six lines; a
// missing or extra line rejects it.
std::optional<TStreamJournal> ReadStreamJournalText(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (lines.size() != 6 || lines[0] != kFirstLine) return std::nullopt;
  const auto value = [&](std::size_t i, std::string_view name) -> std::optional<std::string_view> {
    const std::string_view line = lines[i];
    // The line must be longer than the name and have a space right after it, so "bytes" alone or
    // "bytesX" is refused.
    if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ' ')
      return std::nullopt;
    return line.substr(name.size() + 1);
  };
  TStreamJournal journal;
  const auto playlist = value(1, "playlist");
  const auto media = value(2, "media");
  const auto segments = value(3, "segments");
  const auto next = value(4, "next-sequence");
  const auto bytes = value(5, "bytes");
  if (!playlist || !media || !segments || !next || !bytes) return std::nullopt;
  journal.Playlist = std::string(*playlist);
  journal.Media = std::string(*media);
  // Any unreadable number fails the whole journal, and so does a negative byte count.
  if (!ReadNumber(*segments, journal.Segments) || !ReadNumber(*next, journal.NextSequence) ||
      !ReadNumber(*bytes, journal.Bytes) || journal.Bytes < 0)
    return std::nullopt;
  return journal;
}

std::optional<TStreamJournal> LoadStreamJournal(const std::string& path) {
  std::string text;
  if (platform::ReadFileContents(path, text) != platform::TFileRead::Read) return std::nullopt;
  return ReadStreamJournalText(text);
}

// Writes the whole text with mode 0644; the result and `error` are those of ReplaceFileContents.
bool SaveStreamJournal(const std::string& path, const TStreamJournal& journal, std::string* error) {
  return platform::ReplaceFileContents(path, StreamJournalText(journal), 0644, error);
}

}  // namespace download
