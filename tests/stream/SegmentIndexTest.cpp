// The segment index of a fragmented MP4 file, by table: where each fragment
// lies and how long it plays, after boxes before it and with an offset to
// the first; and what makes an index unusable, said in a line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "stream/SegmentIndex.h"

namespace {

std::string Be(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string Box(const std::string& type, const std::string& body) { return Be(8 + body.size(), 4) + type + body; }

// A sidx of version `version` with fragments of `sizes` bytes, a second each
// at timescale 1000, the first `firstOffset` bytes after the box.
std::string Sidx(int version, std::uint64_t firstOffset, const std::vector<std::uint32_t>& sizes,
                 std::uint32_t timescale = 1000, bool nested = false) {
  const int wide = version == 0 ? 4 : 8;
  std::string body = Be(static_cast<std::uint64_t>(version) << 24, 4) + Be(1, 4) + Be(timescale, 4) + Be(0, wide) +
                     Be(firstOffset, wide) + Be(0, 2) + Be(sizes.size(), 2);
  for (const std::uint32_t size : sizes)
    body += Be((nested ? 0x80000000u : 0u) | size, 4) + Be(1000, 4) + Be(0x90000000u, 4);
  return Box("sidx", body);
}

TEST(SegmentIndex, FragmentsFollowTheIndex) {
  for (const int version : {0, 1}) {
    // Read from offset 500 in the file; a box before the index is passed by.
    const std::string before = Box("free", std::string(12, '\0'));
    const std::string index = Sidx(version, 7, {100, 250, 30});
    const stream::TSegmentIndex read = stream::ReadSegmentIndex(before + index, 500);
    ASSERT_TRUE(read.Ok) << read.Problem;
    const std::uint64_t first = 500 + before.size() + index.size() + 7;
    ASSERT_EQ(read.Pieces.size(), 3u);
    EXPECT_EQ(read.Pieces[0].Range, (stream::TDashByteRange{first, 100}));
    EXPECT_EQ(read.Pieces[1].Range, (stream::TDashByteRange{first + 100, 250}));
    EXPECT_EQ(read.Pieces[2].Range, (stream::TDashByteRange{first + 350, 30}));
    EXPECT_DOUBLE_EQ(read.Pieces[2].Duration, 1.0);
  }
}

TEST(SegmentIndex, UnusableIndexesSayWhy) {
  const std::string good = Sidx(0, 0, {100});
  const struct {
    const char* name;
    std::string bytes;
    const char* said;
  } cases[] = {
      {"nothing", "", "no sidx box"},
      {"another box only", Box("moof", "abcd"), "no sidx box"},
      {"cut", good.substr(0, good.size() - 3), "cut short"},
      {"box smaller than its head", Be(4, 4) + "sidx", "impossible size"},
      {"timescale 0", Sidx(0, 0, {100}, 0), "timescale of 0"},
      {"nested", Sidx(0, 0, {100}, 1000, true), "further indexes"},
      {"no fragments", Sidx(0, 0, {}), "no fragments"},
      {"an empty fragment", Sidx(0, 0, {0}), "empty fragment"},
  };
  for (const auto& c : cases) {
    const stream::TSegmentIndex read = stream::ReadSegmentIndex(c.bytes, 0);
    EXPECT_FALSE(read.Ok) << c.name;
    EXPECT_NE(read.Problem.find(c.said), std::string::npos) << c.name << ": " << read.Problem;
  }
}

TEST(SegmentIndex, AOneFileRepresentationBecomesItsFragments) {
  stream::TDashRepresentation r;
  r.SingleFile = true;
  r.Segments = {{stream::TDashPart{"http://h/v.mp4", std::nullopt}, 3.0, -1}};
  const std::string index = Sidx(0, 0, {100, 200});
  stream::SplitByIndex(r, stream::ReadSegmentIndex(index, 800));
  ASSERT_EQ(r.Inits.size(), 1u);
  EXPECT_EQ(r.Inits[0], (stream::TDashPart{"http://h/v.mp4", stream::TDashByteRange{0, 800 + index.size()}}));
  ASSERT_EQ(r.Segments.size(), 2u);
  EXPECT_EQ(r.Segments[1].Part, (stream::TDashPart{"http://h/v.mp4", stream::TDashByteRange{800 + index.size() + 100, 200}}));
  EXPECT_EQ(r.Segments[1].Init, 0);
  EXPECT_FALSE(r.SingleFile);

  // An index that cannot be read leaves the file to be fetched whole.
  stream::TDashRepresentation whole;
  whole.Segments = {{stream::TDashPart{"http://h/a.mp4", std::nullopt}, 3.0, -1}};
  stream::SplitByIndex(whole, stream::ReadSegmentIndex("", 0));
  EXPECT_EQ(whole.Segments.size(), 1u);
  EXPECT_TRUE(whole.Inits.empty());
}

}  // namespace
