/*
 * Turns bytes into lower-case hex, high nibble first, so {0x0f, 0xa0} gives "0fa0"; the
 * string_view overload reads its chars as unsigned bytes.
 */
#include "support/Hex.h"

namespace testsupport {

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  return Hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace testsupport
