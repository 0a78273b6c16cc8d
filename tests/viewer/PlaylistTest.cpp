/*
 * Checks the viewer's playlist model and the text around it: time and clock formatting from
 * 100-nanosecond units, seek targets kept inside a clip, splitting playlist text into lines, and
 * editing with a version counter that moves only on real changes. The M3U reader is fed whole,
 * byte by byte and in random splits, and must give the same entries and loop value each way.
 * Saving and loading are traced through text and through sandbox files, including the viewer's own
 * marks for check state and looping, a long file loaded in slices that the caller may give up, and
 * the errors raised when a file cannot be opened or written.
 */
#include "viewer/Playlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "support/Sandbox.h"
#include "support/Splits.h"
#include "viewer/FormatTime.h"

namespace {

using viewer::TPlaylist;

// The paths of the list in order, for comparing whole lists at once.
std::vector<std::string> Texts(const TPlaylist& list) {
  std::vector<std::string> texts;
  for (const auto& entry : list.Entries()) texts.push_back(entry.text);
  return texts;
}

// The check marks of the list in order; with Texts it describes the whole list.
std::vector<bool> Marks(const TPlaylist& list) {
  std::vector<bool> marks;
  for (const auto& entry : list.Entries()) marks.push_back(entry.checked);
  return marks;
}

TEST(FormatTimeTest, HoursUnpaddedMinutesAndSecondsTwoDigitsTruncated) {
  // Units of 100 ns, 10,000,000 per second: 2,147,483,647 is 214.7 s, shown as 3 minutes 34
  // seconds, and 9,999,999 is just under one second, so it truncates to 0:00:00.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0:00:00"},
      {600000000, "0:01:00"},
      {2147483647, "0:03:34"},
      {9999999, "0:00:00"},
      {1840000000, "0:03:04"},
      {36000000000, "1:00:00"},
      {36000000000LL * 25 + 10000000 * 61, "25:01:01"},  // past the 32-bit range
      {-1, "0:00:00"},                                   // an error result
      {-2, "0:00:00"},
  };
  for (const auto& [units, text] : cases) EXPECT_EQ(viewer::FormatTime(units), text) << units;
}

TEST(FormatTimeTest, PlayerClockIsMinutesAndSecondsUntilAnHour) {
  // Below an hour the clock drops the hour field: 35,990,000,000 units is 3599 s, 59:59, and
  // 36,000,000,000 is the first value shown with hours.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0:00"},
      {9999999, "0:00"},  // truncated, never rounded up
      {30000000, "0:03"},
      {100000000, "0:10"},
      {590000000, "0:59"},
      {600000000, "1:00"},
      {35990000000, "59:59"},
      {36000000000, "1:00:00"},
      {36000000000LL + 610000000, "1:01:01"},
      {36000000000LL * 25, "25:00:00"},  // past the 32-bit range
      {-1, "0:00"},                      // not known
  };
  for (const auto& [units, text] : cases) EXPECT_EQ(viewer::FormatClock(units), text) << units;
  // Position and length are joined with " / "; a negative length such as -2 reads as 0:00, as a
  // negative position does.
  EXPECT_EQ(viewer::FormatPositionAndLength(30000000, 100000000), "0:03 / 0:10");
  EXPECT_EQ(viewer::FormatPositionAndLength(0, -2), "0:00 / 0:00");
  EXPECT_EQ(viewer::FormatPositionAndLength(610000000, 36000000000LL), "1:01 / 1:00:00");
}

TEST(FormatTimeTest, SeekTargetStaysWithinTheClip) {
  constexpr std::int64_t s = 10000000;
  struct Case {
    std::int64_t position, delta, length, target;
  };
  // Position plus delta, kept within 0 and the length; a length of 0 or -1 sets no upper limit (3
  // s + 10 s stays 13 s), and a position of -1 counts as 0, so the target is the delta itself, 10
  // s, not one unit less.
  const Case cases[] = {
      {3 * s, 10 * s, 30 * s, 13 * s},  {13 * s, -10 * s, 30 * s, 3 * s},  {3 * s, -10 * s, 30 * s, 0},
      {25 * s, 10 * s, 30 * s, 30 * s}, {30 * s, 10 * s, 30 * s, 30 * s},  {0, -10 * s, 30 * s, 0},
      {3 * s, 10 * s, 0, 13 * s},       {3 * s, 10 * s, -1, 13 * s},       {-1, 10 * s, 30 * s, 10 * s},
  };
  for (const Case& c : cases)
    EXPECT_EQ(viewer::SeekTarget(c.position, c.delta, c.length), c.target)
        << c.position << " " << c.delta << " " << c.length;
}

