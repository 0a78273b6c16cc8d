/*
 * Turns a kept queue into checked lines of text and back again. QueueFileText writes a version
 * line, a Running line, one escaped entry line per entry and an End line that holds the count;
 * each line after the first gets a TAB and the CRC-32 of its content in hex from
 * AppendCheckedLine. ReadQueueFile gives the text to a fresh TReader, which splits it on LF,
 * accepts only a known first line, and checks each later line's CRC before it parses any fields.
 * Damage keeps only the first problem, and later lines that pass their own check still add
 * entries. Escaping, and a single spelling for each number and check, let the reader accept only
 * the bytes the writer would make.
 */
#include "session/QueueFile.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <system_error>

#include "download/ResumeRules.h"

namespace session {

namespace {

// The trailing space puts the version number straight after the word, as in "VelmoraQueue 3".
constexpr std::string_view kMagic = "VelmoraQueue ";
constexpr std::string_view kRunningWord = "Running";
constexpr std::string_view kEndWord = "End";
// The reader picks an entry line's layout by its field count alone; these three counts are the
// only ones it accepts.
constexpr std::size_t kEntryFieldsV1 = 7;  // origin, five texts, total length
constexpr std::size_t kEntryFieldsV2 = 8;  // and the parts
constexpr std::size_t kEntryFieldsV3 = 11;  // and referer, browser session, variant

// Builds the reflected CRC-32 table at compile time; entry i is byte i run through eight
// shift-and-xor rounds.
constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

struct TOriginWord {
  base::TEntryOrigin origin;
  std::string_view word;
};

constexpr TOriginWord kOriginWords[] = {
    {base::TEntryOrigin::PageLink, "PageLink"},
    {base::TEntryOrigin::PageTraffic, "PageTraffic"},
    {base::TEntryOrigin::YouTubePage, "YouTubePage"},
    {base::TEntryOrigin::Direct, "Direct"},
};

// An origin value missing from the table falls back to the first word, so the writer always emits
// a word that OriginOf accepts.
std::string_view OriginWord(base::TEntryOrigin origin) {
  for (const TOriginWord& known : kOriginWords)
    if (known.origin == origin) return known.word;
  return kOriginWords[0].word;
}

// Only an exact, case-sensitive match counts; "pagelink" gives nullopt.
std::optional<base::TEntryOrigin> OriginOf(std::string_view word) {
  for (const TOriginWord& known : kOriginWords)
    if (known.word == word) return known.origin;
  return std::nullopt;
}

// Only these five bytes are escaped and all others are copied raw, so no TAB can split a field and
// no LF can end a line early.
void AppendEscaped(std::string& out, std::string_view field) {
  for (const char c : field) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
}

// Undoes AppendEscaped; a lone trailing backslash or any letter other than the five known ones
// gives nullopt, while backslash-t becomes a TAB.
std::optional<std::string> Unescaped(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      text += field[i];
      continue;
    }
    if (++i == field.size()) return std::nullopt;
    switch (field[i]) {
      case '\\': text += '\\'; break;
      case 't': text += '\t'; break;
      case 'r': text += '\r'; break;
      case 'n': text += '\n'; break;
      case '0': text += '\0'; break;
      default: return std::nullopt;
    }
  }
  return text;
}

// One spelling per number ("7", never "07" or "+7"), so that the text the
// check covers is the text the writer makes.
std::optional<std::int64_t> NumberOf(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars refuses a leading '+', and the to_string comparison refuses "07" or "-0". For "07"
  // it parses 7 to the end, but "7" differs from "07", so the result is nullopt.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end || std::to_string(value) != text) return std::nullopt;
  return value;
}

// Exactly eight lower-case hex digits are accepted, most significant first; "0000001f" gives 31,
// and "0000001F" is refused.
std::optional<std::uint32_t> CheckOf(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return std::nullopt;
    value = (value << 4) | static_cast<std::uint32_t>(digit);
  }
  return value;
}

// The content must hold no raw LF, which escaping ensures for texts. The check is written as eight
// digits from the top nibble (shift 28) down to shift 0.
void AppendCheckedLine(std::string& out, std::string_view content) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::uint32_t crc = QueueLineCrc(content);
  out += content;
  out += '\t';
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(crc >> shift) & 0xFu];
  out += '\n';
}

