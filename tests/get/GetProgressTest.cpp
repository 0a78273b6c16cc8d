// velmora-get's progress lines. The terminal output is played on a small
// screen model (cursor up, carriage return, erase line, erase below, new
// line), so the tests look at what the user sees, not at escape codes.
#include "get/GetProgress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using get::GetOutput;
using get::GetProgress;

// The part of a terminal velmora-get uses. With a width, a character past
// the last column continues on the next row, as a terminal wraps (and as a
// reflowing one shows lines drawn wider before it was narrowed).
class Screen {
 public:
  explicit Screen(std::size_t width = 0) : width_(width) {}
  void Play(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c == '\x1b') {
        ASSERT_LT(i + 2, bytes.size());
        ASSERT_EQ(bytes[i + 1], '[');
        std::size_t j = i + 2;
        int n = 0;
        bool hasNumber = false;
        while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') {
          n = n * 10 + (bytes[j] - '0');
          hasNumber = true;
          ++j;
        }
        ASSERT_LT(j, bytes.size());
        switch (bytes[j]) {
          case 'A':
            row_ -= hasNumber ? n : 1;
            ASSERT_GE(row_, 0) << "moved above the first line";
            break;
          case 'K':
            ASSERT_EQ(n, 2);
            Line().clear();
            col_ = 0;  // only used at the start of a line here
            break;
          case 'J':
            Line().resize(col_);
            lines_.resize(static_cast<std::size_t>(row_) + 1);
            break;
          default:
            FAIL() << "unexpected sequence " << bytes[j];
        }
        i = j;
      } else if (c == '\r') {
        col_ = 0;
      } else if (c == '\n') {
        ++row_;
        col_ = 0;
      } else {
        // (Bytes count as columns here; the wrapping tests use ASCII.)
        if (width_ > 0 && col_ == width_) {
          ++row_;
          col_ = 0;
        }
        std::string& line = Line();
        if (line.size() <= col_) line.resize(col_ + 1, ' ');
        line[col_++] = c;
      }
    }
  }
  // The lines above the cursor's line, and the cursor's line when not empty.
  std::vector<std::string> Lines() {
    std::vector<std::string> shown(lines_.begin(), lines_.begin() + std::min<std::size_t>(lines_.size(), row_));
    if (static_cast<std::size_t>(row_) < lines_.size() && !lines_[row_].empty()) shown.push_back(lines_[row_]);
    return shown;
  }

 private:
  std::string& Line() {
    if (lines_.size() <= static_cast<std::size_t>(row_)) lines_.resize(static_cast<std::size_t>(row_) + 1);
    return lines_[static_cast<std::size_t>(row_)];
  }
  std::size_t width_ = 0;
  std::vector<std::string> lines_;
  int row_ = 0;
  std::size_t col_ = 0;
};

struct Capture {
  std::string out, err;
  Screen screen;  // out and err both, when both are the terminal
  int columns = 80;
  GetOutput Output(bool terminal, int columns_ = 80, int rows = 24) {
    columns = columns_;
    GetOutput o;
    o.out = [this](std::string_view s) {
      out += s;
      screen.Play(s);
    };
    o.err = [this](std::string_view s) {
      err += s;
      screen.Play(s);
    };
    o.terminal = terminal;
    o.errOnTerminal = terminal;
    o.columns = [this] { return columns; };
    o.rows = [rows] { return rows; };
    return o;
  }
};

TEST(GetProgressTest, PlainOutputHasOnlyTheLinesPrinted) {
  Capture c;
  GetProgress p(c.Output(false), 2);
  p.SlotStarted(0, "a.flv");
  p.SlotState(0, "Connected");
  p.SlotProgress(0, "50% of 1.00 MB");
  p.Refresh();
  p.Line("Finished: /dl/h/a.flv");
  p.ErrorLine("Error: HTTP 404 Not Found - http://h/b.flv");
  p.Refresh();
  p.Finish();
  EXPECT_EQ(c.out, "Finished: /dl/h/a.flv\n");
  EXPECT_EQ(c.err, "Error: HTTP 404 Not Found - http://h/b.flv\n");
}

