/*
 * Decrypts one whole AES-128-CBC segment through OpenSSL's EVP interface and returns either the
 * plain bytes or a one-line problem. Sizes are checked first, then the context is set up, the
 * blocks are decrypted, and the final call checks and strips the padding.
 */
#include "download/SegmentCipher.h"

#include <openssl/evp.h>

#include <memory>

namespace download {

TDecryptResult DecryptAes128Cbc(std::string_view data, std::string_view key, const TAesBlock& iv) {
  TDecryptResult result;
  if (key.size() != 16) {
    result.Problem = "the key is " + std::to_string(key.size()) + " bytes long, not 16";
    return result;
  }
  // CBC with PKCS7 padding always yields whole 16-byte blocks, so an empty segment or one of, say,
  // 100 bytes cannot be valid.
  if (data.empty() || data.size() % 16 != 0) {
    result.Problem = "the segment is " + std::to_string(data.size()) + " bytes long, not a whole number of blocks";
    return result;
  }
  const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                            &EVP_CIPHER_CTX_free);
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.data()), iv.data()) != 1) {
    result.Problem = "the cipher could not be set up";
    return result;
  }
  // One spare block, because EVP may write up to a block beyond the input; the final call's output
  // goes right after `written`.
  std::string out(data.size() + 16, '\0');
  int written = 0;
  int last = 0;
  // EVP counts in int; a segment is far below that, but a hostile length is refused.
  if (data.size() > static_cast<std::size_t>(1) << 30 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size())) != 1) {
    result.Problem = "the segment could not be decrypted";
    return result;
  }
  if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &last) != 1) {
    result.Problem = "the padding of the last block is wrong";
    return result;
  }
  // Drops the padding: 32 input bytes ending in 4 bytes of padding leave written + last = 28.
  out.resize(static_cast<std::size_t>(written + last));
  result.Ok = true;
  result.Text = std::move(out);
  return result;
}

}  // namespace download
