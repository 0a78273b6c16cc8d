// The kept queue's text: what it holds comes back exactly, however awkward,
// and a damaged text gives back every entry it still vouches for, never a
// changed one.
#include "session/QueueFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace {

using base::TEntryOrigin;
using base::TQueueEntry;
using base::TResumeState;
using session::QueueFileText;
using session::ReadQueueFile;
using session::TKeptQueue;
using session::TQueueFileRead;

std::string Hex8(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// A line as the writer ends it: its check and LF.
std::string Checked(const std::string& content) { return content + "\t" + Hex8(session::QueueLineCrc(content)) + "\n"; }

TEST(QueueFileTest, TheCheckIsTheCrc32OtherToolsCompute) {
  EXPECT_EQ(session::QueueLineCrc("123456789"), 0xCBF43926u);
  EXPECT_EQ(session::QueueLineCrc(""), 0u);
}

// The format as documented, byte for byte (the checks as zlib.crc32 gives
// them), so that the file can be read and mended by other tools.
TEST(QueueFileTest, TheTextIsTheDocumentedFormat) {
  const TKeptQueue queue{
      true, {TQueueEntry{"a\tb.flv", "http://h/a%20b.flv", TEntryOrigin::Direct, {"/out/h/a.$$$", "\"e1\"", "", 2048}}}};
  EXPECT_EQ(QueueFileText(queue),
            "VelmoraQueue 2\n"
            "Running\t1\t353548e2\n"
            "Direct\ta\\tb.flv\thttp://h/a%20b.flv\t/out/h/a.$$$\t\"e1\"\t\t2048\t\tcd4af488\n"
            "End\t1\t420a789b\n");
}

// The entries as the browser hands them over: a page, its session, a picked
// variant, each as awkward as the rest.
std::vector<TQueueEntry> FromTheBrowser(std::vector<TQueueEntry> entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].Referer = i % 2 ? "https://h/watch?v=1\t\\" : entries[i].Address;
    entries[i].BrowserSession = i % 3 != 0;
    entries[i].StreamVariant = i % 2 ? entries[i].Name : "https://h/s/720p/index.m3u8";
  }
  return entries;
}

TEST(QueueFileTest, AwkwardEntriesComeBackExactly) {
  using std::string_literals::operator""s;
  const std::int64_t most = std::numeric_limits<std::int64_t>::max();
  const std::vector<TQueueEntry> entries = {
      {"plain.flv", "http://example.com/plain.flv", TEntryOrigin::PageLink, {}},
      {"tab\there", "http://h/a\tb", TEntryOrigin::PageTraffic, {"/o/tab\there.$$$", "W/\"x\ty\"", "", 0}},
      {"line\nbreak\r\nand CR\r", "http://h/?q=a\nb", TEntryOrigin::YouTubePage, {"", "", "", -1}},
      {"back\\slash\\", "http://h/\\t\\n\\\\", TEntryOrigin::Direct,
       {"C:\\not\\a\\path.$$$", "\\", "\\0", most}},
      {"Ünïcødé 日本語 🎬.mp4", "https://ü.example/视频?x=é", TEntryOrigin::PageLink,
       {"/o/Ünïcødé 日本語 🎬.$$$", "\"€\"", "Tue, 15 Nov 1994 08:12:31 GMT", 1LL << 40}},
      {"", "", TEntryOrigin::PageLink, {}},
      {"nul\0inside"s, "http://h/\0"s, TEntryOrigin::Direct, {"\0"s, "", "", std::numeric_limits<std::int64_t>::min()}},
      {"\t\t\n\n\\\\", "End\t0", TEntryOrigin::PageTraffic, {"Running\t1", "", "", 7}},
  };
  for (const bool running : {false, true}) {
    for (const std::vector<TQueueEntry>& list : {std::vector<TQueueEntry>{}, entries, FromTheBrowser(entries)}) {
      const TKeptQueue queue{running, list};
      const std::string text = QueueFileText(queue);
      const TQueueFileRead read = ReadQueueFile(text);
      EXPECT_FALSE(read.Damaged) << read.DamagedLine << ": " << read.Problem;
      EXPECT_TRUE(read.HasRunState);
      EXPECT_EQ(read.Queue, queue);
      // One line per entry, whatever the entries hold.
      EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), list.size() + 3);
      // Version 3 only where an entry needs it.
      EXPECT_EQ(text.substr(0, 14), list.empty() || list[0].Referer.empty() ? "VelmoraQueue 2" : "VelmoraQueue 3");
    }
  }
}