TEST(GetProgressTest, TerminalKeepsOneLinePerSlotBelowThePrintedLines) {
  Capture c;
  GetProgress p(c.Output(true), 3);
  p.Line("Page: 2 media links - http://h/");
  p.SlotStarted(0, "a.flv");
  p.SlotState(0, "Connected");
  p.SlotStarted(2, "c.flv");
  p.SlotState(2, "Transferring");
  p.SlotProgress(2, "10% of 2.00 MB");
  p.SlotSpeed(2, "100.00 KB/Sec");
  p.SlotTimeLeft(2, "00:00:18");
  p.Refresh();
  // Busy slots only, speeds scaled.
  EXPECT_EQ(c.screen.Lines(), (std::vector<std::string>{"Page: 2 media links - http://h/", "[1] a.flv  Connected",
                                                        "[3] c.flv  10% of 2.00 MB  100.0 KB/s  00:00:18"}));

  // Lines printed meanwhile go above the block, on either stream.
  p.SlotEnded(0);
  p.Line("Finished: /dl/h/a.flv");
  p.ErrorLine("Error: Aborted - x.flv");
  p.SlotProgress(2, "55% of 2.00 MB");
  p.Refresh();
  EXPECT_EQ(c.screen.Lines(),
            (std::vector<std::string>{"Page: 2 media links - http://h/", "Finished: /dl/h/a.flv",
                                      "Error: Aborted - x.flv", "[3] c.flv  55% of 2.00 MB  100.0 KB/s  00:00:18"}));

  // Nothing changed: nothing drawn.
  const std::size_t before = c.out.size();
  p.Refresh();
  EXPECT_EQ(c.out.size(), before);

  p.Finish();
  p.Line("Done: 1 finished, 1 failed");
  EXPECT_EQ(c.screen.Lines(), (std::vector<std::string>{"Page: 2 media links - http://h/", "Finished: /dl/h/a.flv",
                                                        "Error: Aborted - x.flv", "Done: 1 finished, 1 failed"}));
}

TEST(GetProgressTest, SlotLinesFitTheTerminal) {
  // Wider than the screen: the name gives way in its middle, and what is
  // cut is cut between characters, never inside one.
  Capture narrow;
  GetProgress p(narrow.Output(true, 14), 1);
  p.SlotStarted(0, "cl\xC3\xA9ment.flv");  // "clément"
  p.Refresh();
  EXPECT_EQ(narrow.screen.Lines(), (std::vector<std::string>{"[1] cl\xC3\xA9...flv"}));
  Capture narrower;
  GetProgress q(narrower.Output(true, 7), 1);
  q.SlotStarted(0, "\xC3\xA9\xC3\xA9\xC3\xA9");
  q.Refresh();
  EXPECT_EQ(narrower.screen.Lines(), (std::vector<std::string>{"[1] \xC3\xA9\xC3\xA9"}));

  // More slots than lines: the busy ones and a count of the rest.
  Capture small;
  GetProgress r(small.Output(true, 80, 5), 10);
  for (int slot : {1, 4, 6, 9}) r.SlotStarted(slot, "f" + std::to_string(slot));
  r.Refresh();
  EXPECT_EQ(small.screen.Lines(), (std::vector<std::string>{"[2] f1", "[5] f4", "2 more transferring"}));
}

TEST(GetProgressTest, ControlCharactersFromTheNetworkAreNotSentToTheTerminal) {
  Capture c;
  GetProgress p(c.Output(true), 1);
  p.SlotStarted(0, "evil\x1b]0;title\x07.flv");
  p.Refresh();
  p.Line("Finished: /dl/h/evil\x1b[2J.flv\r\nfake line");
  p.ErrorLine(std::string("Error: bad\0name", 15));
  EXPECT_EQ(c.screen.Lines(), (std::vector<std::string>{"Finished: /dl/h/evil?[2J.flv??fake line",
                                                        "Error: bad?name", "[1] evil?]0;title?.flv"}));
  EXPECT_EQ(c.err, "Error: bad?name\n");
}

