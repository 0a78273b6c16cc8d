#include "download/NameDecoding.h"

#include "base/TextRoutines.h"

namespace download {

namespace {

// The byte "%XY" at `at` stands for, or -1 when no two hex digits follow.
int EscapedByte(std::string_view text, std::size_t at) {
  if (at + 2 >= text.size()) return -1;
  const int high = base::HexDigitValue(text[at + 1]);
  const int low = base::HexDigitValue(text[at + 2]);
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
    } else {
      out.push_back(static_cast<char>(0xC0 | (b >> 6)));
      out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

std::string PercentDecoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int byte = text[i] == '%' ? EscapedByte(text, i) : -1;
    if (byte < 0) {
      out.push_back(text[i]);
    } else {
      out.push_back(static_cast<char>(byte));
      i += 2;
    }
  }
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// An RFC 8187 value: charset "'" language "'" percent-encoded bytes. Empty
// for a charset other than UTF-8 and ISO-8859-1, or bytes that are not
// UTF-8 where UTF-8 is said.
std::string ExtendedValue(std::string_view value) {
  const std::size_t first = value.find('\'');
  if (first == std::string_view::npos) return {};
  const std::size_t second = value.find('\'', first + 1);
  if (second == std::string_view::npos) return {};
  const std::string charset = base::LowerCase(value.substr(0, first));
  const std::string bytes = PercentDecoded(value.substr(second + 1));
  if (charset == "utf-8") return IsValidUtf8(bytes) ? bytes : std::string();
  if (charset == "iso-8859-1") return Latin1ToUtf8(bytes);
  return {};
}

// What is left of an offered name once folders and control characters are
// taken out of it.
std::string LastSegment(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  std::string out = base::Trim(name);
  for (char& c : out)
    if (IsControl(static_cast<unsigned char>(c))) c = '_';
  return out;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the length, the bits it carries and the smallest
    // code point that needs that length (a smaller one is an overlong form).
    struct Lead {
      unsigned char mask, value, bits;
      std::size_t length;
      unsigned min;
    };
    static constexpr Lead kLeads[] = {{0xE0, 0xC0, 0x1F, 2, 0x80}, {0xF0, 0xE0, 0x0F, 3, 0x800},
                                      {0xF8, 0xF0, 0x07, 4, 0x10000}};
    const Lead* lead = nullptr;
    for (const Lead& l : kLeads)
      if ((b & l.mask) == l.value) lead = &l;
    if (!lead) return false;
    const std::size_t length = lead->length;
    const unsigned min = lead->min;
    unsigned cp = b & lead->bits;
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string DecodeAddressName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const int byte = name[i] == '%' ? EscapedByte(name, i) : -1;
    if (byte < 0) {
      out.push_back(name[i]);
      continue;
    }
    // Decoded, these would name a folder, cut the path or break a line.
    if (byte == '/' || byte == '\\' || IsControl(static_cast<unsigned char>(byte))) return std::string(name);
    out.push_back(static_cast<char>(byte));
    i += 2;
  }
  return IsValidUtf8(out) ? out : std::string(name);
}

std::string ContentDispositionFileName(std::string_view value) {
  std::string plain, extended;
  bool havePlain = false, haveExtended = false;
  // The disposition type comes first; the parameters follow, each after a ";".
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;  // over the ";"
    while (i < value.size() && IsBlank(value[i])) ++i;
    const std::size_t nameStart = i;
    while (i < value.size() && value[i] != '=' && value[i] != ';') ++i;
    const std::string name = base::LowerCase(base::Trim(value.substr(nameStart, i - nameStart)));
    if (i >= value.size() || value[i] == ';') continue;
    ++i;  // over the "="
    while (i < value.size() && IsBlank(value[i])) ++i;
    std::string text;
    if (i < value.size() && value[i] == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        text.push_back(value[i]);
      }
      i = value.find(';', i);
    } else {
      const std::size_t end = value.find(';', i);
      text = base::Trim(value.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
      i = end;
    }
    // A parameter given twice counts once: the first time.
    if (name == "filename" && !havePlain) {
      plain = std::move(text);
      havePlain = true;
    } else if (name == "filename*" && !haveExtended) {
      extended = std::move(text);
      haveExtended = true;
    }
  }
  if (haveExtended) {
    std::string name = LastSegment(ExtendedValue(extended));
    if (!name.empty()) return name;
  }
  if (!havePlain) return {};
  return LastSegment(IsValidUtf8(plain) ? plain : Latin1ToUtf8(plain));
}

}  // namespace download
