// Profile files: lookups as the system's profile functions make them, values
// that read back exactly as written, and saves that replace the file whole or
// not at all.
#include "platform/ProfileFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/Sandbox.h"

using platform::ProfileFile;
using testsupport::Sandbox;

namespace {

// Spelled in capitals here while the files spell it otherwise, because section lookups ignore
// case.
constexpr const char* kSection = "APPLICATION OPTIONS";

// Returns the permission bits including setuid, setgid and sticky, or 0 when stat fails.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The names are sorted so the comparisons with a fixed list do not depend on the order in which
// the directory is read.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// CRLF text that puts one reading rule in each line: a key before any section, comments, a header
// with trailing text, blanks around a key, ';' and '#' inside a value, a second '=' and a
// half-open quote. It also holds a repeated key, a second section whose name differs only in case,
// a padded header and a final line without a newline.
const char* const kHandWritten =
    "Proxy=ignored: before any section\r\n"
    "; a comment\r\n"
    "[Application Options]  ; trailing text after the header\r\n"
    "  Proxy = proxy.example \r\n"
    "ProxyPort=3128\r\n"
    "password=p@ss;word#1\r\n"
    "Pair=a=b\r\n"
    "Empty=\r\n"
    "DoubleQuoted=\"  padded  \"\r\n"
    "SingleQuoted='x'\r\n"
    "HalfQuoted=\"abc\r\n"
    ";Commented=1\r\n"
    "NoEqualsSign\r\n"
    "Proxy=second one loses\r\n"
    "\r\n"
    "[Other]\r\n"
    "OnlyHere=1\r\n"
    "[application options]\r\n"
    "Late=the second section of the same name is not read\r\n"
    "[ Spaced ]\r\n"
    "Last=no newline at the end";

TEST(ProfileFileRead, LooksUpAsTheProfileFunctionsDo) {
  const ProfileFile f = ProfileFile::FromText("x.ini", kHandWritten);
  struct Case {
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"APPLICATION OPTIONS", "PROXY", "proxy.example"},  // names without case, value without blanks
      {"application options", "ProxyPort", "3128"},
      {kSection, "Password", "p@ss;word#1"},  // no comment inside a value
      {kSection, "Pair", "a=b"},              // the first "=" separates
      {kSection, "Empty", ""},                // present and empty is not the default
      {kSection, "DoubleQuoted", "  padded  "},
      {kSection, "SingleQuoted", "x"},
      {kSection, "HalfQuoted", "\"abc"},
      {kSection, "Commented", "<default>"},
      {kSection, ";Commented", "<default>"},
      {kSection, "NoEqualsSign", "<default>"},
      {kSection, "OnlyHere", "<default>"},  // keys stay in their section
      {kSection, "Late", "<default>"},
      {kSection, "Absent", "<default>"},
      {"Other", "OnlyHere", "1"},
      {"Spaced", "Last", "no newline at the end"},
      {" Spaced ", " Last ", "no newline at the end"},
      {"Missing", "Proxy", "<default>"},
  };
  // Every case leans on a rule the file text sets up: the first Proxy wins over the later one, the
  // first "Application Options" section hides the second, a half quote stays in the value, and
  // blanks around section and key names are ignored on both sides.
  for (const Case& c : cases)
    EXPECT_EQ(f.ReadString(c.section, c.key, "<default>"), c.expected) << c.section << " / " << c.key;
  // HasKey finds a key whose value is empty and ignores case. Late is not found because its
  // section is the ignored second one.
  EXPECT_TRUE(f.HasKey(kSection, "empty"));
  EXPECT_FALSE(f.HasKey(kSection, "Late"));
}

// Each case is read with default -1. A value counts only if all of it is one decimal number with
// an optional sign and blanks around it, so "0250" gives 250. Trailing text, hex, a doubled sign
// or a number too large for the type all give the default.
TEST(ProfileFileRead, IntegersAreDecimalAndAnythingElseGivesTheDefault) {
  struct Case {
    const char* stored;
    long long expected;
  } cases[] = {
      {"5", 5},         {" -12 ", -12},      {"+7", 7},     {"0250", 250},
      {"12abc", -1},    {"", -1},            {"abc", -1},   {"+-5", -1},
      {"1 2", -1},      {"0x10", -1},        {"-", -1},     {"99999999999999999999", -1},
      {"\"42\"", 42},  // quotes go before the number is read
  };
  for (const Case& c : cases) {
    // Written under "S" and "N" and read as "s" and "n", so every case also checks that names
    // ignore case.
    const ProfileFile f = ProfileFile::FromText("x.ini", std::string("[S]\nN=") + c.stored + "\n");
    EXPECT_EQ(f.ReadInteger("s", "n", -1), c.expected) << "stored: " << c.stored;
  }
  EXPECT_EQ(ProfileFile::FromText("x.ini", "[S]\n").ReadInteger("S", "N", 10), 10);
}

