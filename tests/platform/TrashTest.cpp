// The trash, checked by the files a file manager reads back:
// the item under files/, its info/<name>.trashinfo, and nothing deleted.
#include "platform/Trash.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "support/Sandbox.h"

namespace {

using platform::Trash;
using platform::TTrashResult;
using testsupport::Sandbox;

// 2024-03-05 14:07:09 UTC.
constexpr std::time_t kDeletedAt = 1709647629;
// Effective user id as text, which names the per-user trash folders on other volumes:
// ".Trash-<uid>" at a volume's top, or "<uid>" inside a shared ".Trash".
const std::string kUid = std::to_string(::geteuid());

// lstat rather than stat, so a link reports its own mode and not its target's; the mask keeps the
// sticky and set-id bits, and a missing path gives 0, which fails any 0700 or 0600 expectation.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Expected .trashinfo text for an already encoded path: kDeletedAt written as local time with no
// zone suffix, which matches only because SetUp fixes the zone to UTC.
std::string Info(const std::string& path) {
  return "[Trash Info]\nPath=" + path + "\nDeletionDate=2024-03-05T14:07:09\n";
}

class TrashTest : public testsupport::SandboxedTest {
 protected:
  // TZ is saved and set to UTC0, and tzset makes the change take effect for local-time conversion
  // before any Trash formats a date; homeTrash keeps its trailing slash because results are
  // compared against it as is.
  void SetUp() override {
    // Deletion dates are local times; this one is fixed.
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (tz) savedTz_ = tz;
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    homeTrash = sandbox / "data/Trash/";
  }
  // Restores the caller's TZ, or its absence, and calls tzset again so later tests do not inherit
  // UTC.
  void TearDown() override {
    if (hadTz_)
      ::setenv("TZ", savedTz_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  // A fixed clock, so every info file carries the same deletion date and can be compared byte for
  // byte with Info.
  Trash HomeTrash() const { return Trash(homeTrash, [] { return kDeletedAt; }); }

  std::string homeTrash;

 private:
  bool hadTz_ = false;
  std::string savedTz_;
};

// Each case gives the path as handed in, the name under files/ and info/, and the path recorded:
// spaces, parentheses and UTF-8 bytes are percent-encoded, a trailing slash is dropped, and
// "site/../empty" is recorded as out + "empty".
TEST_F(TrashTest, ItemsGoToTheHomeTrashWithTheirInfoFiles) {
  sandbox.WriteFile("out/site/Clip.FLV", "clip");
  sandbox.WriteFile("out/site/My Clip (1) \xc3\xa9t\xc3\xa9.mp4", "accents");
  sandbox.WriteFile("out/other/a.flv", "a");
  sandbox.WriteFile("out/other/sub/b.flv", "b");
  // A link whose target does not exist: the link itself is trashed, which only works if the move
  // never follows it.
  ASSERT_EQ(::symlink("/nonexistent/target", (sandbox / "out/link.flv").c_str()), 0);
  ASSERT_EQ(::mkdir((sandbox / "out/empty").c_str(), 0700), 0);
  const std::string out = sandbox / "out/";

  const struct Case {
    std::string path;  // as handed in
    std::string name;  // in files/ and info/
    std::string recorded;
  } cases[] = {
      {out + "site/Clip.FLV", "Clip.FLV", out + "site/Clip.FLV"},
      {out + "site/My Clip (1) \xc3\xa9t\xc3\xa9.mp4", "My Clip (1) \xc3\xa9t\xc3\xa9.mp4",
       out + "site/My%20Clip%20%281%29%20%C3%A9t%C3%A9.mp4"},
      {out + "other/", "other", out + "other"},  // a folder with all it holds
      {out + "link.flv", "link.flv", out + "link.flv"},  // the link, not what it names
      {out + "site/../empty", "empty", out + "empty"},
  };
  // One Trash for every case; the names are all distinct, so none of them gets a numbered suffix
  // here.
  const Trash trash = HomeTrash();
  for (const Case& c : cases) {
    const TTrashResult result = trash.MoveToTrash(c.path);
    ASSERT_TRUE(result.Moved) << c.path << ": " << result.Error;
    EXPECT_EQ(result.TrashFolder, homeTrash);
    EXPECT_EQ(result.Name, c.name);
    EXPECT_EQ(Sandbox::ReadFile(homeTrash + "info/" + c.name + ".trashinfo"), Info(c.recorded)) << c.path;
    // Info files are readable by the user alone.
    EXPECT_EQ(ModeOf(homeTrash + "info/" + c.name + ".trashinfo"), 0600u);
  }
  EXPECT_EQ(Sandbox::ReadFile(homeTrash + "files/Clip.FLV"), "clip");
  EXPECT_EQ(Sandbox::ReadFile(homeTrash + "files/My Clip (1) \xc3\xa9t\xc3\xa9.mp4"), "accents");
  EXPECT_EQ(Sandbox::ReadFile(homeTrash + "files/other/sub/b.flv"), "b");
  struct stat st {};
  ASSERT_EQ(::lstat((homeTrash + "files/link.flv").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat((homeTrash + "files/empty").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Nothing is left where it was, and the trash was made private.
  EXPECT_FALSE(Sandbox::Exists(out + "site/Clip.FLV"));
  EXPECT_FALSE(Sandbox::Exists(out + "other"));
  EXPECT_FALSE(Sandbox::Exists(out + "empty"));
  EXPECT_EQ(ModeOf(homeTrash + "files"), 0700u);
  EXPECT_EQ(ModeOf(homeTrash + "info"), 0700u);
}

// Suffixes count up from " (2)" and skip any name already taken in files/, even without an info
// file: the third clip becomes "clip (4).flv" because "clip (3).flv" is occupied.
TEST_F(TrashTest, NamesAreMadeUniqueAndAnEntryWithoutItsInfoIsNotReplaced) {
  // Four folders each hold clip.flv whose contents name the folder, so the files checked at the
  // end show which one got which suffix.
  for (const char* folder : {"a", "b", "c", "d"}) sandbox.WriteFile(std::string("out/") + folder + "/clip.flv", folder);
  sandbox.WriteFile("out/a/noext", "1");
  sandbox.WriteFile("out/b/noext", "2");
  sandbox.WriteFile("out/c/.hidden", "3");
  sandbox.WriteFile("out/d/.hidden", "4");
  sandbox.WriteFile("out/x/site.example.com/f", "");
  sandbox.WriteFile("out/y/site.example.com/f", "");
  // Something left in files/ by someone else under the third name.
  sandbox.WriteFile("data/Trash/files/clip (3).flv", "stranger");
  const Trash trash = HomeTrash();
  const std::string out = sandbox / "out/";
  const struct Case {
    std::string path, name;
  } cases[] = {
      {"a/clip.flv", "clip.flv"},
      {"b/clip.flv", "clip (2).flv"},
      {"c/clip.flv", "clip (4).flv"},
      {"d/clip.flv", "clip (5).flv"},
      {"a/noext", "noext"},
      {"b/noext", "noext (2)"},
      {"c/.hidden", ".hidden"},
      {"d/.hidden", ".hidden (2)"},
      {"x/site.example.com", "site.example.com"},
      {"y/site.example.com", "site.example.com (2)"},  // a folder's dots are no extension
  };
  for (const Case& c : cases) {
    const TTrashResult result = trash.MoveToTrash(out + c.path);
    ASSERT_TRUE(result.Moved) << c.path << ": " << result.Error;
    EXPECT_EQ(result.Name, c.name) << c.path;
    EXPECT_EQ(Sandbox::ReadFile(homeTrash + "info/" + c.name + ".trashinfo"), Info(out + c.path)) << c.path;
  }
  EXPECT_EQ(Sandbox::ReadFile(homeTrash + "files/clip (2).flv"), "b");
  EXPECT_EQ(Sandbox::ReadFile(homeTrash + "files/clip (3).flv"), "stranger");
  // The stranger keeps its contents and gains no info file.
  EXPECT_FALSE(Sandbox::Exists(homeTrash + "info/clip (3).flv.trashinfo"));
  EXPECT_EQ(Sandbox::ReadFile(homeTrash + "files/clip (5).flv"), "d");
}

// A missing item fails with its name in the error and does not create the home trash; a home trash
// that is a regular file fails the move and leaves the item untouched.
TEST_F(TrashTest, WhatCannotBeMovedStaysAndSaysWhy) {
  const Trash trash = HomeTrash();
  TTrashResult result = trash.MoveToTrash(sandbox / "absent.flv");
  EXPECT_FALSE(result.Moved);
  EXPECT_NE(result.Error.find("absent.flv"), std::string::npos) << result.Error;
  EXPECT_FALSE(Sandbox::Exists(homeTrash));

  // A home trash that is a file: the item stays where it is.
  sandbox.WriteFile("data/Trash", "not a folder");
  sandbox.WriteFile("out/a.flv", "a");
  result = trash.MoveToTrash(sandbox / "out/a.flv");
  EXPECT_FALSE(result.Moved);
  EXPECT_FALSE(result.Error.empty());
  EXPECT_EQ(Sandbox::ReadFile(sandbox / "out/a.flv"), "a");
}

// An absolute XDG data folder gets "Trash/" appended, with a trailing slash not doubled; otherwise
// the home's ".local/share/Trash/" is used; an empty or relative XDG value is ignored, and without
// an absolute home the answer is empty.
TEST(TrashPlacesTest, TheHomeTrashFolder) {
  const struct Case {
    const char* xdg;
    const char* home;
    std::string trash;
  } cases[] = {
      {"/data/share", "/home/u", "/data/share/Trash/"},
      {"/data/share/", "/home/u", "/data/share/Trash/"},
      {nullptr, "/home/u", "/home/u/.local/share/Trash/"},
      {"", "/home/u/", "/home/u/.local/share/Trash/"},
      {"relative/share", "/home/u", "/home/u/.local/share/Trash/"},
      {nullptr, nullptr, ""},
      {nullptr, "relative", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Trash::HomeTrashFolderFor(c.xdg, c.home), c.trash) << (c.xdg ? c.xdg : "(unset)");
}

// Letters, digits, "/", "~", "_", "-" and "." stay as they are; every other byte, including
// reserved marks, control bytes and each byte of UTF-8, becomes %XX with upper-case hex; a
// relative path is encoded the same way.
TEST(TrashPlacesTest, PathsArePercentEncodedByteByByte) {
  const struct Case {
    std::string path, encoded;
  } cases[] = {
      {"/home/u/clip.flv", "/home/u/clip.flv"},
      {"/a b/c%d", "/a%20b/c%25d"},
      {"/x/~_-.y", "/x/~_-.y"},
      {"/q?#&=+,;:@!$'()*[]", "/q%3F%23%26%3D%2B%2C%3B%3A%40%21%24%27%28%29%2A%5B%5D"},
      {"/\xc3\xa9\xff\x01\n", "/%C3%A9%FF%01%0A"},
      {"relative/name", "relative/name"},
  };
  for (const Case& c : cases) EXPECT_EQ(Trash::EncodePath(c.path), c.encoded) << c.path;
}

// Another volume: a private folder on the shared-memory file system, whose
// device differs from the home trash's. Its top is the folder itself here
// (the real top is shared by every process of the machine).
class VolumeTrashTest : public TrashTest {
 protected:
  // TMPDIR points at /dev/shm only while the second Sandbox is made, then goes back; the test
  // stops unless that folder is on another device, since otherwise no cross-volume move is
  // exercised; top is the folder without its trailing slash.
  void SetUp() override {
    TrashTest::SetUp();
    const char* tmp = std::getenv("TMPDIR");
    const std::string saved = tmp ? tmp : "";
    ::setenv("TMPDIR", "/dev/shm", 1);
    volume = std::make_unique<Sandbox>();
    if (tmp)
      ::setenv("TMPDIR", saved.c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    struct stat here {}, there {};
    ASSERT_EQ(::stat(sandbox.Path().c_str(), &here), 0);
    ASSERT_EQ(::stat(volume->Path().c_str(), &there), 0);
    ASSERT_NE(here.st_dev, there.st_dev) << "/dev/shm is on the sandbox's volume";
    top = volume->Path().substr(0, volume->Path().size() - 1);
  }
  // The third argument answers every path with top, so the volume trash lands inside the private
  // folder.
  Trash VolumeTrash() const {
    return Trash(homeTrash, [] { return kDeletedAt; }, [this](const std::string&) { return top; });
  }

  std::unique_ptr<Sandbox> volume;
  std::string top;
};

// The trash is created under top as ".Trash-<uid>", mode 0700; the info path is relative to top
// and encoded; the home trash is never created.
TEST_F(VolumeTrashTest, AnItemOnAnotherVolumeGoesToThatVolumesOwnTrash) {
  volume->WriteFile("clips/site/a b.flv", "on the volume");
  const TTrashResult result = VolumeTrash().MoveToTrash(*volume / "clips/site/a b.flv");
  ASSERT_TRUE(result.Moved) << result.Error;
  const std::string trash = *volume / (".Trash-" + kUid + "/");
  EXPECT_EQ(result.TrashFolder, trash);
  EXPECT_EQ(result.Name, "a b.flv");
  // The place is recorded from the volume's top.
  EXPECT_EQ(Sandbox::ReadFile(trash + "info/a b.flv.trashinfo"), Info("clips/site/a%20b.flv"));
  EXPECT_EQ(Sandbox::ReadFile(trash + "files/a b.flv"), "on the volume");
  EXPECT_EQ(ModeOf(trash), 0700u);
  EXPECT_FALSE(Sandbox::Exists(homeTrash));
  EXPECT_FALSE(Sandbox::Exists(*volume / "clips/site/a b.flv"));
}

// The explicit chmod sets the mode regardless of the umask applied at mkdir; with 0777 the shared
// .Trash is passed over for ".Trash-<uid>", and with the sticky bit of 01777 its "<uid>" subfolder
// is used.
TEST_F(VolumeTrashTest, AnAdministratorsSharedTrashIsUsedOnlyWithItsStickyBit) {
  volume->WriteFile("one.flv", "1");
  volume->WriteFile("two.flv", "2");
  const std::string shared = *volume / ".Trash";
  ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
  TTrashResult result = VolumeTrash().MoveToTrash(*volume / "one.flv");
  ASSERT_TRUE(result.Moved) << result.Error;
  EXPECT_EQ(result.TrashFolder, *volume / (".Trash-" + kUid + "/"));

  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  result = VolumeTrash().MoveToTrash(*volume / "two.flv");
  ASSERT_TRUE(result.Moved) << result.Error;
  EXPECT_EQ(result.TrashFolder, shared + "/" + kUid + "/");
  EXPECT_EQ(Sandbox::ReadFile(shared + "/" + kUid + "/info/two.flv.trashinfo"), Info("two.flv"));
  EXPECT_EQ(Sandbox::ReadFile(shared + "/" + kUid + "/files/two.flv"), "2");
}

// A link in place of ".Trash-<uid>" fails the move with that name in the error, writes nothing at
// the link's target, and does not fall back to the home trash.
TEST_F(VolumeTrashTest, AVolumeTrashThatIsNotTheUsersOwnFolderIsRefused) {
  volume->WriteFile("keep.flv", "keep");
  volume->WriteFile("elsewhere/.keep", "");
  // A link where the user's trash folder belongs: someone else could read
  // what lands there.
  ASSERT_EQ(::symlink((*volume / "elsewhere").c_str(), (*volume / (".Trash-" + kUid)).c_str()), 0);
  const TTrashResult result = VolumeTrash().MoveToTrash(*volume / "keep.flv");
  EXPECT_FALSE(result.Moved);
  EXPECT_NE(result.Error.find(".Trash-" + kUid), std::string::npos) << result.Error;
  EXPECT_EQ(Sandbox::ReadFile(*volume / "keep.flv"), "keep");
  EXPECT_FALSE(Sandbox::Exists(*volume / "elsewhere/files"));
  EXPECT_FALSE(Sandbox::Exists(homeTrash));
}

// The top is the highest folder still on the item's device, given without a trailing slash, and a
// file and its folder resolve to the same top.
TEST(TrashPlacesTest, TheTopOfAVolumeIsWhereItsDeviceBegins) {
  const char* tmp = std::getenv("TMPDIR");
  const std::string saved = tmp ? tmp : "";
  ::setenv("TMPDIR", "/dev/shm", 1);
  Sandbox volume;
  if (tmp)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  volume.WriteFile("deep/er/clip.flv", "");
  EXPECT_EQ(Trash::VolumeTopOf(volume / "deep/er/clip.flv"), "/dev/shm");
  EXPECT_EQ(Trash::VolumeTopOf(volume / "deep/er"), "/dev/shm");
}

}  // namespace