TEST(PlaylistTest, SplitsLinesAsTheyStand) {
  // CR, LF and CR LF each end a line, a final line end adds no empty line, and blanks are kept; in
  // the last case a lone CR ends "a" and the CR LF after it ends an empty line.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\rb\r\nc\n", {"a", "b", "c"}},
      {"\r\n", {""}},
      {"\n\n", {"", ""}},
      {"  padded  \r\n#EXTM3U\r\n", {"  padded  ", "#EXTM3U"}},
      {"a\r\r\nb", {"a", "", "b"}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(viewer::SplitPlaylistLines(text), lines) << text;
}

TEST(PlaylistTest, EditingKeepsOrderMarksAndCountsEveryChange) {
  TPlaylist list;
  list.Add("/m/a.mp3", true);
  list.Add("/m/b.mp3", false);
  // Adding does not look for duplicates: the same path becomes a second entry.
  list.Add("/m/a.mp3", true);  // the same path twice
  list.Add("/m/c.mp3", false);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"/m/a.mp3", "/m/b.mp3", "/m/a.mp3", "/m/c.mp3"}));

  // changed() reports whether Version moved since it was last asked and takes the new value, so
  // each check covers only the calls since the one before.
  auto version = list.Version();
  auto changed = [&] {
    const bool was = list.Version() != version;
    version = list.Version();
    return was;
  };
  list.InvertChecked();
  EXPECT_TRUE(changed());
  EXPECT_EQ(Marks(list), (std::vector<bool>{false, true, false, true}));
  list.SetChecked(0, true);
  EXPECT_TRUE(changed());
  // Setting a mark to the value it already has and calls with out-of-range indices are all
  // ignored, and none of them counts as a change.
  list.SetChecked(0, true);
  list.SetChecked(9, false);
  list.Remove(-1);
  list.Remove(4);
  list.Move(7, 0);
  EXPECT_FALSE(changed());
  EXPECT_EQ(list.Count(), 4);

  // Move takes an entry out and puts it at the new index: a, b, a, c with index 0 moved to 3 gives
  // b, a, c, a, the first a now last.
  list.Move(0, 3);
  EXPECT_TRUE(changed());
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"/m/b.mp3", "/m/a.mp3", "/m/c.mp3", "/m/a.mp3"}));
  list.Move(2, 99);  // past the end: last
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"/m/b.mp3", "/m/a.mp3", "/m/a.mp3", "/m/c.mp3"}));
  EXPECT_EQ(Marks(list), (std::vector<bool>{true, false, true, true}));

  // Marks before this are true, false, true, true, so only the unchecked a remains.
  list.DeleteChecked();
  EXPECT_TRUE(changed());
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"/m/a.mp3"}));
  list.CheckAll();
  EXPECT_EQ(Marks(list), (std::vector<bool>{true}));
  list.UncheckAll();
  EXPECT_EQ(Marks(list), (std::vector<bool>{false}));
  list.Remove(0);
  EXPECT_EQ(list.Count(), 0);
  list.Add("x", false);
  list.Clear();
  EXPECT_TRUE(changed());
  EXPECT_EQ(list.Count(), 0);
}

// An entry as the tests write it: "[x] path | title" (the title part only
// when the entry has one).
std::vector<std::string> Shown(const std::vector<viewer::TPlaylistEntry>& entries) {
  std::vector<std::string> rows;
  for (const auto& entry : entries) {
    // An entry with info shows " | " and its title even when the title is empty, which tells a
    // title line without a title apart from no title line.
    std::string row = (entry.checked ? "[x] " : "[ ] ") + entry.text;
    if (!entry.info.empty()) row += " | " + entry.Title();
    rows.push_back(row);
  }
  return rows;
}

struct ReaderCase {
  const char* name;
  std::string text;
  std::vector<std::string> entries;
  // The loop value the text yields; empty when it has no loop mark or one that says nothing.
  std::optional<bool> loop;
};

