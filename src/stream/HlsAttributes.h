// The attribute lists of HLS tags (RFC 8216, section 4.2): NAME=VALUE pairs
// separated by commas, where a value is a quoted string, a hexadecimal
// sequence, a decimal integer or float, a resolution or an enumerated string.
// The list is split once; each typed reader says whether the value is valid
// for its type, so the playlist reader can fail only where a value matters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stream {

struct THlsAttribute {
  std::string Name;
  std::string Value;  // without the quotes of a quoted string
  bool Quoted = false;
};

class THlsAttributeList {
 public:
  // False when the text is not an attribute list: a name outside [A-Z0-9-],
  // a missing "=", an unclosed quote, or text after a closing quote.
  bool Parse(std::string_view text);

  // The attribute's value; the first one when a name is repeated.
  const THlsAttribute* Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }

  // A quoted string's contents; nullopt when absent or not quoted.
  std::optional<std::string> QuotedString(std::string_view name) const;
  // An unquoted enumerated string; nullopt when absent or quoted.
  std::optional<std::string> Enumerated(std::string_view name) const;

 private:
  std::vector<THlsAttribute> attributes_;
};

// The typed values. Each gives nullopt for a text that is not of its type.
// decimal-integer: 1 to 20 digits, within 64 bits.
std::optional<std::uint64_t> ParseDecimalInteger(std::string_view text);
// decimal-floating-point: digits with an optional fraction, no sign or exponent.
std::optional<double> ParseDecimalFloat(std::string_view text);
// decimal-resolution: "<width>x<height>", each at most 65535.
std::optional<std::pair<int, int>> ParseResolution(std::string_view text);
// A hexadecimal-sequence of at most 128 bits ("0x" or "0X" and 1 to 32
// digits), right-aligned in 16 bytes, big-endian.
std::optional<std::array<std::uint8_t, 16>> ParseHex128(std::string_view text);
// A byte range "<n>[@<o>]": its length and, when given, its offset.
struct TByteRangeText {
  std::uint64_t Length = 0;
  std::optional<std::uint64_t> Offset;
};
std::optional<TByteRangeText> ParseByteRange(std::string_view text);

}  // namespace stream