TEST(ProfileFileRead, TextReadsTheSameAfterBeingWrittenBack) {
  // Lines ending in several CRs once came back as other section names.
  const ProfileFile f = ProfileFile::FromText("x.ini", "[\r\r\nK=1\r\r\n[S\r\r\nK=2\r\n[T]\nK=\"3\"\r\r\r\n");
  // Whatever each lookup gives on the odd CR endings, the same lookup must give on the text that
  // Text() produces. T's value loses its quotes despite the extra CRs.
  const ProfileFile again = ProfileFile::FromText("x.ini", f.Text());
  for (const char* section : {"", "S", "T"})
    EXPECT_EQ(again.ReadString(section, "K", "<absent>"), f.ReadString(section, "K", "<absent>")) << section;
  EXPECT_EQ(f.ReadString("T", "K", ""), "3");

  // A header line with no closing bracket and stray CRs must not swallow a key written later;
  // after a round trip the key is still in section "".
  ProfileFile g = ProfileFile::FromText("x.ini", "[\r\r\n");
  ASSERT_TRUE(g.WriteString("", "K", "v"));
  EXPECT_EQ(ProfileFile::FromText("x.ini", g.Text()).ReadString("", "K", "<absent>"), "v");
}

TEST(ProfileFileRead, ALeadingByteOrderMarkIsNotPartOfTheFirstLine) {
  struct Case {
    const char* text;
    const char* section;
    const char* key;
    const char* expected;
  } cases[] = {
      {"\xEF\xBB\xBF[S]\r\nK=1\r\n", "S", "K", "1"},
      {"\xEF\xBB\xBF[S]", "S", "K", "<absent>"},
      // Only at the very start: further on it belongs to the text.
      {"[S]\n\xEF\xBB\xBFK=1\n", "S", "\xEF\xBB\xBFK", "1"},
      {"[S]\nK=\xEF\xBB\xBFv\n", "S", "K", "\xEF\xBB\xBFv"},
      // Two marks: the second is a character of the line.
      {"\xEF\xBB\xBF\xEF\xBB\xBF[S]\nK=1\n", "S", "K", "<absent>"},
  };
  // The mark is dropped only at the very start. Alone before "[S]" it still leaves a section with
  // no keys. Inside a key or a value it is part of the text. Before a second mark, that second one
  // stays in the line, so the line no longer starts with '[' and is not a header.
  for (const Case& c : cases) {
    const ProfileFile f = ProfileFile::FromText("x.ini", c.text);
    EXPECT_EQ(f.ReadString(c.section, c.key, "<absent>"), c.expected) << c.text;
  }
  // A doubled mark survives a round trip: the line still holds its mark.
  const ProfileFile doubled = ProfileFile::FromText("x.ini", "\xEF\xBB\xBF\xEF\xBB\xBF[S]\nK=1\n");
  const ProfileFile reread = ProfileFile::FromText("x.ini", doubled.Text());
  EXPECT_EQ(reread.ReadString("S", "K", "<absent>"), "<absent>");
  // Text() returns the doubled-mark input unchanged, so the line that is not a header stays that
  // way.
  EXPECT_EQ(reread.Text(), doubled.Text());
  // Written back without the mark, and still the same values.
  ProfileFile f = ProfileFile::FromText("x.ini", "\xEF\xBB\xBF[S]\nK=1\n");
  ASSERT_TRUE(f.WriteString("S", "L", "2"));
  // After a write, the text starts directly with the header, without the mark.
  EXPECT_EQ(f.Text().rfind("[S]", 0), 0u) << f.Text();
  EXPECT_EQ(ProfileFile::FromText("x.ini", f.Text()).ReadString("S", "K", ""), "1");
}

class ProfileFileDisk : public testsupport::SandboxedTest {};

