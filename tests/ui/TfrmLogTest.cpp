#include "ui/TfrmLog.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <dirent.h>
#include <string>
#include <vector>

#include "support/Sandbox.h"

namespace {

TEST(TfrmLogTest, NewestLineFirstAndKeptWhileHidden) {
  ui::TfrmLog log;
  EXPECT_EQ(log.windowTitle(), "Error Log");
  EXPECT_EQ(log.buClose->text(), "&Close");
  EXPECT_TRUE(log.memLog->isReadOnly());
  log.AddLogLine("first");
  log.AddLogLine("Error: Aborted - clip.flv");
  EXPECT_FALSE(log.isVisible());
  EXPECT_EQ(log.Text(), "Error: Aborted - clip.flv\nfirst");

  // Shown modally, the lines are there; "&Close" ends the modal run.
  QString shown;
  QTimer::singleShot(0, &log, [&] {
    shown = log.memLog->toPlainText();
    log.buClose->click();
  });
  log.exec();
  EXPECT_EQ(shown, "Error: Aborted - clip.flv\nfirst");
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* entry = ::readdir(dir))
      if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") names.push_back(entry->d_name);
    ::closedir(dir);
  }
  return names;
}

class TfrmLogKeptTest : public testsupport::SandboxedTest {};

// The newest 500 lines outlast the run: the next window made with the same
// file shows them, newest first, and goes on from there.
TEST_F(TfrmLogKeptTest, TheNewest500LinesAreKeptAcrossRestarts) {
  const std::string kept = sandbox / "ErrorLog.txt";
  {
    ui::TfrmLog log(nullptr, kept);
    EXPECT_EQ(log.Text(), "");
    for (int i = 1; i <= 502; ++i) log.AddLogLine("line " + std::to_string(i));
  }
  std::string expected;
  for (int i = 502; i >= 3; --i) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(testsupport::Sandbox::ReadFile(kept), expected);
  // Written in one step: no temporary file stays behind.
  EXPECT_EQ(FolderNames(sandbox.Path()), std::vector<std::string>{"ErrorLog.txt"});

  ui::TfrmLog next(nullptr, kept);
  expected.pop_back();
  EXPECT_EQ(next.Text().toStdString(), expected);
  // A line of several lines counts as its lines, in the order shown.
  next.AddLogLine("Error: two\r\nlines");
  EXPECT_TRUE(next.Text().startsWith("Error: two\nlines\nline 502\n"));
  const std::string file = testsupport::Sandbox::ReadFile(kept);
  EXPECT_EQ(file.rfind("Error: two\nlines\nline 502\nline 501\n", 0), 0u);
  EXPECT_EQ(file.substr(file.size() - 7), "line 5\n");  // 500 lines still

  // Without a file nothing is written anywhere.
  ui::TfrmLog unkept;
  unkept.AddLogLine("only here");
  EXPECT_EQ(FolderNames(sandbox.Path()), std::vector<std::string>{"ErrorLog.txt"});
}

}  // namespace