// Splits on every TAB and always returns at least one field: "" gives one empty field, and
// "a\t\tb" gives "a", "", "b". That is why fields[0] can be read unchecked.
std::vector<std::string_view> Fields(std::string_view content) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = content.find('\t', start);
    fields.push_back(content.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

// Works on one text per object, because Read moves result_ out.
class TReader {
 public:
  TQueueFileRead Read(std::string_view text) {
    if (text.empty()) {
      Damage(1, "the file is empty");
      return std::move(result_);
    }
    std::size_t lineNumber = 1;
    std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      Damage(1, "the file ends inside its first line");
      return std::move(result_);
    }
    if (!ReadFirstLine(text.substr(0, end))) return std::move(result_);
    std::size_t start = end + 1;
    bool ended = false;
    while (start < text.size()) {
      ++lineNumber;
      end = text.find('\n', start);
      if (end == std::string_view::npos) {
        Damage(lineNumber, "the file ends inside this line");
        break;
      }
      const std::string_view line = text.substr(start, end - start);
      start = end + 1;
      // A line is cut off before this test, so any whole line after End is damage. A trailing
      // fragment without LF is reported as a cut line instead.
      if (ended) {
        Damage(lineNumber, "text follows the End line");
        break;
      }
      ended = ReadLine(line, lineNumber);
    }
    if (!ended) Damage(lineNumber + 1, "the End line is missing");
    return std::move(result_);
  }

 private:
  // The first damage wins; later calls change nothing.
  void Damage(std::size_t line, std::string problem) {
    if (result_.Damaged) return;
    result_.Damaged = true;
    result_.DamagedLine = line;
    result_.Problem = std::move(problem);
  }

  // Accepts versions 3, 1 and 2 exactly. "VelmoraQueue 4" is reported as an unknown version, while
  // "VelmoraQueue 04" fails NumberOf and is reported as a wrong first line.
  bool ReadFirstLine(std::string_view line) {
    const std::string expected = std::string(kMagic) + std::to_string(kQueueFileVersion);
    if (line == expected) return true;
    for (const int older : {kQueueFileVersionWithoutParts, kQueueFileVersionWithoutSession})
      if (line == std::string(kMagic) + std::to_string(older)) return true;
    const std::optional<std::int64_t> version =
        line.substr(0, kMagic.size()) == kMagic ? NumberOf(line.substr(kMagic.size())) : std::nullopt;
    if (version && *version > 0)
      Damage(1, "version " + std::to_string(*version) + " of the format is not known");
    else
      Damage(1, "the first line is not \"" + expected + "\"");
    return false;
  }

  // One line after the first; true when it was a whole End line.
  bool ReadLine(std::string_view line, std::size_t number) {
    // The last TAB is used because the content itself is TAB-separated.
    const std::size_t tab = line.rfind('\t');
    if (tab == std::string_view::npos) {
      Damage(number, "the line has no check");
      return false;
    }
    const std::string_view content = line.substr(0, tab);
    const std::optional<std::uint32_t> check = CheckOf(line.substr(tab + 1));
    if (!check) {
      Damage(number, "the line's check is not eight hexadecimal digits");
      return false;
    }
    // The CRC is compared before anything is parsed, so bytes that fail their check never reach
    // the fields.
    if (*check != QueueLineCrc(content)) {
      Damage(number, "the line fails its check");
      return false;
    }
    // The writer escapes these; raw, they would give a second spelling of
    // the same entry.
    if (content.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) {
      Damage(number, "the line holds a raw CR or NUL");
      return false;
    }
    const std::vector<std::string_view> fields = Fields(content);
    const std::string_view kind = fields[0];
    if (number == 2 && kind != kRunningWord) Damage(number, "the Running line is missing");
    if (kind == kRunningWord) {
      if (number != 2)
        Damage(number, "a Running line belongs on line 2 only");
      else if (fields.size() != 2 || (fields[1] != "0" && fields[1] != "1"))
        Damage(number, "the Running line is not \"Running\" and 0 or 1");
      else {
        result_.Queue.Running = fields[1] == "1";
        result_.HasRunState = true;
      }
      // A Running line, whole or not, never ends the file.
      return false;
    }
    if (kind == kEndWord) {
      const std::optional<std::int64_t> count = fields.size() == 2 ? NumberOf(fields[1]) : std::nullopt;
      if (!count || *count < 0) {
        Damage(number, "the End line is not \"End\" and a count");
      } else if (static_cast<std::uint64_t>(*count) != result_.Queue.Entries.size()) {
        Damage(number, "the End line counts " + std::to_string(*count) + " entries, " +
                           std::to_string(result_.Queue.Entries.size()) + " were read");
      }
      // End stops the reading even when its count is wrong, so any line after it is damage.
      return true;
    }
    const std::optional<base::TEntryOrigin> origin = OriginOf(kind);
    if (!origin) {
      Damage(number, "the line is no entry, Running or End line");
      return false;
    }
    // Each line vouches for itself, its layout included: a line of any
    // known version reads whatever the first line says, so one changed
    // digit there costs nothing.
    if (fields.size() != kEntryFieldsV1 && fields.size() != kEntryFieldsV2 && fields.size() != kEntryFieldsV3) {
      // The message always names the version 3 count, whichever layout was meant.
      Damage(number, "the entry line has " + std::to_string(fields.size()) + " fields instead of " +
                         std::to_string(kEntryFieldsV3));
      return false;
    }
    // The five texts are fields 1 to 5, in the order they are written.
    std::optional<std::string> texts[5];
    for (std::size_t i = 0; i < 5; ++i) {
      texts[i] = Unescaped(fields[1 + i]);
      if (!texts[i]) {
        Damage(number, "the entry line holds an unknown escape");
        return false;
      }
    }
    // Any int64 in its one spelling is accepted, negative values included.
    const std::optional<std::int64_t> length = NumberOf(fields[6]);
    if (!length) {
      Damage(number, "the entry's total length is no number");
      return false;
    }
    base::TQueueEntry entry;
    entry.Origin = *origin;
    entry.Name = std::move(*texts[0]);
    entry.Address = std::move(*texts[1]);
    entry.Resume.TempPath = std::move(*texts[2]);
    entry.Resume.EntityTag = std::move(*texts[3]);
    entry.Resume.LastModified = std::move(*texts[4]);
    entry.Resume.TotalLength = *length;
    // Version 3 fields: 8 is the referer, 9 the browser session flag, 10 the stream variant.
    if (fields.size() >= kEntryFieldsV3) {
      std::optional<std::string> referer = Unescaped(fields[8]);
      std::optional<std::string> variant = Unescaped(fields[10]);
      if (!referer || !variant) {
        Damage(number, "the entry line holds an unknown escape");
        return false;
      }
      if (fields[9] != "0" && fields[9] != "1") {
        Damage(number, "the entry's browser session is not 0 or 1");
        return false;
      }
      entry.Referer = std::move(*referer);
      entry.BrowserSession = fields[9] == "1";
      entry.StreamVariant = std::move(*variant);
    }
    // Field 7 holds the parts; version 1 lines leave Parts at its default.
    if (fields.size() >= kEntryFieldsV2) {
      auto parts = download::ReadPartsText(fields[7]);
      if (!parts) {
        // The entry stays, with nothing that would continue its file.
        Damage(number, "the entry's parts are not readable");
        // This clears the temp path, entity tag, date and length as well, but the referer and
        // session fields stay.
        entry.Resume = {};
      } else {
        entry.Resume.Parts = std::move(*parts);
      }
    }
    // An entry is added only after all of its fields are read; each earlier return drops it.
    result_.Queue.Entries.push_back(std::move(entry));
    return false;
  }

  TQueueFileRead result_;
};

}  // namespace