TEST(GetProgressTest, TheFiguresStayOnTheLineAndSpeedsAreScaled) {
  GetProgress::SlotRow row;
  row.active = true;
  row.caption = "a-very-long-clip-name-from-some-site-that-goes-on-and-on-and-on-2026-final.mp4";
  row.progress = "45% of 812.34 MB";
  row.speed = GetProgress::SpeedText(*GetProgress::EngineSpeed("12345.67 KB/Sec"));
  row.timeLeft = "00:00:42";
  const std::string line = GetProgress::SlotLine(4, row, 80);
  EXPECT_EQ(line, "[5] a-very-long-clip-...n-2026-final.mp4  45% of 812.34 MB  12.1 MB/s  00:00:42");
  EXPECT_EQ(line.size(), 79u);
  const struct {
    const char* engine;
    const char* shown;
  } speeds[] = {{"0.50 KB/Sec", "512 B/s"},
                {"150.00 KB/Sec", "150.0 KB/s"},
                {"1536.00 KB/Sec", "1.5 MB/s"},
                {"1153433.60 KB/Sec", "1.1 GB/s"}};
  for (const auto& s : speeds) EXPECT_EQ(GetProgress::SpeedText(*GetProgress::EngineSpeed(s.engine)), s.shown);
  for (const char* other : {"", "KB/Sec", "x KB/Sec", "12 MB/Sec", "-1 KB/Sec"})
    EXPECT_FALSE(GetProgress::EngineSpeed(other).has_value()) << other;
}

TEST(GetProgressTest, APageBeingFetchedAndTheTotalOfARunAreShown) {
  Capture c;
  GetProgress p(c.Output(true), 3);
  p.SetActivity("Fetching page: http://h/videos.html");
  p.Refresh();
  EXPECT_EQ(c.screen.Lines(), (std::vector<std::string>{"Fetching page: http://h/videos.html"}));
  p.SetActivity({});
  p.SetTotals({2, 10, 4 << 20});
  p.SlotStarted(0, "c.mp4");
  p.SlotSpeed(0, "1024.00 KB/Sec");
  p.Refresh();
  // Eight files of 2 MB each, as the two done were, at 1 MB/s.
  EXPECT_EQ(c.screen.Lines(), (std::vector<std::string>{"[1] c.mp4  1.0 MB/s",
                                                        "Total: 2 of 10 files, 4.0 MB, 1.0 MB/s, 00:00:16 left"}));
  // One file is no run: no total line.
  Capture single;
  GetProgress q(single.Output(true), 1);
  q.SetTotals({0, 1, 0});
  q.SlotStarted(0, "one.mp4");
  q.Refresh();
  EXPECT_EQ(single.screen.Lines(), (std::vector<std::string>{"[1] one.mp4"}));
}

TEST(GetProgressTest, ARedrawAfterTheTerminalNarrowedLeavesNoStaleLines) {
  // Drawn at 80 columns; the terminal is then 40 wide, and the block's long
  // lines take two rows each there.
  Capture c;
  c.screen = Screen(40);
  GetProgress p(c.Output(true, 80), 2);
  p.Line("Page: 2 media links");
  p.SlotStarted(0, std::string(60, 'a'));
  p.SlotStarted(1, std::string(60, 'b'));
  p.Refresh();
  c.columns = 40;
  p.SlotEnded(1);
  p.Refresh();
  EXPECT_EQ(c.screen.Lines(), (std::vector<std::string>{"Page: 2 media links", "[1] " + std::string(16, 'a') + "..." +
                                                                                 std::string(16, 'a')}));
}

TEST(GetProgressTest, WithTheOutputRedirectedTheBlockGoesToTheStandardError) {
  Capture c;
  GetOutput o = c.Output(false);
  o.errOnTerminal = true;
  GetProgress p(std::move(o), 1);
  p.SlotStarted(0, "a.mp4");
  p.Refresh();
  p.Line("Finished: /dl/a.mp4");
  p.ErrorLine("Error: HTTP 404 Not Found - http://h/b.mp4");
  p.Finish();
  EXPECT_EQ(c.out, "Finished: /dl/a.mp4\n");  // plain, for the file or pipe
  EXPECT_NE(c.err.find("[1] a.mp4"), std::string::npos);
  EXPECT_NE(c.err.find("Error: HTTP 404 Not Found - http://h/b.mp4\n"), std::string::npos);
}

}  // namespace