// A small file: the first line, Running, three entries, End.
class DamagedQueueFileTest : public ::testing::Test {
 protected:
  const TKeptQueue queue{true,
                         {TQueueEntry{"one.flv", "http://h/one.flv", TEntryOrigin::PageLink, {}},
                          TQueueEntry{"tw\to.mp4", "https://h/t", TEntryOrigin::Direct, {"/o/two.$$$", "\"t\"", "", 9}},
                          TQueueEntry{"3", "http://h/3", TEntryOrigin::YouTubePage, {}}}};
  const std::string text = QueueFileText(queue);
  static constexpr std::size_t kRunningLine = 2;
  static constexpr std::size_t kFirstEntryLine = 3;

  // The line (from 1) holding the byte at `position`, its LF included.
  std::size_t LineOf(std::size_t position) const {
    return static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<long>(position), '\n')) + 1;
  }
  // The entries without those on the given lines.
  std::vector<TQueueEntry> EntriesBut(std::size_t line, std::size_t lastLine) const {
    std::vector<TQueueEntry> kept;
    for (std::size_t i = 0; i < queue.Entries.size(); ++i) {
      const std::size_t at = kFirstEntryLine + i;
      if (at < line || at > lastLine) kept.push_back(queue.Entries[i]);
    }
    return kept;
  }
};

TEST_F(DamagedQueueFileTest, ACutFileKeepsEveryEntryBeforeTheCut) {
  ASSERT_EQ(LineOf(text.size() - 1), 6u);
  for (std::size_t cut = 0; cut < text.size(); ++cut) {
    SCOPED_TRACE(cut);
    const TQueueFileRead read = ReadQueueFile(std::string_view(text).substr(0, cut));
    // The line the cut falls in; a cut just after a LF leaves the next line missing.
    const std::size_t line = LineOf(cut);
    EXPECT_TRUE(read.Damaged);
    EXPECT_EQ(read.DamagedLine, line);
    EXPECT_FALSE(read.Problem.empty());
    EXPECT_EQ(read.Queue.Entries, EntriesBut(line, SIZE_MAX));
    EXPECT_EQ(read.HasRunState, line > kRunningLine);
    EXPECT_EQ(read.Queue.Running, line > kRunningLine);
  }
}

// Any one byte changed: the read says where, keeps every entry before it
// and every whole line after it, and never gives a changed entry back.
TEST_F(DamagedQueueFileTest, AChangedByteCostsOnlyTheLinesItTouched) {
  const struct Change {
    const char* what;
    char (*apply)(char);
  } changes[] = {
      {"lowest bit", [](char c) { return static_cast<char>(c ^ 0x01); }},
      {"highest bit", [](char c) { return static_cast<char>(c ^ 0x80); }},
      {"LF", [](char) { return '\n'; }},
      {"TAB", [](char) { return '\t'; }},
      {"backslash", [](char) { return '\\'; }},
      {"NUL", [](char) { return '\0'; }},
  };
  for (const Change& change : changes) {
    for (std::size_t position = 0; position < text.size(); ++position) {
      std::string damaged = text;
      damaged[position] = change.apply(damaged[position]);
      if (damaged == text) continue;
      SCOPED_TRACE(std::string(change.what) + " at " + std::to_string(position));
      const TQueueFileRead read = ReadQueueFile(damaged);
      const std::size_t line = LineOf(position);
      const std::string_view first = std::string_view(damaged).substr(0, damaged.find('\n'));
      if (line == 1 && (first == "VelmoraQueue 1" || first == "VelmoraQueue 2" || first == "VelmoraQueue 3")) {
        // Another version the reader knows: the lines read by their own fields.
        EXPECT_FALSE(read.Damaged) << read.Problem;
        EXPECT_EQ(read.Queue, queue);
        continue;
      }
      // A lost LF joins the next line to this one.
      const std::size_t lastLine = text[position] == '\n' ? line + 1 : line;
      EXPECT_TRUE(read.Damaged);
      EXPECT_EQ(read.DamagedLine, line);
      if (line == 1) {
        // Without its first line the file's lines mean nothing.
        EXPECT_TRUE(read.Queue.Entries.empty());
        EXPECT_FALSE(read.HasRunState);
        continue;
      }
      EXPECT_EQ(read.Queue.Entries, EntriesBut(line, lastLine));
      const bool runStateRead = line > kRunningLine;
      EXPECT_EQ(read.HasRunState, runStateRead);
      EXPECT_EQ(read.Queue.Running, runStateRead);
    }
  }
}

