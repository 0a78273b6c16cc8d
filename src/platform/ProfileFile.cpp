/*
 * Keeps a profile file as a list of lines, each holding its raw text and, for section and key
 * lines, the parsed name and value. Parse builds the list from text, FindSection and FindKey
 * locate lines by index, the readers go through those two, and WriteString edits or inserts lines
 * in memory. Text joins the raw lines back together, and Save passes that text to
 * ReplaceFileContents. Save refuses to write when the initial read failed or when a write was
 * refused earlier, so a failure recorded in either field blocks every later save.
 */
#include "platform/ProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "base/TextRoutines.h"
#include "platform/FileSystem.h"

namespace platform {

namespace {

// The UTF-8 byte-order mark. Parse drops it, and Text writes it back only in front of a first line
// that itself starts with it.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// The size check keeps a lone quote from counting as both opener and closer: `"a"` qualifies,
// while `"` and `"a'` do not.
bool EnclosedInQuotes(std::string_view s) { return s.size() >= 2 && IsQuote(s.front()) && s.front() == s.back(); }

// The value a reader gets from the text after "=".
std::string ValueAsRead(std::string_view stored) {
  std::string_view v = TrimBlanks(stored);
  // Only one pair is removed, so a stored `""x""` reads as `"x"`.
  if (EnclosedInQuotes(v)) v = v.substr(1, v.size() - 2);
  return std::string(v);
}

// The text after "=" that reads back as `value`.
std::string StoredValue(std::string_view value) {
  // For example, ` a` is stored as `" a"`, which reads back as ` a`, and `"x"` is stored as
  // `""x""`, which reads back as `"x"`. An empty value is stored as nothing.
  const bool needsQuotes =
      !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) || EnclosedInQuotes(value));
  if (!needsQuotes) return std::string(value);
  std::string s;
  s.reserve(value.size() + 2);
  s += '"';
  s += value;
  s += '"';
  return s;
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

std::string SystemError(const std::string& what, int err) { return what + ": " + std::strerror(err); }

// Reads a whole file; ENOENT is not an error.
bool ReadWholeFile(const std::string& path, std::string& text, std::string& error) {
  // A missing file returns true with empty text, so it parses as an empty profile with no read
  // error.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) error = SystemError(path, errno);
    // The result is true only for ENOENT; every other failure has already set `error`.
    return errno == ENOENT;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = SystemError(path, errno);
    ::close(fd);
    return false;
  }
  // Folders, devices and pipes are refused rather than read.
  if (!S_ISREG(st.st_mode)) {
    error = path + ": not a regular file";
    ::close(fd);
    return false;
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = SystemError(path, errno);
      ::close(fd);
      text.clear();
      return false;
    }
    if (n == 0) break;
    // The limit is checked before appending, so `text` never grows beyond kMaxFileSize; on failure
    // it is cleared.
    if (text.size() + static_cast<std::size_t>(n) > ProfileFile::kMaxFileSize) {
      error = path + ": file too large";
      ::close(fd);
      text.clear();
      return false;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

ProfileFile::ProfileFile(std::string path) : path_(std::move(path)) {
  std::string text;
  // On a failed read, nothing is parsed: lines_ stays empty and readError_ holds the reason, which
  // Save later reports.
  if (ReadWholeFile(path_, text, readError_)) Parse(text);
}

ProfileFile ProfileFile::FromText(std::string path, std::string_view text) {
  ProfileFile f;
  f.path_ = std::move(path);
  f.Parse(text);
  return f;
}

void ProfileFile::Parse(std::string_view text) {
  lines_.clear();
  bool inSection = false;
  // Editors that save UTF-8 with a byte-order mark would otherwise hide the
  // first section header behind it. Written back, the file has none.
  if (text.substr(0, 3) == kByteOrderMark) text.remove_prefix(3);
  // A final line without a newline still becomes a line, and a trailing newline adds no empty
  // line: "a\nb" and "a\nb\n" both give two lines.
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    // All of them: a line kept with a CR at its end would read differently
    // once written back with its newline.
    while (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    Line line;
    line.raw = std::string(raw);
    std::string_view t = TrimBlanks(raw);
    // The name runs from "[" to the first "]", or to the line's end when there is none, and is
    // then trimmed: "[ Net ]x" gives "Net".
    if (!t.empty() && t.front() == '[') {
      std::string_view name = t.substr(1);
      std::size_t close = name.find(']');
      if (close != std::string_view::npos) name = name.substr(0, close);
      line.kind = LineKind::Section;
      line.name = std::string(TrimBlanks(name));
      inSection = true;
    } else if (inSection && !t.empty() && t.front() != ';') {
      std::size_t eq = t.find('=');
      if (eq != std::string_view::npos) {
        std::string_view key = TrimBlanks(t.substr(0, eq));
        if (!key.empty()) {
          line.kind = LineKind::Key;
          line.name = std::string(key);
          line.value = ValueAsRead(t.substr(eq + 1));
        }
      }
    }
    // Every line is kept, including Other ones, so Text reproduces the lines it does not
    // understand.
    lines_.push_back(std::move(line));
  }
}

// The scan returns the first match, so a later section with the same name is never read or
// written.
long ProfileFile::FindSection(std::string_view section) const {
  section = TrimBlanks(section);
  for (std::size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == LineKind::Section && base::SameText(lines_[i].name, section)) return static_cast<long>(i);
  return -1;
}

long ProfileFile::FindKey(long sectionLine, std::string_view key) const {
  key = TrimBlanks(key);
  // The scan stops at the next section header, so keys under a repeated section header are not
  // seen.
  for (std::size_t i = static_cast<std::size_t>(sectionLine) + 1; i < lines_.size(); ++i) {
    if (lines_[i].kind == LineKind::Section) break;
    if (lines_[i].kind == LineKind::Key && base::SameText(lines_[i].name, key)) return static_cast<long>(i);
  }
  return -1;
}

std::string ProfileFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  long s = FindSection(section);
  long k = s < 0 ? -1 : FindKey(s, key);
  // The defaults are asked only when this file lacks the key. They answer through their own
  // lookup, which includes their own defaults.
  if (k < 0) return defaults_ ? defaults_->ReadString(section, key, def) : std::string(def);
  return lines_[static_cast<std::size_t>(k)].value;
}

long long ProfileFile::ReadInteger(std::string_view section, std::string_view key, long long def) const {
  long s = FindSection(section);
  long k = s < 0 ? -1 : FindKey(s, key);
  if (k < 0) return defaults_ ? defaults_->ReadInteger(section, key, def) : def;
  // from_chars rejects a leading "+", so one is dropped here. "+42" gives 42, while "+-5" gives
  // `def` instead of passing as -5.
  std::string_view v = TrimBlanks(lines_[static_cast<std::size_t>(k)].value);
  if (!v.empty() && v.front() == '+') {
    v.remove_prefix(1);
    if (!v.empty() && v.front() == '-') return def;
  }
  if (v.empty()) return def;
  long long result = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), result, 10);
  // Trailing text (" 7x") and values out of range (result_out_of_range) both give `def`.
  if (ec != std::errc() || end != v.data() + v.size()) return def;
  return result;
}

