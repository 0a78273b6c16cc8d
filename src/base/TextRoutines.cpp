/*
 * Byte-string helpers for addresses, file names, hex codes, comma lists, letter case and lines,
 * none of them keeping state. The case-blind ones all rest on LowerChar through SameText, so
 * StartsText and ContainsText ignore the case of ASCII letters only. Positions taken or returned
 * are 1-based, and 0 means not found.
 */
#include "base/TextRoutines.h"

namespace base {

namespace {

// The byte is read as unsigned, so bytes from 128 up are kept by Trim, while the blank and every
// control byte go.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::string UrlFileName(std::string_view address) {
  std::size_t slash = address.rfind('/');
  if (slash == std::string_view::npos) return std::string(address);
  return std::string(address.substr(slash + 1));
}

std::string AddressWithoutUserInfo(std::string_view address) {
  std::size_t start = 0;
  const std::size_t scheme = address.find("://");
  if (scheme != std::string_view::npos && scheme > 0 &&
      address.substr(0, scheme).find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") ==
          std::string_view::npos) {
    start = scheme + 3;
  } else if (!address.empty() && address.front() == '/') {
    // A text beginning with "/" and having no scheme has no host part, so it comes back unchanged.
    return std::string(address);
  }
  std::size_t end = address.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = address.size();
  const std::size_t at = address.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(address);
  std::string out(address.substr(0, start));
  out.append(address.substr(start + at + 1));
  return out;
}

std::string SanitizeFileName(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    switch (c) {
      case '"': case '*': case ',': case '/': case ':':
      case '<': case '>': case '?': case '\\': case '|':
        c = '_';
        break;
      default:
        break;
    }
  }
  return out;
}

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      std::string_view code = text.substr(i + 1, 2);
      // Both characters after "%" are skipped even when they are not hex, since i moves past them
      // in any case.
      out.push_back(static_cast<char>(HexToInt(code) & 0xFF));
      i += 2;
    } else if (c == '+') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::uint64_t HexToInt(std::string_view text) {
  // Example: "1Fh" loses its "h" and gives 31, while "h" alone becomes empty and gives 0.
  if (!text.empty() && (text.back() == 'H' || text.back() == 'h')) text.remove_suffix(1);
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = HexDigitValue(c);
    if (digit < 0) return 0;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

std::size_t CharPosFrom(std::string_view text, char c, std::ptrdiff_t start) {
  // Example: CharPosFrom("abcb", 'b', 3) searches from index 2 and returns 4, the 1-based place of
  // the second "b"; a start past the end returns 0 at once.
  if (start < 1) start = 1;
  if (static_cast<std::size_t>(start) > text.size()) return 0;
  std::size_t at = text.find(c, static_cast<std::size_t>(start - 1));
  return at == std::string_view::npos ? 0 : at + 1;
}

std::size_t PosFrom(std::string_view sub, std::string_view text, std::ptrdiff_t start) {
  if (sub.empty()) return 0;
  if (start < 1) start = 1;
  if (static_cast<std::size_t>(start) > text.size()) return 0;
  std::size_t at = text.find(sub, static_cast<std::size_t>(start - 1));
  return at == std::string_view::npos ? 0 : at + 1;
}

void SplitCommaList(std::string_view text, std::vector<std::string>& list) {
  // The blank test trims, so a text of blanks only also leaves the list untouched, and any other
  // text clears it first. Example: "A, b," gives "a", " b" and "".
  if (Trim(text).empty()) return;
  list.clear();
  std::size_t from = 0;
  while (true) {
    std::size_t comma = text.find(',', from);
    std::string_view piece = text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
    list.push_back(LowerCase(piece));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
}

std::string JoinCommaList(const std::vector<std::string>& list) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    out += list[i];
  }
  return out;
}

std::string LowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerChar(c);
  return out;
}

bool SameText(std::string_view a, std::string_view b) {
  // Texts of different lengths can never match letter by letter, so they fail before any
  // comparison.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

bool ContainsText(std::string_view haystack, std::string_view needle) {
  // An empty needle counts as not found, unlike with std::string_view::find.
  if (needle.empty()) return false;
  if (needle.size() > haystack.size()) return false;
  // Each start is tried in turn, so the cost grows with the product of both lengths.
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (SameText(haystack.substr(i, needle.size()), needle)) return true;
  return false;
}

bool StartsText(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}

std::string UpperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string Trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && IsTrimmed(text[b])) ++b;
  while (e > b && IsTrimmed(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::size_t stop = end;
    // Only a CR right before the LF is dropped, and a lone CR stays in its line. Example:
    // "a\r\n\nb" gives "a", "" and "b".
    if (stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text.substr(start, stop - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace base
