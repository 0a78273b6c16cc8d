// The journal beside a stream's ".$$$": its text read back as written, and
// every text it could be confused with refused, so that a damaged journal
// starts the file over instead of resuming at a wrong place.
#include <gtest/gtest.h>

#include "download/StreamJournal.h"
#include "support/Sandbox.h"

namespace download {
namespace {

// Its fields appear in the text in this order: playlist, media, segments, next-sequence and bytes.
const TStreamJournal kJournal{"http://a/b/master.m3u8?t=1", "http://a/b/720p/index.m3u8", 12, 112, 1234567};

TEST(StreamJournalTest, TheTextIsReadBackAsWritten) {
  const std::string text = StreamJournalText(kJournal);
  // A version line, then one "name value" line for each field in a fixed order, each ending in a
  // newline.
  EXPECT_EQ(text,
            "velmora stream journal 1\nplaylist http://a/b/master.m3u8?t=1\nmedia http://a/b/720p/index.m3u8\n"
            "segments 12\nnext-sequence 112\nbytes 1234567\n");
  EXPECT_EQ(ReadStreamJournalText(text), kJournal);
}

TEST(StreamJournalTest, ATextOfAnotherFormIsNoJournal) {
  const std::string good = StreamJournalText(kJournal);
  // Replaces only the first occurrence of `from`; each case's `from` must be in `good`, or find
  // gives npos and replace throws.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // Each text is a valid journal with one change, so the reader must insist on the exact version,
  // all lines in order, nothing after them, and non-negative whole numbers after a single blank.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"another version", replaced("journal 1", "journal 2")},
      {"cut off", good.substr(0, good.find("bytes"))},
      {"a line more", good + "extra 1\n"},
      {"lines swapped", replaced("segments 12\nnext-sequence 112", "next-sequence 112\nsegments 12")},
      {"negative bytes", replaced("bytes 1234567", "bytes -1")},
      {"not a number", replaced("segments 12", "segments 12x")},
      {"no value", replaced("segments 12", "segments ")},
      {"name without blank", replaced("bytes 1234567", "bytes1234567")},
  };
  for (const auto& [name, text] : cases) EXPECT_FALSE(ReadStreamJournalText(text)) << name;
}

TEST(StreamJournalTest, SavedAndLoadedBesideTheFile) {
  testsupport::Sandbox sandbox;
  const std::string path = StreamJournalPath(sandbox / "clip.$$$");
  EXPECT_EQ(path, sandbox / "clip.$$$.journal");
  // Nothing has been saved yet, so the load finds no journal.
  EXPECT_FALSE(LoadStreamJournal(path));
  std::string error;
  ASSERT_TRUE(SaveStreamJournal(path, kJournal, &error)) << error;
  EXPECT_EQ(LoadStreamJournal(path), kJournal);
  // The folder does not exist, so the save fails and the error text is filled in.
  EXPECT_FALSE(SaveStreamJournal(sandbox / "missing/clip.$$$.journal", kJournal, &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace download
