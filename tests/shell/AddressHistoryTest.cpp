/*
 * Checks that the typed-address history reads a file of one address per line, trimming each line,
 * dropping blank and repeated lines and keeping at most twenty-five. It also checks that Remember
 * moves an address to the front, rewrites the file, and reports a failed write through its error
 * text.
 */
#include "shell/AddressHistory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Sandbox.h"

namespace {

using shell::AddressHistory;
using V = std::vector<std::string>;

class AddressHistoryTest : public testsupport::SandboxedTest {
 protected:
  std::string Path() const { return sandbox / "TypedAddresses.txt"; }
};

TEST_F(AddressHistoryTest, LoadTrimsSkipsBlanksAndRepeatsAndKeepsTwentyFive) {
  // The first line has spaces and a CR around it, two blank or space-only lines follow, and the
  // third address repeats the first, so three distinct addresses plus forty numbered ones reach
  // Load.
  std::string text = "  http://a/  \r\n\n   \nhttp://b/\nhttp://a/\n";
  for (int i = 0; i < 40; ++i) text += "http://n" + std::to_string(i) + "/\n";
  sandbox.WriteFile("TypedAddresses.txt", text);
  AddressHistory history(Path());
  history.Load();
  ASSERT_EQ(history.Entries().size(), 25u);
  EXPECT_EQ(history.Entries()[0], "http://a/");
  EXPECT_EQ(history.Entries()[1], "http://b/");
  // With a and b first, 23 numbered entries fit in the 25, n0 through n22, so the last entry is
  // n22.
  EXPECT_EQ(history.Entries()[24], "http://n22/");

  // A missing file loads as an empty list, not as an error.
  AddressHistory missing(sandbox / "absent.txt");
  missing.Load();
  EXPECT_EQ(missing.Entries(), V());
}

TEST_F(AddressHistoryTest, RememberPutsTheAddressFirstOnceAndWritesTheFile) {
  AddressHistory history(Path());
  history.Load();
  // The address is stored trimmed, and remembering it again moves it to the front without a second
  // copy.
  EXPECT_TRUE(history.Remember(" http://a/ "));
  EXPECT_TRUE(history.Remember("http://b/"));
  EXPECT_TRUE(history.Remember("http://a/"));
  // A blank address still returns true but adds no entry.
  EXPECT_TRUE(history.Remember("   "));
  EXPECT_EQ(history.Entries(), V({"http://a/", "http://b/"}));
  // The file holds the entries newest first, each ending in a newline.
  EXPECT_EQ(testsupport::Sandbox::ReadFile(Path()), "http://a/\nhttp://b/\n");
  // Thirty more addresses push the oldest out at 25, and a fresh object loading the file sees the
  // same list with the last one remembered first.
  for (int i = 0; i < 30; ++i) history.Remember("http://n" + std::to_string(i) + "/");
  EXPECT_EQ(history.Entries().size(), 25u);
  AddressHistory again(Path());
  again.Load();
  EXPECT_EQ(again.Entries(), history.Entries());
  EXPECT_EQ(again.Entries().front(), "http://n29/");

  AddressHistory unwritable(sandbox / "no/such/folder/TypedAddresses.txt");
  std::string error;
  // The folder does not exist, so the write fails: Remember returns false and fills the error
  // text.
  EXPECT_FALSE(unwritable.Remember("http://x/", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