bool ProfileFile::HasKey(std::string_view section, std::string_view key) const {
  long s = FindSection(section);
  return s >= 0 && FindKey(s, key) >= 0;
}

bool ProfileFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  section = TrimBlanks(section);
  key = TrimBlanks(key);
  // These are the texts that would not parse back to the same section and key: a "]" would end the
  // header early, an "=" would split the key, and a leading "[" or ";" would make the line a
  // header or a comment.
  const bool storable = !HasLineBreak(section) && section.find(']') == std::string_view::npos &&
                        !HasLineBreak(key) && !key.empty() && key.find('=') == std::string_view::npos &&
                        key.front() != '[' && key.front() != ';' && !HasLineBreak(value);
  if (!storable) {
    // Only the first refusal is kept; Save reports it for as long as this object lives.
    if (refusedWrite_.empty())
      refusedWrite_ = "key \"" + std::string(key) + "\" of section \"" + std::string(section) +
                      "\" cannot be stored in a profile file";
    return false;
  }

  long s = FindSection(section);
  if (s < 0) {
    // A blank line separates the new section from earlier text, unless the file is empty or
    // already ends with a blank line.
    if (!lines_.empty() && !TrimBlanks(lines_.back().raw).empty()) lines_.push_back(Line{});
    Line header;
    header.kind = LineKind::Section;
    header.name = std::string(section);
    header.raw = "[" + header.name + "]";
    lines_.push_back(std::move(header));
    s = static_cast<long>(lines_.size()) - 1;
  }

  long k = FindKey(s, key);
  if (k >= 0) {
    Line& line = lines_[static_cast<std::size_t>(k)];
    line.value = std::string(value);
    // The key keeps its stored spelling, but the raw line is rebuilt, so blanks around "=" in the
    // old line are lost.
    line.raw = line.name + "=" + StoredValue(value);
    return true;
  }

  // After the section's last key (or its header), before trailing blanks and
  // comments that separate it from the next section.
  std::size_t insertAt = static_cast<std::size_t>(s) + 1;
  // Example: with the header at index 5, key lines at 6 and 8, a comment at 7, a blank line at 9
  // and the next header at 10, insertAt becomes 9.
  for (std::size_t i = insertAt; i < lines_.size() && lines_[i].kind != LineKind::Section; ++i)
    if (lines_[i].kind == LineKind::Key) insertAt = i + 1;
  Line line;
  line.kind = LineKind::Key;
  line.name = std::string(key);
  line.value = std::string(value);
  line.raw = line.name + "=" + StoredValue(value);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(line));
  return true;
}

