/*
 * Reads the attribute lists of HLS tags and their typed values. Parse splits the text once into
 * name, value and quotedness; Find, QuotedString and Enumerated then look values up by name. The
 * free parsers check one value's text against one HLS type and give nullopt when it does not fit.
 */
#include "stream/HlsAttributes.h"

#include <limits>

#include "base/TextRoutines.h"

namespace stream {

namespace {

// Names are upper-case letters, digits and '-' only; a lower-case name makes Parse fail.
bool IsNameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Empty text gives an empty list and true. A single trailing comma ends the list without a further
// attribute.
bool THlsAttributeList::Parse(std::string_view text) {
  attributes_.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    THlsAttribute attribute;
    const std::size_t nameStart = i;
    while (i < text.size() && IsNameChar(text[i])) ++i;
    if (i == nameStart || i >= text.size() || text[i] != '=') return false;
    attribute.Name = text.substr(nameStart, i - nameStart);
    ++i;
    // A quoted value runs to the next quote, so it cannot contain one; after it only blanks may
    // come before the comma or the end.
    if (i < text.size() && text[i] == '"') {
      const std::size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      attribute.Value = text.substr(i + 1, close - i - 1);
      attribute.Quoted = true;
      i = close + 1;
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
      if (i < text.size() && text[i] != ',') return false;
    } else {
      // An unquoted value runs to the next comma and is trimmed; "A=" gives an empty value.
      const std::size_t comma = text.find(',', i);
      const std::size_t end = comma == std::string_view::npos ? text.size() : comma;
      attribute.Value = base::Trim(text.substr(i, end - i));
      i = end;
    }
    attributes_.push_back(std::move(attribute));
    if (i < text.size()) ++i;  // the comma
  }
  return true;
}

// A linear search, which is fine for the handful of attributes a tag carries.
const THlsAttribute* THlsAttributeList::Find(std::string_view name) const {
  for (const THlsAttribute& attribute : attributes_)
    if (attribute.Name == name) return &attribute;
  return nullptr;
}

std::optional<std::string> THlsAttributeList::QuotedString(std::string_view name) const {
  const THlsAttribute* attribute = Find(name);
  if (attribute == nullptr || !attribute->Quoted) return std::nullopt;
  return attribute->Value;
}

std::optional<std::string> THlsAttributeList::Enumerated(std::string_view name) const {
  const THlsAttribute* attribute = Find(name);
  if (attribute == nullptr || attribute->Quoted) return std::nullopt;
  return attribute->Value;
}

std::optional<std::uint64_t> ParseDecimalInteger(std::string_view text) {
  // At most 20 characters, since 2^64 - 1 has 20 digits; leading zeros count towards the 20.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Refuses before multiplying: "18446744073709551615" passes, but "18446744073709551616" fails
    // at its last digit.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<double> ParseDecimalFloat(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  // At most 15 whole digits, so the whole part stays exact in a double; ".5" fails (no whole
  // digits), while "5." gives 5.
  if (whole.empty() || whole.size() > 15) return std::nullopt;
  double value = 0;
  for (const char c : whole) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  double scale = 0.1;
  for (const char c : fraction) {
    if (!IsDigit(c)) return std::nullopt;
    // Each fraction digit is weighted by a shrinking scale: "2.25" gives 2 + 0.2 + 0.05.
    value += (c - '0') * scale;
    scale /= 10;
  }
  return value;
}

std::optional<std::pair<int, int>> ParseResolution(std::string_view text) {
  // The first 'x' or 'X' splits the text: "1920x1080" gives 1920 and 1080.
  const std::size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  const auto width = ParseDecimalInteger(text.substr(0, x));
  const auto height = ParseDecimalInteger(text.substr(x + 1));
  if (!width || !height || *width > 65535 || *height > 65535) return std::nullopt;
  return std::pair<int, int>(static_cast<int>(*width), static_cast<int>(*height));
}

std::optional<std::array<std::uint8_t, 16>> ParseHex128(std::string_view text) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  const std::string_view digits = text.substr(2);
  if (digits.size() > 32) return std::nullopt;
  std::array<std::uint8_t, 16> bytes{};
  // Right-aligned: the last digit is the low nibble of the last byte.
  for (std::size_t k = 0; k < digits.size(); ++k) {
    // Digits are read from the end. For "0xABC", C and B fill the last byte (0xBC) and A goes into
    // the low nibble of byte 14.
    const int value = base::HexDigitValue(digits[digits.size() - 1 - k]);
    if (value < 0) return std::nullopt;
    std::uint8_t& byte = bytes[15 - k / 2];
    byte = static_cast<std::uint8_t>(byte | (k % 2 == 0 ? value : value << 4));
  }
  return bytes;
}

std::optional<TByteRangeText> ParseByteRange(std::string_view text) {
  // Without '@' the whole text is the length: "1000@500" gives length 1000 at offset 500, and
  // "1000" gives length 1000 with no offset.
  const std::size_t at = text.find('@');
  TByteRangeText range;
  const auto length = ParseDecimalInteger(text.substr(0, at));
  if (!length) return std::nullopt;
  range.Length = *length;
  if (at != std::string_view::npos) {
    const auto offset = ParseDecimalInteger(text.substr(at + 1));
    if (!offset) return std::nullopt;
    range.Offset = *offset;
  }
  return range;
}

}  // namespace stream
