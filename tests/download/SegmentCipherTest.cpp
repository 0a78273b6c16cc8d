// AES-128 segment decryption against OpenSSL's own encryption: the plain
// bytes come back for lengths around the block size, and what a wrong key,
// a wrong key length or a cut segment gives is a line, never media.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "download/SegmentCipher.h"
#include "download/SegmentEncrypt.h"

namespace download {
namespace {

const std::string kKey = "0123456789abcdef";
const TAesBlock kIv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

TEST(SegmentCipherTest, ThePlainBytesComeBack) {
  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 188u * 100}) {
    std::string plain(size, '\0');
    for (std::size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 7 + 3);
    const TDecryptResult result = DecryptAes128Cbc(Encrypt(plain, kKey, kIv), kKey, kIv);
    ASSERT_TRUE(result.Ok) << size << ": " << result.Problem;
    EXPECT_EQ(result.Text, plain) << size;
  }
}

TEST(SegmentCipherTest, WhatCannotBeDecryptedIsALine) {
  const std::string plain(188 * 10, 'G');
  const std::string segment = Encrypt(plain, kKey, kIv);
  // The wrong key's last block: its padding would have to be valid by
  // chance; this one is known not to be.
  const std::string wrongKey = "0123456789abcdeX";
  ASSERT_FALSE(DecryptAes128Cbc(segment, wrongKey, kIv).Ok);
  struct Case {
    const char* name;
    std::string data;
    std::string key;
    const char* problem;
  };
  const std::vector<Case> cases = {
      {"wrong key", segment, wrongKey, "the padding of the last block is wrong"},
      {"short key", segment, kKey.substr(0, 15), "the key is 15 bytes long, not 16"},
      {"cut segment", segment.substr(0, segment.size() - 5), kKey, "not a whole number of blocks"},
      {"empty segment", "", kKey, "not a whole number of blocks"},
  };
  for (const Case& c : cases) {
    const TDecryptResult result = DecryptAes128Cbc(c.data, c.key, kIv);
    EXPECT_FALSE(result.Ok) << c.name;
    EXPECT_TRUE(result.Text.empty()) << c.name;
    EXPECT_NE(result.Problem.find(c.problem), std::string::npos) << c.name << ": " << result.Problem;
  }
}

}  // namespace
}  // namespace download
