// The pieces of a resumed request: Content-Range values, the If-Range
// validator, and what is recorded when a body begins.
#include "download/ResumeRules.h"

#include <gtest/gtest.h>

namespace download {
namespace {

// Each case is parsed and, when the parse succeeds, compared field by field. The unit name is read
// regardless of case, and spaces around the value or after the unit are allowed. A value is
// rejected when the last byte comes before the first, when the last byte is not inside the total,
// when the total is missing, or when a number is not plain digits or is too large.
TEST(ResumeRulesTest, ContentRangeValues) {
  const struct {
    const char* value;
    bool valid;
    std::int64_t first, last, total;
  } cases[] = {
      {"bytes 0-99/100", true, 0, 99, 100},
      {"bytes 200000-299999/300000", true, 200000, 299999, 300000},
      {"BYTES  5-9/*", true, 5, 9, -1},
      {"bytes */300000", true, -1, -1, 300000},
      {" bytes 1-1/2 ", true, 1, 1, 2},
      {"bytes */*", false, 0, 0, 0},
      {"bytes 9-5/10", false, 0, 0, 0},
      {"bytes 0-100/100", false, 0, 0, 0},  // past the end
      {"bytes 0-99", false, 0, 0, 0},
      {"items 0-9/10", false, 0, 0, 0},
      {"bytes -1-9/10", false, 0, 0, 0},
      {"bytes 0-9/1x", false, 0, 0, 0},
      {"bytes 0-9/9999999999999999999999", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const auto r = ParseContentRange(c.value);
    // ASSERT ends the whole test on a mismatch, so the cases after it are not checked. The zero
    // fields of rejected cases are never read.
    ASSERT_EQ(r.has_value(), c.valid);
    if (!r) continue;
    EXPECT_EQ(r->First, c.first);
    EXPECT_EQ(r->Last, c.last);
    EXPECT_EQ(r->Total, c.total);
  }
}

// A quoted strong tag is sent as it is. A weak tag, or an unquoted one, gives way to the
// Last-Modified date. A value holding CR LF yields "", so no header is sent, even when the tag is
// the part that carries it.
TEST(ResumeRulesTest, IfRangeTakesAStrongTagElseTheDate) {
  const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
  const struct {
    const char* tag;
    std::string lastModified;
    std::string sent;
  } cases[] = {
      {"\"abc\"", date, "\"abc\""},
      {"W/\"abc\"", date, date},  // weak tags may not be sent there
      {"abc", date, date},        // not a tag at all
      {"", date, date},
      {"", "", ""},
      {"\"a\r\nX: y\"", "", ""},      // nothing that would break the line
      {"", "Tue\r\nX: y", ""},
  };
  for (const auto& c : cases) {
    base::TResumeState resume;
    resume.EntityTag = c.tag;
    resume.LastModified = c.lastModified;
    EXPECT_EQ(IfRangeValue(resume), c.sent) << c.tag;
  }
}

// After a 206 the total, 40, comes from Content-Range and not from the 10 passed in. Header names
// match regardless of case, and values are trimmed. The temp path is kept.
TEST(ResumeRulesTest, ValidatorsAndLengthAreRecordedFromTheAnswer) {
  base::TResumeState resume{"/d/x.mp4.$$$", "\"old\"", "old date", 5};
  RecordValidators(resume, 206,
                   {"ETag:  \"v2\" ", "last-modified: Tue, 01 Dec 2026 10:00:00 GMT", "Content-Range: bytes 10-19/40"},
                   10);
  EXPECT_EQ(resume.TempPath, "/d/x.mp4.$$$");
  EXPECT_EQ(resume.EntityTag, "\"v2\"");
  EXPECT_EQ(resume.LastModified, "Tue, 01 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(resume.TotalLength, 40);
  // A 200 without ETag or Last-Modified clears both old validators, and the total becomes 77.
  RecordValidators(resume, 200, {"Content-Length: 77"}, 77);
  EXPECT_EQ(resume.EntityTag, "");
  EXPECT_EQ(resume.LastModified, "");
  EXPECT_EQ(resume.TotalLength, 77);
}

TEST(ResumeRulesTest, ValidatorsKeptWithTheFileReadBack) {
  const base::TResumeState kept{"/d/x.$$$", "\"v\"", "Tue, 01 Dec 2026 10:00:00 GMT", 123456789012};
  base::TResumeState read{"/d/x.$$$", "", "", -1};
  ReadValidatorsText(ValidatorsText(kept), read);
  EXPECT_EQ(read, kept);
  // These texts are refused: empty, a form-2 text with no parts line, a missing length, a length
  // that is not a number, and a trailing extra line. Each leaves the state exactly as it was.
  for (const char* other : {"", "2\n\"v\"\n\n5", "1\n\"v\"\n\n", "1\n\"v\"\n\nx", "1\na\nb\n5\nmore"}) {
    base::TResumeState untouched{"/d/x.$$$", "", "", -1};
    ReadValidatorsText(other, untouched);
    EXPECT_EQ(untouched, (base::TResumeState{"/d/x.$$$", "", "", -1})) << other;
  }
}

TEST(ResumeRulesTest, PartsKeptWithTheFileReadBackAndUnreadableOnesAreNoRun) {
  // Each part is {start, next byte to write, end}. Here the first part has 10 of its 1000 bytes
  // written.
  const base::TResumeState kept{"/d/x.$$$", "\"v\"", "", 3000, {{0, 10, 1000}, {2000, 2500, 3000}}};
  base::TResumeState read{"/d/x.$$$"};
  EXPECT_TRUE(ReadValidatorsText(ValidatorsText(kept), read));
  EXPECT_EQ(read, kept);
  // A file in parts whose parts cannot be read must not be continued; the
  // older form without parts is read as before.
  for (const char* damaged : {"2\n\"v\"\n\n3000\n0-10", "2\n\"v\"\n\n3000\n", "2\n\"v\"\n\n-1\n0-1-2",
                              "2\n\"v\"\n\n100\n0-1-200", "2\n\"v\"\n\n3000"}) {
    base::TResumeState untouched{"/d/x.$$$"};
    EXPECT_FALSE(ReadValidatorsText(damaged, untouched)) << damaged;
    EXPECT_EQ(untouched, base::TResumeState{"/d/x.$$$"}) << damaged;
  }
  // `read` still holds the form-2 parts from above, and reading a form-1 text clears them.
  EXPECT_TRUE(ReadValidatorsText("1\n\"v\"\n\n5", read));
  EXPECT_TRUE(read.Parts.empty());
}

// The file must hold every written byte. For the last part that means reaching its next byte.
// Bytes from the last part's end to the total count as written. The file may never be longer than
// the total, and the parts must be ordered, disjoint, within the total, each with its next byte
// inside the part.
TEST(ResumeRulesTest, RecordedPartsMustFitTheFileOnDisk) {
  using Parts = std::vector<base::TResumePart>;
  const struct Case {
    const char* what;
    Parts parts;
    std::int64_t total;
    std::int64_t fileSize;
    bool fits;
  } cases[] = {
      {"parts up to the end, the last one begun", {{0, 10, 100}, {100, 150, 200}}, 200, 150, true},
      {"the file shorter than the last part's written bytes", {{0, 10, 100}, {100, 150, 200}}, 200, 149, false},
      {"written bytes after the last part", {{0, 10, 100}}, 200, 200, true},
      {"the file shorter than the written bytes after the parts", {{0, 10, 100}}, 200, 199, false},
      {"a file longer than the whole", {{0, 10, 100}}, 100, 101, false},
      {"a part past the whole", {{0, 10, 300}}, 200, 10, false},
      {"parts overlapping", {{0, 10, 120}, {100, 100, 200}}, 200, 100, false},
      {"parts out of order", {{100, 100, 200}, {0, 10, 100}}, 200, 100, false},
      {"the next byte outside its part", {{0, 110, 100}}, 200, 200, false},
      {"the length not known", {{0, 10, 100}}, -1, 10, false},
      {"an untouched part in the middle", {{50, 50, 100}}, 200, 200, true},
  };
  for (const Case& c : cases) EXPECT_EQ(PartsFit(c.parts, c.total, c.fileSize), c.fits) << c.what;
}

// The boundaries fall at from + length*i/n. For 100..110 in 4, that gives 102, 105 and 107, so the
// parts are 2, 3, 2 and 3 bytes long. Each part's next byte is its start. Three bytes give three
// one-byte parts, and an empty range gives none.
TEST(ResumeRulesTest, MissingBytesAreCutIntoNearlyEqualParts) {
  using Parts = std::vector<base::TResumePart>;
  EXPECT_EQ(SplitRange(100, 110, 4), (Parts{{100, 100, 102}, {102, 102, 105}, {105, 105, 107}, {107, 107, 110}}));
  EXPECT_EQ(SplitRange(0, 3, 4), (Parts{{0, 0, 1}, {1, 1, 2}, {2, 2, 3}}));
  EXPECT_EQ(SplitRange(5, 5, 4), Parts{});
}

}  // namespace
}  // namespace download