// Whole files, odd lines, every line end, the byte-order mark, the marks of
// the viewer's own kept list; each fed whole, byte by byte and in random
// splits.
TEST(PlaylistReaderTest, CommentLinesAreNotEntriesAndTitlesGoToTheNextEntry) {
  const ReaderCase cases[] = {
      {"empty", "", {}, std::nullopt},
      {"header only", "#EXTM3U\r\n", {}, std::nullopt},
      {"plain list, no final line end", "/m/a.mp3\n/m/b c.flv", {"[x] /m/a.mp3", "[x] /m/b c.flv"}, std::nullopt},
      {"extended, CR LF",
       "#EXTM3U\r\n#EXTINF:184,Artist - Song\r\n/m/song.mp3\r\n#EXTINF:-1,Stream\r\nhttp://example.com/live\r\n",
       {"[x] /m/song.mp3 | Artist - Song", "[x] http://example.com/live | Stream"},
       std::nullopt},
      {"byte-order mark before the header", "\xEF\xBB\xBF#EXTM3U\n#EXTINF:3,T\n/m/t.mp4\n", {"[x] /m/t.mp4 | T"},
       std::nullopt},
      {"byte-order mark before a path", "\xEF\xBB\xBF/m/a.mp3\r\n", {"[x] /m/a.mp3"}, std::nullopt},
      {"CR only, blank lines, odd comments", "#EXTM3U\r\r  \r#PLAYLIST:x\r/m/a.mp3\r\r#\r/m/b.mp3\r",
       {"[x] /m/a.mp3", "[x] /m/b.mp3"}, std::nullopt},
      {"mixed line ends, CR CR LF", "/m/a.mp3\r\r\n/m/b.mp3\n\r/m/c.mp3", {"[x] /m/a.mp3", "[x] /m/b.mp3", "[x] /m/c.mp3"},
       std::nullopt},
      {"paths as they stand", "  /m/padded.mp3  \n", {"[x]   /m/padded.mp3  "}, std::nullopt},
      {"title with attributes and commas",
       "#EXTINF:-1 tvg-name=\"a,b\" group=\"x\", Title, with comma \n/m/a.mp3\n",
       {"[x] /m/a.mp3 | Title, with comma"}, std::nullopt},
      {"title line without a title", "#EXTINF:12\n/m/a.mp3\n", {"[x] /m/a.mp3 | "}, std::nullopt},
      {"a title goes to the next entry only", "#EXTINF:1,One\n/m/1.mp3\n/m/2.mp3\n", {"[x] /m/1.mp3 | One", "[x] /m/2.mp3"},
       std::nullopt},
      {"a title with no entry after it", "/m/1.mp3\n#EXTINF:1,Dangling\n", {"[x] /m/1.mp3"}, std::nullopt},
      {"marks and loop of the kept list",
       "#EXTM3U\r\n#VELMORA-LOOP:1\r\n#EXTINF:5,Five\r\n#VELMORA-CHECKED:0\r\n/m/5.mp3\r\n#VELMORA-CHECKED:1\r\n/m/"
       "6.mp3\r\n/m/7.mp3\r\n",
       {"[ ] /m/5.mp3 | Five", "[x] /m/6.mp3", "[x] /m/7.mp3"}, true},
      {"a mark holds for one entry", "#VELMORA-CHECKED:0\n/m/a.mp3\n/m/b.mp3\n#VELMORA-LOOP:0\n",
       {"[ ] /m/a.mp3", "[x] /m/b.mp3"}, false},
      {"marks that say nothing", "#VELMORA-CHECKED:maybe\n/m/a.mp3\n#VELMORA-LOOP:\n", {"[x] /m/a.mp3"}, std::nullopt},
  };
  for (const ReaderCase& c : cases) {
    // Every way of cutting the text must give the same result, so the reader must hold partial
    // lines, including a CR whose LF comes in the next piece, until more text or Finish arrives.
    for (const std::vector<std::string>& pieces : testsupport::Splits(c.text)) {
      SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(pieces.size()) + " pieces");
      viewer::TPlaylistReader reader;
      for (const std::string& piece : pieces) reader.Feed(piece);
      // Finish takes the last line when it has no line end, as in the plain-list case.
      reader.Finish();
      EXPECT_EQ(Shown(reader.Entries()), c.entries);
      EXPECT_EQ(reader.Loop(), c.loop);
    }
    TPlaylist list;
    // LoadText replaces what the list held and returns the same loop value as the reader.
    list.Add("replaced", false);
    EXPECT_EQ(list.LoadText(c.text), c.loop) << c.name;
    EXPECT_EQ(Shown(list.Entries()), c.entries) << c.name;
  }
}