// Each value holds something the reader would otherwise change: blanks, quotes, comment or section
// markers, '=', or a NUL byte (given with its length, 8). Read back from disk under lowercased
// keys, each must be exactly what was written.
TEST_F(ProfileFileDisk, EveryValueReadsBackAsWritten) {
  const std::string values[] = {
      "",      " leading blank", "trailing tab\t", "\"quoted\"", "'single'", "\"", "'", "\"a'", "a=b=c",
      "; not a comment", "[not a section]", "pass word with #", "caf\xc3\xa9", std::string("nul\0byte", 8),
      "  ",
  };
  const std::string path = sandbox / "settings.ini";
  {
    ProfileFile f(path);
    for (std::size_t i = 0; i < std::size(values); ++i)
      ASSERT_TRUE(f.WriteString(kSection, "Key" + std::to_string(i), values[i]));
    std::string error;
    ASSERT_TRUE(f.Save(&error)) << error;
  }
  const ProfileFile back(path);
  // An empty ReadError shows the saved file was read without trouble.
  EXPECT_EQ(back.ReadError(), "");
  for (std::size_t i = 0; i < std::size(values); ++i)
    EXPECT_EQ(back.ReadString(kSection, "key" + std::to_string(i), "<absent>"), values[i]) << "value " << i;
}

TEST_F(ProfileFileDisk, WritesKeepEverythingElseInPlace) {
  const std::string path = sandbox / "settings.ini";
  sandbox.WriteFile("settings.ini",
                    "; kept comment\n"
                    "[Application Options]\n"
                    "proxy = old\n"
                    "Unknown=kept\n"
                    "\n"
                    "[Other]\n"
                    "A=1\n");
  ProfileFile f(path);
  ASSERT_TRUE(f.WriteString("APPLICATION OPTIONS", "Proxy", "new"));      // existing: in place, old spelling
  ASSERT_TRUE(f.WriteString("Application Options", "MaxThreads", "7"));   // new: after the section's last key
  ASSERT_TRUE(f.WriteString("Third", "B", "2"));                          // new section: at the end
  ASSERT_TRUE(f.Save());
  // The existing key keeps its spelling "proxy" but loses the blanks around '='. The new key goes
  // after Unknown, before the blank line that ends the section. The new section comes last, after
  // a blank line.
  EXPECT_EQ(Sandbox::ReadFile(path),
            "; kept comment\n"
            "[Application Options]\n"
            "proxy=new\n"
            "Unknown=kept\n"
            "MaxThreads=7\n"
            "\n"
            "[Other]\n"
            "A=1\n"
            "\n"
            "[Third]\n"
            "B=2\n");
}

TEST_F(ProfileFileDisk, UnstorableWritesAreRefusedAndSaveFails) {
  const std::string path = sandbox / "settings.ini";
  const std::string original = "[S]\nKey=old\n";
  struct Case {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"S", "Key", "two\nlines"},   {"S", "Key", "carriage\rreturn"}, {"S", "Ke=y", "v"},
      {"S", "", "v"},               {"S", "   ", "v"},                {"S", "[Key", "v"},
      {"S", ";Key", "v"},           {"S]", "Key", "v"},               {"S\nT", "Key", "v"},
      {"S", "Key\n", "v"},
  };
  // Each case puts a line break in a value, key or section, or gives a key that is empty, blank,
  // contains '=' or starts with '[' or ';', or a section name with ']'. The refused write leaves
  // the old value in place, and later writes still succeed. But after any refusal Save fails with
  // a reason and leaves the file on disk untouched.
  for (const Case& c : cases) {
    sandbox.WriteFile("settings.ini", original);
    ProfileFile f(path);
    EXPECT_FALSE(f.WriteString(c.section, c.key, c.value)) << c.section << " / " << c.key << " / " << c.value;
    EXPECT_EQ(f.ReadString("S", "Key", ""), "old");
    EXPECT_TRUE(f.WriteString("S", "Other", "fine"));  // later writes still work in memory...
    std::string error;
    EXPECT_FALSE(f.Save(&error));  // ...but the refused one is never reported as saved
    EXPECT_NE(error, "");
    EXPECT_EQ(Sandbox::ReadFile(path), original);
  }
}

TEST_F(ProfileFileDisk, MissingFileReadsEmptyAndSaveCreatesIt) {
  const std::string path = sandbox / "settings.ini";
  ProfileFile f(path);
  // A file that does not exist is not a read error; reads give their defaults.
  EXPECT_EQ(f.ReadError(), "");
  EXPECT_EQ(f.ReadInteger(kSection, "MaxThreads", 5), 5);
  ASSERT_TRUE(f.WriteString(kSection, "ActiveList", ".flv,.asf"));
  ASSERT_TRUE(f.WriteString(kSection, "IgnoreList", ""));
  std::string error;
  ASSERT_TRUE(f.Save(&error)) << error;
  // The section header takes kSection's spelling, keys follow in write order, and an empty value
  // is still written as "IgnoreList=".
  EXPECT_EQ(Sandbox::ReadFile(path), "[APPLICATION OPTIONS]\nActiveList=.flv,.asf\nIgnoreList=\n");
  EXPECT_EQ(FolderEntries(sandbox.Path()), std::vector<std::string>{"settings.ini"});  // no temporary left
}

