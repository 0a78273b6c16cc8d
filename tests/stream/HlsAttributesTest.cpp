// The attribute lists of HLS tags and their typed values.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "stream/HlsAttributes.h"

namespace {

using stream::THlsAttributeList;

// Commas inside quotes belong to the value; unquoted values end at a comma.
TEST(HlsAttributes, SplitsAtCommasOutsideQuotes) {
  // Parse reports whether the whole text was accepted. The typed getters then look up an attribute
  // by name and give std::nullopt when it is written in the other form, as the lines below show.
  THlsAttributeList list;
  // The raw string keeps the quotes as written. CODECS holds a comma inside its quotes, so
  // splitting at every comma would cut CODECS short and leave a stray attribute named "mp4a.40.2".
  ASSERT_TRUE(list.Parse(R"(BANDWIDTH=1280000,CODECS="avc1.4d401f,mp4a.40.2",RESOLUTION=1280x720,AUDIO="aac")"));
  // Enumerated gives back the unquoted text as a string: "1280000" is not converted to a number
  // here.
  EXPECT_EQ(list.Enumerated("BANDWIDTH"), "1280000");
  EXPECT_EQ(list.QuotedString("CODECS"), "avc1.4d401f,mp4a.40.2");
  EXPECT_EQ(list.Enumerated("RESOLUTION"), "1280x720");
  EXPECT_EQ(list.QuotedString("AUDIO"), "aac");
  // A quoted value is not an enumerated one and the other way round.
  EXPECT_EQ(list.Enumerated("CODECS"), std::nullopt);
  EXPECT_EQ(list.QuotedString("BANDWIDTH"), std::nullopt);
  EXPECT_FALSE(list.Has("NAME"));
}

// Parse accepts a name written twice, and the first value is the one read back: QuotedString gives
// the empty "" rather than "second". An empty quoted value still counts as present.
TEST(HlsAttributes, EmptyQuotedValueAndRepeatedNames) {
  THlsAttributeList list;
  ASSERT_TRUE(list.Parse(R"(NAME="",NAME="second",X=1)"));
  EXPECT_EQ(list.QuotedString("NAME"), "");
  EXPECT_EQ(list.Enumerated("X"), "1");
}

TEST(HlsAttributes, MalformedLists) {
  // Each text breaks one rule: a name with no "=", an empty name, a lowercase name, an unclosed
  // quote, text after a closing quote, an empty entry between commas, and a space inside a name.
  for (const char* text : {"BANDWIDTH", "=1", "bandwidth=1", "URI=\"unclosed", "URI=\"a\"b,X=1", "A=1,,B=2", "A B=1"}) {
    THlsAttributeList list;
    EXPECT_FALSE(list.Parse(text)) << text;
  }
}

TEST(HlsAttributes, DecimalIntegers) {
  EXPECT_EQ(stream::ParseDecimalInteger("0"), 0u);
  // UINT64_MAX itself is accepted; only values beyond it overflow.
  EXPECT_EQ(stream::ParseDecimalInteger("18446744073709551615"), UINT64_MAX);
  // 18446744073709551616 is one more than UINT64_MAX, and the 21-digit value is larger still, so
  // both are refused. So are the empty text, signs, a fraction, hexadecimal and a leading space.
  for (const char* bad : {"", "-1", "+1", "1.5", "0x10", "18446744073709551616", "123456789012345678901", " 1"})
    EXPECT_EQ(stream::ParseDecimalInteger(bad), std::nullopt) << bad;
}

TEST(HlsAttributes, DecimalFloats) {
  // Only digits, optionally followed by a point and more digits, are accepted. "6." reads as 6,
  // while ".5", a sign, an exponent, a second point or a comma are refused.
  EXPECT_DOUBLE_EQ(stream::ParseDecimalFloat("10").value(), 10.0);
  EXPECT_DOUBLE_EQ(stream::ParseDecimalFloat("9.009").value(), 9.009);
  EXPECT_DOUBLE_EQ(stream::ParseDecimalFloat("6.").value(), 6.0);
  for (const char* bad : {"", ".5", "-1", "1e3", "1.2.3", "abc", "1,5"})
    EXPECT_EQ(stream::ParseDecimalFloat(bad), std::nullopt) << bad;
}

TEST(HlsAttributes, Resolutions) {
  // The result is a (width, height) pair. A width of 70000 is refused, as is any text with a
  // missing side, a sign or a separator other than "x".
  EXPECT_EQ(stream::ParseResolution("1920x1080"), std::make_pair(1920, 1080));
  for (const char* bad : {"1920", "1920x", "x1080", "1920*1080", "-1x5", "70000x10"})
    EXPECT_EQ(stream::ParseResolution(bad), std::nullopt) << bad;
}

TEST(HlsAttributes, Hex128IsRightAlignedBigEndian) {
  std::array<std::uint8_t, 16> expected{};
  expected[15] = 0x01;
  // Hex digits fill the array from the right, two per byte. "0x1" sets only byte 15, and "0XabCD"
  // gives byte 14 = 0xAB and byte 15 = 0xCD; the prefix and the digits may be of either case.
  EXPECT_EQ(stream::ParseHex128("0x1"), expected);
  expected[14] = 0xAB;
  expected[15] = 0xCD;
  EXPECT_EQ(stream::ParseHex128("0XabCD"), expected);
  // 32 hex digits fill all 16 bytes, so byte i equals i. 34 digits (17 bytes) are refused, as are
  // a missing prefix, no digits after it, and a non-hex digit.
  const auto full = stream::ParseHex128("0x000102030405060708090a0b0c0d0e0f");
  ASSERT_TRUE(full);
  for (int i = 0; i < 16; ++i) EXPECT_EQ((*full)[i], i);
  for (const char* bad : {"", "0x", "1234", "0x0g", "0x000102030405060708090a0b0c0d0e0f00"})
    EXPECT_EQ(stream::ParseHex128(bad), std::nullopt) << bad;
}

TEST(HlsAttributes, ByteRanges) {
  // "1000@2000" gives length 1000 at offset 2000. Without "@" the offset stays empty rather than
  // 0, so the caller decides where such a range starts.
  const auto withOffset = stream::ParseByteRange("1000@2000");
  ASSERT_TRUE(withOffset);
  EXPECT_EQ(withOffset->Length, 1000u);
  EXPECT_EQ(withOffset->Offset, 2000u);
  const auto withoutOffset = stream::ParseByteRange("75232");
  ASSERT_TRUE(withoutOffset);
  EXPECT_EQ(withoutOffset->Offset, std::nullopt);
  // Each bad text lacks the length, lacks the offset after "@", has a non-digit, or has two "@".
  for (const char* bad : {"", "@5", "5@", "a@1", "1@b", "1@2@3"}) EXPECT_EQ(stream::ParseByteRange(bad), std::nullopt) << bad;
}

}  // namespace