TEST(PlaylistReaderTest, WhatIsShownIsTheTitleElseTheFileName) {
  // A blank title falls back to the file name, the part after the last slash; when nothing follows
  // the last slash, the whole text is shown.
  const std::pair<viewer::TPlaylistEntry, const char*> cases[] = {
      {{"/home/u/Videos/a long folder name/clip one.flv", true}, "clip one.flv"},
      {{"/home/u/Videos/clip.flv", true, "12,My clip"}, "My clip"},
      {{"/home/u/Videos/clip.flv", true, "12,  "}, "clip.flv"},
      {{"relative.mp3", false}, "relative.mp3"},
      {{"http://example.com/v/x.mp4", false}, "x.mp4"},
      {{"/home/u/folder/", false}, "/home/u/folder/"},
      {{"", false}, ""},
  };
  for (const auto& [entry, shown] : cases) EXPECT_EQ(viewer::DisplayName(entry), shown) << entry.text;
}

// What is saved loads as it was: entries, titles, and for the kept list the
// check marks and the loop setting.
TEST(PlaylistReaderTest, SavedTextLoadsAsItWas) {
  TPlaylist list;
  list.LoadText("#EXTM3U\n#EXTINF:184,Artist - Song\n/m/song.mp3\n/m/plain.flv\n#EXTINF:-1 a=\"1,2\",X\nhttp://h/x\n");
  list.SetChecked(1, false);
  list.Add("/m/added later.mp4", true);
  // Without options the text has the header, each title line as it was read, and the paths, all
  // ending in CR LF, with no marks: the unchecked entry is saved like any other.
  EXPECT_EQ(list.SaveText(),
            "#EXTM3U\r\n#EXTINF:184,Artist - Song\r\n/m/song.mp3\r\n/m/plain.flv\r\n#EXTINF:-1 a=\"1,2\",X\r\nhttp://h/"
            "x\r\n/m/added later.mp4\r\n");
  // With both options on, the loop line follows the header and each path gets its check line just
  // before it, after its title line.
  EXPECT_EQ(list.SaveText({true, true}),
            "#EXTM3U\r\n#VELMORA-LOOP:1\r\n#EXTINF:184,Artist - Song\r\n#VELMORA-CHECKED:1\r\n/m/song.mp3\r\n"
            "#VELMORA-CHECKED:0\r\n/m/plain.flv\r\n#EXTINF:-1 a=\"1,2\",X\r\n#VELMORA-CHECKED:1\r\nhttp://h/x\r\n"
            "#VELMORA-CHECKED:1\r\n/m/added later.mp4\r\n");

  for (const bool loop : {false, true}) {
    TPlaylist again;
    // Whatever the loop value, the marked text brings back that loop value, the marks and the
    // titles.
    EXPECT_EQ(again.LoadText(list.SaveText({true, loop})), loop);
    EXPECT_EQ(Shown(again.Entries()), Shown(list.Entries()));
  }
  // A list the user saves loads checked, as every loaded list does.
  TPlaylist loaded;
  // Text without the viewer's marks gives no loop value and every entry checked.
  EXPECT_EQ(loaded.LoadText(list.SaveText()), std::nullopt);
  EXPECT_EQ(Shown(loaded.Entries()), (std::vector<std::string>{"[x] /m/song.mp3 | Artist - Song", "[x] /m/plain.flv",
                                                               "[x] http://h/x | X", "[x] /m/added later.mp4"}));
}

class PlaylistFileTest : public testsupport::SandboxedTest {};

