// Text routines shared by every layer: address and file-name texts, list
// splitting, ASCII letter case, trimming. Positions are 1-based where a
// routine takes or returns one. Byte strings; only ASCII letters change case,
// as the system code page does for the characters the program compares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The text after the last "/" of an address; the whole text when it has none.
std::string UrlFileName(std::string_view address);
// The address with the user information of its host part ("user:password@")
// removed, so that credentials reach no folder, file name or printed line. The
// host part follows "scheme://" (the start when there is none, unless the
// address begins with "/") and ends at the first "/", "?" or "#"; its last "@"
// ends the user information, as the transport reads it.
std::string AddressWithoutUserInfo(std::string_view address);
// Each double quote and each of * , / : < > ? \ | replaced by "_".
std::string SanitizeFileName(std::string_view text);
// "%" plus the next two characters gives the character with that hex code (0
// when they are not hex, fewer than two when the text ends); "+" a blank.
std::string UrlDecode(std::string_view text);
// Hexadecimal value (one trailing "H" allowed, any letter case); 0 for an
// empty text or one with any character that is not hex. Wraps past 64 bits.
std::uint64_t HexToInt(std::string_view text);
// The value of one hexadecimal digit (any letter case), or -1.
int HexDigitValue(char c);
// First position of `c` at or after `start` (below 1 counts as 1), or 0.
std::size_t CharPosFrom(std::string_view text, char c, std::ptrdiff_t start);
// First position of `sub` in `text` at or after `start` (below 1 counts as 1),
// or 0; an empty `sub` is never found.
std::size_t PosFrom(std::string_view sub, std::string_view text, std::ptrdiff_t start);
// Fills `list` with the comma-separated pieces of `text`, lower-cased and not
// trimmed, empty pieces kept; a blank `text` leaves `list` as it was.
void SplitCommaList(std::string_view text, std::vector<std::string>& list);
// The entries joined by "," with no trailing comma; "" for an empty list.
std::string JoinCommaList(const std::vector<std::string>& list);

// Lower-case of a byte string (ASCII letters only, as the system code page does
// for the characters the program compares).
std::string LowerCase(std::string_view text);
// Case-insensitive equality and substring search (ASCII letters).
bool SameText(std::string_view a, std::string_view b);
bool ContainsText(std::string_view haystack, std::string_view needle);
// True when `text` begins with `prefix`, letter case ignored (ASCII letters).
bool StartsText(std::string_view text, std::string_view prefix);
// One byte lower-cased (ASCII letters only).
constexpr char LowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Upper-case of a byte string (ASCII letters only).
std::string UpperCase(std::string_view text);
// Leading and trailing blanks and control characters (bytes up to 32) removed.
std::string Trim(std::string_view text);
// The lines of a text that ends its lines with LF or CR LF, without their
// ends; a final line end adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);

}  // namespace base
