// What a server does to a segment of an encrypted stream, for the tests
// that check the decryption against it.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "download/SegmentCipher.h"

namespace download {

// AES-128-CBC with PKCS7 padding, as a server encrypts a segment.
inline std::string Encrypt(const std::string& plain, const std::string& key, const TAesBlock& iv) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(plain.size() + 16, '\0');
  int written = 0;
  int last = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), iv.data());
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &written,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + written, &last);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(written + last));
  return out;
}

}  // namespace download