// Standard CRC-32 with an all-ones start and final xor; the empty string gives 0.
std::uint32_t QueueLineCrc(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) crc = kCrcTable[(crc ^ static_cast<unsigned char>(c)) & 0xFFu] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

std::string QueueFileText(const TKeptQueue& queue) {
  // Version 2 while no entry needs more, so that an earlier program can
  // still take the queue back.
  const bool session = std::any_of(queue.Entries.begin(), queue.Entries.end(), [](const base::TQueueEntry& e) {
    return !e.Referer.empty() || e.BrowserSession || !e.StreamVariant.empty();
  });
  const int version = session ? kQueueFileVersion : kQueueFileVersionWithoutSession;
  std::string out = std::string(kMagic) + std::to_string(version) + "\n";
  std::string content = std::string(kRunningWord) + (queue.Running ? "\t1" : "\t0");
  AppendCheckedLine(out, content);
  for (const base::TQueueEntry& entry : queue.Entries) {
    // The same buffer is reused; assign clears what the previous line left.
    content.assign(OriginWord(entry.Origin));
    for (const std::string* text : {&entry.Name, &entry.Address, &entry.Resume.TempPath, &entry.Resume.EntityTag,
                                    &entry.Resume.LastModified}) {
      content += '\t';
      AppendEscaped(content, *text);
    }
    content += '\t';
    content += std::to_string(entry.Resume.TotalLength);
    content += '\t';
    // The parts text is appended as PartsText gives it, without escaping.
    content += download::PartsText(entry.Resume.Parts);
    if (session) {
      content += '\t';
      AppendEscaped(content, entry.Referer);
      // Writes TAB, the flag and TAB, so the variant lands in field 10.
      content += entry.BrowserSession ? "\t1\t" : "\t0\t";
      AppendEscaped(content, entry.StreamVariant);
    }
    AppendCheckedLine(out, content);
  }
  content.assign(kEndWord);
  content += '\t';
  // The count of entries written matches the reader's End check when nothing was dropped.
  content += std::to_string(queue.Entries.size());
  AppendCheckedLine(out, content);
  return out;
}

// A fresh reader for each call, so no damage state carries over.
TQueueFileRead ReadQueueFile(std::string_view text) { return TReader().Read(text); }

}  // namespace session
