// The pieces of a resumed request: Content-Range values, the If-Range
// validator, and what is recorded when a body begins.
#include "download/ResumeRules.h"

#include <gtest/gtest.h>

namespace download {
namespace {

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
    ASSERT_EQ(r.has_value(), c.valid);
    if (!r) continue;
    EXPECT_EQ(r->First, c.first);
    EXPECT_EQ(r->Last, c.last);
    EXPECT_EQ(r->Total, c.total);
  }
}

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

TEST(ResumeRulesTest, ValidatorsAndLengthAreRecordedFromTheAnswer) {
  base::TResumeState resume{"/d/x.mp4.$$$", "\"old\"", "old date", 5};
  RecordValidators(resume, 206,
                   {"ETag:  \"v2\" ", "last-modified: Tue, 01 Dec 2026 10:00:00 GMT", "Content-Range: bytes 10-19/40"},
                   10);
  EXPECT_EQ(resume.TempPath, "/d/x.mp4.$$$");
  EXPECT_EQ(resume.EntityTag, "\"v2\"");
  EXPECT_EQ(resume.LastModified, "Tue, 01 Dec 2026 10:00:00 GMT");
  EXPECT_EQ(resume.TotalLength, 40);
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
  for (const char* other : {"", "2\n\"v\"\n\n5", "1\n\"v\"\n\n", "1\n\"v\"\n\nx", "1\na\nb\n5\nmore"}) {
    base::TResumeState untouched{"/d/x.$$$", "", "", -1};
    ReadValidatorsText(other, untouched);
    EXPECT_EQ(untouched, (base::TResumeState{"/d/x.$$$", "", "", -1})) << other;
  }
}

}  // namespace
}  // namespace download