TEST_F(PlaylistFileTest, FiveLineFileGivesItsEntriesCheckedAndSavesBackWithItsHeader) {
  const std::string lines[] = {"#EXTM3U", "", "/home/u/Videos/clip one.flv", "http://example.com/a.mp3",
                               "www.example.com.mp3"};
  // The blank second line must not become an entry, and the "old" entry is replaced, leaving the
  // three paths.
  sandbox.WriteFile("list.m3u", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n" + lines[4] +
                                    "\n");
  TPlaylist list;
  list.Add("old", true);
  EXPECT_TRUE(viewer::LoadPlaylistFile(sandbox / "list.m3u", list));
  EXPECT_EQ(Texts(list), std::vector<std::string>(std::begin(lines) + 2, std::end(lines)));
  EXPECT_EQ(Marks(list), std::vector<bool>(3, true));

  list.Add("/added.mp3", false);
  viewer::SavePlaylistFile(sandbox / "list.m3u", list);
  // Saved with CR LF line ends and without the blank line; the unchecked entry is written like the
  // rest.
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "list.m3u"),
            "#EXTM3U\r\n/home/u/Videos/clip one.flv\r\nhttp://example.com/a.mp3\r\nwww.example.com.mp3\r\n"
            "/added.mp3\r\n");
  // And back again: the same entries, all checked now.
  TPlaylist again;
  viewer::LoadPlaylistFile(sandbox / "list.m3u", again);
  EXPECT_EQ(Texts(again), Texts(list));
  EXPECT_EQ(Marks(again), std::vector<bool>(4, true));

  // The kept list keeps its marks and the loop setting through the file.
  std::optional<bool> loop;
  // Written with marks and loop on; read back, the unchecked last entry stays unchecked and the
  // out value receives the loop setting.
  viewer::SavePlaylistFile(sandbox / "kept.m3u", list, {true, true});
  TPlaylist kept;
  EXPECT_TRUE(viewer::LoadPlaylistFile(sandbox / "kept.m3u", kept, {}, &loop));
  EXPECT_EQ(Marks(kept), (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(loop, true);

  TPlaylist empty;
  viewer::SavePlaylistFile(sandbox / "empty.m3u", empty);
  // An empty list still writes its header line.
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "empty.m3u"), "#EXTM3U\r\n");
}

// A long file is read in slices with the caller's work in between; the
// caller may give the load up, and the list is then as it was.
TEST_F(PlaylistFileTest, ALongFileIsReadInSlicesAndMayBeGivenUp) {
  std::string text = "#EXTM3U\r\n";
  constexpr int kEntries = 200000;
  // 200,000 title and path pairs make a file large enough to need several slices.
  for (int i = 0; i < kEntries; ++i) text += "#EXTINF:1,Title " + std::to_string(i) + "\r\n/m/" + std::to_string(i) + ".mp3\r\n";
  sandbox.WriteFile("long.m3u", text);

  int slices = 0;
  TPlaylist list;
  // The callback runs between slices and returns true to go on; more than two calls show the file
  // was not read in one go.
  EXPECT_TRUE(viewer::LoadPlaylistFile(sandbox / "long.m3u", list, [&] { return ++slices > 0; }));
  EXPECT_GT(slices, 2);
  ASSERT_EQ(list.Count(), kEntries);
  EXPECT_EQ(list.Entry(kEntries - 1).text, "/m/" + std::to_string(kEntries - 1) + ".mp3");
  EXPECT_EQ(list.Entry(kEntries - 1).Title(), "Title " + std::to_string(kEntries - 1));

  TPlaylist kept;
  kept.Add("/m/mine.mp3", false);
  const auto version = kept.Version();
  int calls = 0;
  // The callback says stop on its second call; the load then returns false and the list, down to
  // its Version, is what it was before.
  EXPECT_FALSE(viewer::LoadPlaylistFile(sandbox / "long.m3u", kept, [&] { return ++calls < 2; }));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(Texts(kept), std::vector<std::string>{"/m/mine.mp3"});
  EXPECT_EQ(kept.Version(), version);
}

TEST_F(PlaylistFileTest, FailuresRaiseTheirTextAndAFailedLoadKeepsTheList) {
  TPlaylist list;
  list.Add("kept?", true);
  try {
    viewer::LoadPlaylistFile(sandbox / "missing.m3u", list);
    FAIL() << "no error";
  } catch (const viewer::TPlaylistFileError& e) {
    // The error text carries the path in quotes and the system's reason.
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + sandbox / "missing.m3u" + "\". No such file or directory");
  }
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Entry(0).text, "kept?");

  ::mkdir((sandbox / "folder.m3u").c_str(), 0700);
  // A folder cannot be loaded as a playlist; the list and its mark stay as they were.
  EXPECT_THROW(viewer::LoadPlaylistFile(sandbox / "folder.m3u", list), viewer::TPlaylistFileError);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_TRUE(list.Entry(0).checked);

  list.Add("x", false);
  // Saving fails both where the folder is missing and where the name is a folder.
  EXPECT_THROW(viewer::SavePlaylistFile(sandbox / "no/such/folder/list.m3u", list), viewer::TPlaylistFileError);
  EXPECT_THROW(viewer::SavePlaylistFile(sandbox / "folder.m3u", list), viewer::TPlaylistFileError);
}

}  // namespace
