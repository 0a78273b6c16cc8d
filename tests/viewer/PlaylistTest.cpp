#include "viewer/Playlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/Sandbox.h"
#include "viewer/FormatTime.h"

namespace {

using viewer::TPlaylist;

std::vector<std::string> Texts(const TPlaylist& list) {
  std::vector<std::string> texts;
  for (const auto& entry : list.Entries()) texts.push_back(entry.text);
  return texts;
}

std::vector<bool> Marks(const TPlaylist& list) {
  std::vector<bool> marks;
  for (const auto& entry : list.Entries()) marks.push_back(entry.checked);
  return marks;
}

TEST(FormatTimeTest, HoursUnpaddedMinutesAndSecondsTwoDigitsTruncated) {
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

TEST(PlaylistTest, SplitsLinesAsTheyStand) {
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
  list.Add("/m/a.mp3", true);  // the same path twice
  list.Add("/m/c.mp3", false);
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"/m/a.mp3", "/m/b.mp3", "/m/a.mp3", "/m/c.mp3"}));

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
  list.SetChecked(0, true);
  list.SetChecked(9, false);
  list.Remove(-1);
  list.Remove(4);
  list.Move(7, 0);
  EXPECT_FALSE(changed());
  EXPECT_EQ(list.Count(), 4);

  list.Move(0, 3);
  EXPECT_TRUE(changed());
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"/m/b.mp3", "/m/a.mp3", "/m/c.mp3", "/m/a.mp3"}));
  list.Move(2, 99);  // past the end: last
  EXPECT_EQ(Texts(list), (std::vector<std::string>{"/m/b.mp3", "/m/a.mp3", "/m/a.mp3", "/m/c.mp3"}));
  EXPECT_EQ(Marks(list), (std::vector<bool>{true, false, true, true}));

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

class PlaylistFileTest : public testsupport::SandboxedTest {};

TEST_F(PlaylistFileTest, FiveLineFileGivesFiveUncheckedEntriesAndSavesBackWithCrLf) {
  const std::string lines[] = {"#EXTM3U", "", "/home/u/Videos/clip one.flv", "http://example.com/a.mp3",
                               "www.example.com.mp3"};
  sandbox.WriteFile("list.m3u", lines[0] + "\n" + lines[1] + "\n" + lines[2] + "\n" + lines[3] + "\n" + lines[4] +
                                    "\n");
  TPlaylist list;
  list.Add("old", true);
  viewer::LoadPlaylistFile(sandbox / "list.m3u", list);
  EXPECT_EQ(Texts(list), std::vector<std::string>(std::begin(lines), std::end(lines)));
  EXPECT_EQ(Marks(list), std::vector<bool>(5, false));

  list.Add("/added.mp3", true);
  viewer::SavePlaylistFile(sandbox / "list.m3u", list);
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "list.m3u"),
            "#EXTM3U\r\n\r\n/home/u/Videos/clip one.flv\r\nhttp://example.com/a.mp3\r\nwww.example.com.mp3\r\n"
            "/added.mp3\r\n");
  // And back again: the same entries, all unchecked now.
  TPlaylist again;
  viewer::LoadPlaylistFile(sandbox / "list.m3u", again);
  EXPECT_EQ(Texts(again), Texts(list));
  EXPECT_EQ(Marks(again), std::vector<bool>(6, false));

  TPlaylist empty;
  viewer::SavePlaylistFile(sandbox / "empty.m3u", empty);
  EXPECT_TRUE(testsupport::Sandbox::Exists(sandbox / "empty.m3u"));
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "empty.m3u"), "");
}

TEST_F(PlaylistFileTest, FailuresRaiseTheirTextAndAFailedLoadKeepsTheList) {
  TPlaylist list;
  list.Add("kept?", true);
  try {
    viewer::LoadPlaylistFile(sandbox / "missing.m3u", list);
    FAIL() << "no error";
  } catch (const viewer::TPlaylistFileError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + sandbox / "missing.m3u" + "\". No such file or directory");
  }
  ASSERT_EQ(list.Count(), 1);
  EXPECT_EQ(list.Entry(0).text, "kept?");

  ::mkdir((sandbox / "folder.m3u").c_str(), 0700);
  EXPECT_THROW(viewer::LoadPlaylistFile(sandbox / "folder.m3u", list), viewer::TPlaylistFileError);
  ASSERT_EQ(list.Count(), 1);
  EXPECT_TRUE(list.Entry(0).checked);

  list.Add("x", false);
  EXPECT_THROW(viewer::SavePlaylistFile(sandbox / "no/such/folder/list.m3u", list), viewer::TPlaylistFileError);
  EXPECT_THROW(viewer::SavePlaylistFile(sandbox / "folder.m3u", list), viewer::TPlaylistFileError);
}

}  // namespace