// Lines that pass their checks and still cannot be what the writer made.
TEST(QueueFileTest, WholeLinesOutOfPlaceOrOfNoMeaningAreDamage) {
  const std::string head = "VelmoraQueue 1\n" + Checked("Running\t0");
  const std::string one = Checked("PageLink\ta\thttp://h/a\t\t\t\t-1");
  const std::string two = Checked("Direct\tb\thttp://h/b\t\t\t\t5");
  const struct Case {
    const char* what;
    std::string text;
    std::size_t damagedLine;
    std::vector<std::string> names;
  } cases[] = {
      {"whole", head + one + two + Checked("End\t2"), 0, {"a", "b"}},
      {"empty", "", 1, {}},
      {"a later version", "VelmoraQueue 4\n" + Checked("Running\t0") + one + Checked("End\t1"), 1, {}},
      // A line is read by its own fields: a version 1 line under version 3 and
      // a version 3 line under version 1 are what they say.
      {"a version 1 line under version 3",
       "VelmoraQueue 3\n" + Checked("Running\t0") + one + Checked("End\t1"), 0, {"a"}},
      {"a version 3 line under version 1",
       head + Checked("PageLink\tc\thttp://h/c\t\t\t\t-1\t\thttp://h/\t1\t") + one + Checked("End\t2"), 0,
       {"c", "a"}},
      {"no version", "VelmoraQueue\n" + Checked("Running\t0") + one + Checked("End\t1"), 1, {}},
      {"a line gone whole", head + two + Checked("End\t2"), 4, {"b"}},
      {"the Running line gone", "VelmoraQueue 1\n" + one + Checked("End\t1"), 2, {"a"}},
      {"a second Running line", head + one + Checked("Running\t1") + Checked("End\t1"), 4, {"a"}},
      {"Running neither 0 nor 1", "VelmoraQueue 1\n" + Checked("Running\t2") + one + Checked("End\t1"), 2, {"a"}},
      {"text after End", head + one + Checked("End\t1") + two, 5, {"a"}},
      {"End without a count", head + one + Checked("End\t01"), 4, {"a"}},
      {"an unknown kind of line", head + Checked("Ftp\tc\tftp://h/c\t\t\t\t-1") + one + Checked("End\t1"), 3, {"a"}},
      {"an unknown escape", head + Checked("PageLink\tc\\x\thttp://h/c\t\t\t\t-1") + one + Checked("End\t1"), 3,
       {"a"}},
      {"an escape cut off", head + Checked("PageLink\tc\\\thttp://h/c\t\t\t\t-1") + one + Checked("End\t1"), 3,
       {"a"}},
      {"a field too few", head + Checked("PageLink\tc\thttp://h/c\t\t\t-1") + one + Checked("End\t1"), 3, {"a"}},
      {"a field too many", head + Checked("PageLink\tc\thttp://h/c\t\t\t\t\t-1") + one + Checked("End\t1"), 3,
       {"a"}},
      {"a length spelt otherwise", head + Checked("PageLink\tc\thttp://h/c\t\t\t\t+5") + one + Checked("End\t1"), 3,
       {"a"}},
      {"a length too large", head + Checked("PageLink\tc\thttp://h/c\t\t\t\t9223372036854775808") + one +
                                 Checked("End\t1"),
       3, {"a"}},
      {"a check in capitals", head + "PageLink\tc\thttp://h/c\t\t\t\t-1\t" + "ABCDEF01\n" + one + Checked("End\t1"), 3,
       {"a"}},
      {"a line without a check", head + "PageLink\tc\n" + one + Checked("End\t1"), 3, {"a"}},
      {"a raw CR", head + Checked("PageLink\tc\r\thttp://h/c\t\t\t\t-1") + one + Checked("End\t1"), 3, {"a"}},
      {"a raw NUL", head + Checked(std::string("PageLink\tc\0\thttp://h/c\t\t\t\t-1", 28)) + one + Checked("End\t1"), 3,
       {"a"}},
      {"CR LF line ends", "VelmoraQueue 1\r\n" + Checked("Running\t0") + one + Checked("End\t1"), 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TQueueFileRead read = ReadQueueFile(c.text);
    EXPECT_EQ(read.Damaged, c.damagedLine != 0);
    EXPECT_EQ(read.DamagedLine, c.damagedLine);
    EXPECT_EQ(read.Problem.empty(), c.damagedLine == 0);
    std::vector<std::string> names;
    for (const TQueueEntry& entry : read.Queue.Entries) names.push_back(entry.Name);
    EXPECT_EQ(names, c.names);
  }
}

TEST(QueueFileTest, AnotherVersionIsNamedInTheProblem) {
  const TQueueFileRead read = ReadQueueFile("VelmoraQueue 12\n" + Checked("Running\t1") + Checked("End\t0"));
  EXPECT_NE(read.Problem.find("version 12"), std::string::npos) << read.Problem;
  EXPECT_FALSE(read.HasRunState);
}

// Files fetched in parts: the parts come back exactly, and version 1 files,
// which have no parts, still read.
TEST(QueueFileTest, PartsComeBackAndVersion1FilesStillRead) {
  const TQueueEntry inParts{"big.mp4", "http://h/big.mp4", TEntryOrigin::Direct,
                            TResumeState{"/o/h/big.mp4.$$$", "\"b\"", "", 4000000,
                                         {{0, 700000, 1000000},
                                          {1000000, 1000000, 1500000},
                                          {3000000, 3999999, 4000000}}}};
  const TQueueEntry plain{"one.flv", "http://h/one.flv", TEntryOrigin::PageLink, {"/o/h/one.$$$", "", "", 9}};
  const TKeptQueue queue{false, {plain, inParts}};
  const std::string text = QueueFileText(queue);
  EXPECT_EQ(text.substr(0, text.find('\n')), "VelmoraQueue 2");  // nothing of a browser session
  EXPECT_NE(text.find("\t0-700000-1000000,1000000-1000000-1500000,3000000-3999999-4000000\t"), std::string::npos)
      << text;
  const TQueueFileRead read = ReadQueueFile(text);
  EXPECT_FALSE(read.Damaged) << read.Problem;
  EXPECT_EQ(read.Queue, queue);

  // A line an older program wrote reads as an entry without parts.
  const std::string written = "VelmoraQueue 1\n" + Checked("Running\t1") +
                              Checked("Direct\tv.mp4\thttp://h/v.mp4\t/o/h/v.mp4.$$$\t\"e\"\t\t2048") +
                              Checked("End\t1");
  const TQueueFileRead older = ReadQueueFile(written);
  EXPECT_FALSE(older.Damaged) << older.Problem;
  ASSERT_EQ(older.Queue.Entries.size(), 1u);
  EXPECT_EQ(older.Queue.Entries[0].Resume, (TResumeState{"/o/h/v.mp4.$$$", "\"e\"", "", 2048}));

  // Version 2 lines read as entries from no page and not from the browser;
  // a version 3 line's session is 0 or 1, nothing else.
  const std::string v2 = "VelmoraQueue 2\n" + Checked("Running\t1") +
                         Checked("PageLink\tv.mp4\thttp://h/v.mp4\t\t\t\t-1\t0-1-2") + Checked("End\t1");
  const TQueueFileRead second = ReadQueueFile(v2);
  EXPECT_FALSE(second.Damaged) << second.Problem;
  ASSERT_EQ(second.Queue.Entries.size(), 1u);
  EXPECT_EQ(second.Queue.Entries[0].Resume.Parts.size(), 1u);
  EXPECT_TRUE(second.Queue.Entries[0].Referer.empty());
  EXPECT_FALSE(second.Queue.Entries[0].BrowserSession);
  const std::string badSession = "VelmoraQueue 3\n" + Checked("Running\t1") +
                                 Checked("PageLink\tv.mp4\thttp://h/v.mp4\t\t\t\t-1\t\thttp://h/\t2\t") +
                                 Checked("End\t1");
  const TQueueFileRead third = ReadQueueFile(badSession);
  EXPECT_TRUE(third.Damaged);
  EXPECT_EQ(third.DamagedLine, 3u);
  EXPECT_TRUE(third.Queue.Entries.empty());
}

TEST(QueueFileTest, UnreadablePartsLeaveTheEntryWithNothingToResume) {
  const std::string head = "VelmoraQueue 2\n" + Checked("Running\t0");
  const std::string fine = Checked("PageLink\ta\thttp://h/a\t\t\t\t-1\t");
  for (const char* parts : {"1-2", "5-3-9", "0-5-10,8-9-20", "a-b-c", "01-2-3", "0-1-2,", ",", "3-3-3", "0-5-10;"}) {
    SCOPED_TRACE(parts);
    const std::string text = head +
                             Checked(std::string("Direct\tb\thttp://h/b\t/o/h/b.$$$\t\"e\"\t\t100\t") + parts) +
                             fine + Checked("End\t2");
    const TQueueFileRead read = ReadQueueFile(text);
    EXPECT_TRUE(read.Damaged);
    EXPECT_EQ(read.DamagedLine, 3u);
    ASSERT_EQ(read.Queue.Entries.size(), 2u);
    EXPECT_EQ(read.Queue.Entries[0].Name, "b");
    // Not claimed: the file with holes is not continued as one run.
    EXPECT_TRUE(read.Queue.Entries[0].Resume.Empty());
    EXPECT_TRUE(read.Queue.Entries[0].Resume.Parts.empty());
    EXPECT_EQ(read.Queue.Entries[1].Name, "a");
  }
}

}  // namespace