TEST_F(ProfileFileDisk, SaveNeverOpensAFileWiderThanAskedOrThanItWas) {
  struct Case {
    int existingMode;  // -1: no file yet
    unsigned saveMode;
    unsigned expected;
  } cases[] = {
      {-1, 0600, 0600},    // the password stays with its owner
      {-1, 0644, 0644},
      {0644, 0600, 0600},  // an existing open file is narrowed
      {0600, 0644, 0600},  // the owner's narrower choice stays
      {0640, 0644, 0640},
  };
  // When a file already exists, each expected mode equals the old mode ANDed with the mode asked
  // for (0640 & 0644 = 0640); otherwise it is the mode asked for.
  for (const Case& c : cases) {
    const std::string path = sandbox / "settings.ini";
    ::unlink(path.c_str());
    if (c.existingMode >= 0) {
      sandbox.WriteFile("settings.ini", "[S]\n");
      ASSERT_EQ(::chmod(path.c_str(), static_cast<mode_t>(c.existingMode)), 0);
    }
    ProfileFile f(path);
    f.WriteString("S", "Password", "secret");
    ASSERT_TRUE(f.Save(nullptr, c.saveMode));
    EXPECT_EQ(ModeOf(path), c.expected) << "existing " << std::oct << c.existingMode << " save " << c.saveMode;
  }
}

TEST_F(ProfileFileDisk, FailedSavesReportTheReasonAndLeaveNoTrace) {
  sandbox.WriteFile("plain-file", "x");
  const std::string paths[] = {
      sandbox / "no-such-folder/settings.ini",
      sandbox / "plain-file/settings.ini",  // a file where a folder should be
  };
  // One path is in a folder that does not exist, the other runs through a plain file. Both saves
  // must fail with the path named in the error.
  for (const std::string& path : paths) {
    ProfileFile f(path);
    f.WriteString("S", "K", "v");
    std::string error;
    EXPECT_FALSE(f.Save(&error)) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
  // Only plain-file is left, so neither failed save left a partial or temporary file.
  EXPECT_EQ(FolderEntries(sandbox.Path()), std::vector<std::string>{"plain-file"});
}

TEST_F(ProfileFileDisk, FileThatCannotBeReadIsNeverReplaced) {
  // A folder in the file's place cannot be read; our empty view of it must not
  // overwrite it on the next save.
  std::filesystem::create_directory(sandbox / "settings.ini");
  ProfileFile f(sandbox / "settings.ini");
  // The folder cannot be read as a file, so ReadError is set and reads give defaults.
  EXPECT_NE(f.ReadError(), "");
  EXPECT_EQ(f.ReadString("S", "K", "default"), "default");
  f.WriteString("S", "K", "v");
  std::string error;
  EXPECT_FALSE(f.Save(&error));
  EXPECT_NE(error, "");
  // Because the read failed, Save refuses, and the folder survives instead of being replaced by a
  // file built from an empty view.
  EXPECT_TRUE(std::filesystem::is_directory(sandbox / "settings.ini"));
}

TEST_F(ProfileFileDisk, SaveThroughALinkReplacesTheTargetAndKeepsTheLink) {
  sandbox.WriteFile("real/settings.ini", "[S]\nK=old\n");
  const std::string link = sandbox / "settings.ini";
  ASSERT_EQ(::symlink((sandbox / "real/settings.ini").c_str(), link.c_str()), 0);
  ProfileFile f(link);
  EXPECT_EQ(f.ReadString("S", "K", ""), "old");
  f.WriteString("S", "K", "new");
  ASSERT_TRUE(f.Save());
  // The link is still a link, and the new text went into its target.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Sandbox::ReadFile(sandbox / "real/settings.ini"), "[S]\nK=new\n");
  // The target's folder holds only the new file, so no temporary was left beside it.
  EXPECT_EQ(FolderEntries(sandbox / "real"), std::vector<std::string>{"settings.ini"});
}

}  // namespace
