/*
 * Checks the desktop helpers: building a mailto address, listing a folder's files as view rows or
 * as media paths, handing files, addresses and mail to the shell, turning a file time into local
 * time, and ending an event loop. The listing tests share a folder, made in SetUp, that holds
 * mixed-case names, a hidden file, a file with a temporary-download extension and a directory
 * named like a media file. RecordingShell keeps each target it is asked to open in its opened
 * list, so the tests compare that list and nothing is launched.
 */
#include "shell/ShellRoutines.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/Shell.h"
#include "support/RecordingShell.h"
#include "support/Sandbox.h"

namespace {

using namespace shell;

// Joins the items with | inside brackets, so a failed expectation prints the whole list on one
// line; an empty list shows as [].
std::string Show(const std::vector<std::string>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) out += (i ? "|" : "") + list[i];
  return out + "]";
}

TEST(ShellRoutinesTest, ComposeMailAddress) {
  struct Case {
    const char* address;
    const char* subject;
    const char* body;
    const char* expected;
  };
  // A body of one space is left out entirely. An empty subject still yields subject=, and a real
  // body is appended as &body=.
  const Case cases[] = {
      {"a@b.c", "Hi", " ", "mailto:a@b.c?subject=Hi"},
      {"a@b.c", "", "text", "mailto:a@b.c?subject=&body=text"},
  };
  for (const Case& c : cases) EXPECT_EQ(ComposeMailAddress(c.address, c.subject, c.body), c.expected) << c.body;
}

// Records what would be handed to the desktop's default handler.
using testsupport::RecordingShell;

class FolderListingTest : public testsupport::SandboxedTest {
 protected:
  void SetUp() override {
    sandbox.WriteFile("site/Clip.FLV", "x");
    sandbox.WriteFile("site/b.txt", "x");
    sandbox.WriteFile("site/Half.$$$", "x");
    sandbox.WriteFile("site/.hidden", "x");
    sandbox.WriteFile("site/noext", "x");
    // Writing a file under Sub.flv makes Sub.flv a directory, which the *.flv pattern must not
    // pick up.
    sandbox.WriteFile("site/Sub.flv/inner.flv", "x");  // a directory named like a file
    folder = sandbox / "site/";
  }
  std::string folder;
};

TEST_F(FolderListingTest, RowsShowLowerCaseNamesAndKeepStoredNames) {
  // Listing appends after the existing row instead of replacing it.
  std::vector<FileRow> rows{{"earlier", "Earlier"}};
  ListFilesIntoView(folder, "*.*", rows);
  std::vector<std::string> captions, names;
  for (const FileRow& r : rows) {
    captions.push_back(r.Caption);
    names.push_back(r.FileName);
  }
  // Captions are lower-cased and sorted by that form, while FileName keeps the stored case; the
  // directory is in neither list.
  EXPECT_EQ(Show(captions), "[earlier|.hidden|b.txt|clip.flv|half.$$$|noext]");
  EXPECT_EQ(Show(names), "[Earlier|.hidden|b.txt|Clip.FLV|Half.$$$|noext]");

  rows.clear();
  ListFilesIntoView(folder, "*.flv", rows);  // letter case ignored, directories skipped
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].FileName, "Clip.FLV");

  rows.clear();
  // ? stands for exactly one character, so only b.txt matches.
  ListFilesIntoView(folder, "?.txt", rows);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].FileName, "b.txt");

  rows.clear();
  // A missing folder adds no rows.
  ListFilesIntoView(sandbox / "missing/", "*.*", rows);
  EXPECT_TRUE(rows.empty());
}

TEST_F(FolderListingTest, MediaFilesSkipTemporaryDownloadsAndKeepStoredPaths) {
  std::vector<std::string> paths{"/earlier"};
  // Half.$$$ is left out, and every other file is appended as the folder plus its stored name,
  // after the existing path.
  ListFolderMediaFiles(folder, paths);
  EXPECT_EQ(Show(paths), "[/earlier|" + folder + ".hidden|" + folder + "b.txt|" + folder + "Clip.FLV|" +
                             folder + "noext]");
  // A missing folder leaves the five paths as they were.
  ListFolderMediaFiles(sandbox / "missing/", paths);
  EXPECT_EQ(paths.size(), 5u);
}

TEST_F(FolderListingTest, SelectedRowsOpenUnderTheirStoredNames) {
  std::vector<FileRow> rows;
  ListFilesIntoView(folder, "*.flv", rows);
  RecordingShell shell;
  // The file is opened as the folder plus its stored name Clip.FLV, not its lower-case caption.
  OpenSelectedFiles(shell, folder, rows);
  OpenAddress(shell, "http://example.com/");
  ComposeMail(shell, "support@example.com", "", "");
  EXPECT_EQ(Show(shell.opened),
            "[" + folder + "Clip.FLV|http://example.com/|mailto:support@example.com?subject=]");
}

TEST(ShellRoutinesTest, FileTimeIsShownInLocalTime) {
  // TZ is saved and restored around the call so the changed zone does not reach later tests.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  ::setenv("TZ", "XYZ-2", 1);  // two hours east of UTC
  ::tzset();
  // In XYZ-2 local time is UTC plus two hours, so 23:00 on 2 January becomes 01:00 on 3 January,
  // which the checks below expect as tm_mday 3 and tm_hour 1.
  std::tm local = FileTimeToLocalDateTime(86400 + 23 * 3600);  // 1970-01-02 23:00 UTC
  if (old) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(local.tm_year, 70);
  EXPECT_EQ(local.tm_mon, 0);
  EXPECT_EQ(local.tm_mday, 3);
  EXPECT_EQ(local.tm_hour, 1);
}

TEST(ShellRoutinesTest, EndTaskByWindowEndsTheLoop) {
  auto loop = platform::CreatePollEventLoop();
  std::vector<std::string> ran;

  // Polite: work queued before the request still runs, then the loop ends.
  loop->PostTask([&] { ran.push_back("queued"); });
  // With both flags false the call returns 1 and only asks the loop to end, so Terminated stays
  // false until the loop runs.
  EXPECT_EQ(EndTaskByWindow(*loop, false, false), 1);
  EXPECT_FALSE(loop->Terminated());
  // The condition never holds, so RunUntil returns false when the loop ends, after the queued task
  // has run.
  EXPECT_FALSE(loop->RunUntil([] { return false; }, 2000));
  EXPECT_TRUE(loop->Terminated());
  EXPECT_EQ(Show(ran), "[queued]");

  // Forced, from inside a handler: no further pass runs.
  loop->ResetTerminated();
  ran.clear();
  loop->PostTask([&] {
    ran.push_back("handler");
    // With both flags true the loop counts as ended at once, inside the running task.
    EXPECT_EQ(EndTaskByWindow(*loop, true, true), 1);
    EXPECT_TRUE(loop->Terminated());
    loop->PostTask([&] { ran.push_back("too late"); });
  });
  loop->Run();
  // The task posted after the forced end never runs.
  EXPECT_EQ(Show(ran), "[handler]");
}

}  // namespace