std::string ProfileFile::Text() const {
  std::string text;
  // A first line that itself begins with the mark keeps it: one more mark in
  // front, which reading drops again.
  if (!lines_.empty() && std::string_view(lines_.front().raw).substr(0, 3) == kByteOrderMark) text = kByteOrderMark;
  // Every line, the last included, ends with "\n".
  for (const Line& line : lines_) {
    text += line.raw;
    text += '\n';
  }
  return text;
}

bool ProfileFile::Save(std::string* error, unsigned mode) const {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return false;
  };
  // A file that could not be read is never replaced by this object's partial view of it.
  if (!readError_.empty()) return fail(readError_ + " (the file was not replaced)");
  if (!refusedWrite_.empty()) return fail(path_ + ": " + refusedWrite_);
  if (path_.empty()) return fail("no file name");

  // Replace the file a link points to, not the link.
  std::string target = path_;
  struct stat st {};
  // stat follows links, and realpath yields the link's target so that the target is what gets
  // replaced. If realpath fails, the link's own path is used.
  bool exists = ::stat(path_.c_str(), &st) == 0;
  if (exists) {
    if (char* real = ::realpath(path_.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
    if (!S_ISREG(st.st_mode)) return fail(path_ + ": not a regular file");
    // A read-only profile stays unwritten, as the system's writer would leave it.
    if (::access(target.c_str(), W_OK) != 0) return fail(SystemError(path_, errno));
  } else if (errno != ENOENT) {
    return fail(SystemError(path_, errno));
  }
  // Example: an existing 0664 file saved with mode 0644 gets 0644, and an existing 0600 file stays
  // 0600. A new file gets `mode` as given.
  const mode_t bits = exists ? static_cast<mode_t>(st.st_mode & 07777 & mode) : static_cast<mode_t>(mode & 07777);

  std::string why;
  if (!ReplaceFileContents(target, Text(), bits, &why)) return fail(path_ + ": " + why);
  return true;
}

}  // namespace platform
