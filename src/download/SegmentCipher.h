// Decryption of HLS segments encrypted with METHOD=AES-128: the whole
// segment in AES-128-CBC with PKCS7 padding (RFC 8216, section 5.2), through
// OpenSSL's EVP interface. A wrong key almost always shows as bad padding,
// which is reported, never written out as media.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace download {

using TAesBlock = std::array<std::uint8_t, 16>;

struct TDecryptResult {
  bool Ok = false;
  std::string Text;     // the plain bytes when Ok
  std::string Problem;  // one English line (lower-case start, to follow a colon) when !Ok
};

// Decrypts `data` with the 16-byte `key` and `iv`.
TDecryptResult DecryptAes128Cbc(std::string_view data, std::string_view key, const TAesBlock& iv);

}  // namespace download
