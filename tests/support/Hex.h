// Bytes as lower-case hexadecimal text, two digits per byte, for comparing
// digests and binary messages with published values in readable failures.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace testsupport {

std::string Hex(std::span<const std::uint8_t> bytes);
std::string Hex(std::string_view bytes);

}  // namespace testsupport
