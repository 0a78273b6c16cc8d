/*
 * Tests the download prompt: its layout, which entries each way of closing keeps, the menu and
 * buttons that set checks, and the probes that fill each row's size and type from the network.
 * RunPrompt queues a zero-delay timer and then calls LeechPrompt::ShowDownloadPrompt, which blocks
 * in the window's modal loop. The timer finds the visible TfrmLeechPrompt, records what it shows
 * in a Seen, and runs the test's action. That action must close the window, so that the call
 * returns with the entry vector rewritten. The fixture sends probes through a local test server
 * acting as an HTTP proxy. Tests that serve real answers instead clear the proxy setting, start
 * their own server, and pump the Qt event loop with RunUntil while they wait.
 */
#include "ui/TfrmLeechPrompt.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/qt/QtEventLoop.h"
#include "support/TestHttpServer.h"

namespace {

using testsupport::RecordedRequest;
using testsupport::Reply;

using Entries = std::vector<std::string>;

// Same search as for the about window: the first visible prompt among the top-level widgets, or
// null.
ui::TfrmLeechPrompt* OpenPrompt() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* prompt = qobject_cast<ui::TfrmLeechPrompt*>(widget); prompt != nullptr && prompt->isVisible()) {
      return prompt;
    }
  }
  return nullptr;
}

// Runs the prompt on `entries`; `act` is called once the window is shown and
// must close it. Returns what the window showed, before `act` changed it.
struct Seen {
  // Set only when the timer found a visible prompt. Tests assert it before trusting the other
  // fields.
  bool shown = false;
  QStringList rows;
  // Each row's check in row order, as CheckedRows reported it when the window first appeared.
  std::vector<bool> checked;
  QString count;
  QString title;
  // True when the window's focus widget was the Continue button at that moment.
  bool continueFocused = false;
};

// The prompt probes its rows on the program's loop; here through a proxy on
// 127.0.0.1 (a test server answering 404 unless a test says otherwise), so
// that the made-up hosts of the entries are never looked up.
class TfrmLeechPromptTest : public ::testing::Test {
 protected:
  // Stops the proxy server after each test; its port was copied into proxySetting.
  void TearDown() override { proxy.Stop(); }

  // The loop the prompt's probes run on, which tests also pump with RunUntil while waiting for
  // answers.
  std::unique_ptr<platform::EventLoop> loop = platform::CreateQtEventLoop();
  testsupport::TestHttpServer proxy;
  // Reads the proxy's port, so it relies on proxy being declared, and therefore constructed,
  // before this member.
  base::TProxyServer proxySetting{base::TProxyKind::Http, "127.0.0.1", std::to_string(proxy.Port()), "", ""};
  // The lambda returns proxySetting's current value each time it is called. A test that assigns
  // proxySetting before showing the prompt therefore changes where later probes go.
  ui::LeechPrompt leechPrompt{*loop, [this] { return proxySetting; }};
};

// One column's text for every top-level row, in row order. A cell not yet filled gives an empty
// string, which the waits below look for.
QStringList Column(const ui::TfrmLeechPrompt& prompt, int column) {
  QStringList texts;
  for (int i = 0; i < prompt.chklbFilesToLeech->topLevelItemCount(); ++i)
    texts << prompt.chklbFilesToLeech->topLevelItem(i)->text(column);
  return texts;
}

// The timer is queued before ShowDownloadPrompt so that it fires inside the modal loop. `seen` is
// captured by reference and returned only after that call comes back.
Seen RunPrompt(ui::LeechPrompt& leechPrompt, Entries& entries, const std::function<void(ui::TfrmLeechPrompt&)>& act) {
  Seen seen;
  QTimer::singleShot(0, [&] {
    ui::TfrmLeechPrompt* prompt = OpenPrompt();
    // With no prompt visible, closes whatever modal widget is active, so ShowDownloadPrompt
    // returns instead of blocking the test forever.
    if (prompt == nullptr) {
      ADD_FAILURE() << "no prompt shown";
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      return;
    }
    seen.shown = true;
    seen.rows = Column(*prompt, ui::TfrmLeechPrompt::colFile);
    seen.checked = prompt->CheckedRows();
    seen.count = prompt->labCount->text();
    seen.title = prompt->windowTitle();
    seen.continueFocused = prompt->focusWidget() == prompt->buContinue;
    act(*prompt);
  });
  leechPrompt.ShowDownloadPrompt(entries);
  return seen;
}

void Uncheck(ui::TfrmLeechPrompt& prompt, const std::vector<int>& rows) {
  // Clears the check box in column 0 of each listed row; every index must name an existing row.
  for (int row : rows) prompt.chklbFilesToLeech->topLevelItem(row)->setCheckState(0, Qt::Unchecked);
}

void PressEscape(ui::TfrmLeechPrompt& prompt) {
  // Sent straight to the Continue button. The event must come back accepted, meaning the key was
  // handled rather than passed on.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(prompt.buContinue, &press);
  EXPECT_TRUE(press.isAccepted());
}

TEST_F(TfrmLeechPromptTest, WindowShape) {
  ui::TfrmLeechPrompt prompt;
  EXPECT_EQ(prompt.windowTitle(), "Files available for download");
  EXPECT_EQ(prompt.size(), QSize(617, 270));
  EXPECT_EQ(prompt.buContinue->text(), "&Continue");
  const Qt::WindowFlags flags = prompt.windowFlags();
  // Masking with WindowType_Mask separates the window type from the hint bits tested next.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(prompt.chklbFilesToLeech->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST_F(TfrmLeechPromptTest, ShowsCopiesCutAtTheCommaAllCheckedWithTheCount) {
  Entries entries = {"My clip title,http://www.example.com/get_video?v=1", "http://host.test/a.flv",
                     "http://host.test/b.mpg"};
  // Kept to show that Continue with every row checked leaves the vector exactly as it was.
  const Entries before = entries;
  const Seen seen = RunPrompt(leechPrompt, entries, [](ui::TfrmLeechPrompt& prompt) { prompt.buContinue->click(); });
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.title, "Files available for download");
  EXPECT_EQ(seen.rows, QStringList({"My clip title", "http://host.test/a.flv", "http://host.test/b.mpg"}));
  EXPECT_EQ(seen.checked, std::vector<bool>({true, true, true}));
  EXPECT_EQ(seen.count, "3 files available for download.");
  EXPECT_TRUE(seen.continueFocused);
  EXPECT_EQ(entries, before);
}

// How each way of closing the window treats the unchecked rows: all keep
// exactly the checked ones, in their order.
TEST_F(TfrmLeechPromptTest, EveryWayOfClosingKeepsExactlyTheCheckedEntries) {
  const Entries three = {"http://h.test/1.flv", "http://h.test/2.flv", "http://h.test/3.flv"};
  // Three ways of closing, each run against the four check patterns below: twelve showings, each
  // on a fresh copy of the three entries.
  const std::vector<std::pair<const char*, std::function<void(ui::TfrmLeechPrompt&)>>> closers = {
      {"Continue", [](ui::TfrmLeechPrompt& p) { p.buContinue->click(); }},
      {"Escape", PressEscape},
      {"close box", [](ui::TfrmLeechPrompt& p) { p.close(); }},
  };
  struct Case {
    std::vector<int> unchecked;
    Entries expected;
  };
  // For example, {0, 2} unchecked leaves only the middle entry, and an empty list keeps all three
  // in their order.
  const std::vector<Case> cases = {
      {{1}, {"http://h.test/1.flv", "http://h.test/3.flv"}},
      {{0, 2}, {"http://h.test/2.flv"}},
      {{0, 1, 2}, {}},
      {{}, three},
  };
  for (const auto& [closerName, closer] : closers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(closerName) + ", " + std::to_string(c.unchecked.size()) + " unchecked");
      Entries entries = three;
      const Seen seen = RunPrompt(leechPrompt, entries, [&](ui::TfrmLeechPrompt& prompt) {
        Uncheck(prompt, c.unchecked);
        closer(prompt);
      });
      ASSERT_TRUE(seen.shown);
      EXPECT_EQ(entries, c.expected);
      // Each way of closing must leave no visible prompt behind.
      EXPECT_EQ(OpenPrompt(), nullptr);
    }
  }
}

TEST_F(TfrmLeechPromptTest, AddressWithACommaIsShownUpToItButHandedOverWhole) {
  Entries entries = {"http://h.test/x.flv", "http://h.test/clip,part2.flv", "http://h.test/y.flv"};
  const Seen seen = RunPrompt(leechPrompt, entries, [](ui::TfrmLeechPrompt& prompt) {
    Uncheck(prompt, {0});
    prompt.buContinue->click();
  });
  EXPECT_EQ(seen.rows, QStringList({"http://h.test/x.flv", "http://h.test/clip", "http://h.test/y.flv"}));
  EXPECT_EQ(entries, Entries({"http://h.test/clip,part2.flv", "http://h.test/y.flv"}));
}

TEST_F(TfrmLeechPromptTest, EmptyListShowsZeroAndStaysEmpty) {
  Entries entries;
  // With no rows the count label reads 0 and nothing is added to the vector.
  const Seen seen = RunPrompt(leechPrompt, entries, [](ui::TfrmLeechPrompt& prompt) { prompt.buContinue->click(); });
  EXPECT_EQ(seen.count, "0 files available for download.");
  EXPECT_TRUE(entries.empty());
}

TEST_F(TfrmLeechPromptTest, ContextMenuInvertsChecksAndUnchecksAll) {
  ui::TfrmLeechPrompt prompt;
  const QList<QAction*> items = prompt.pumFilesToLeech->actions();
  // Expects four items in this order: Invert, a separator, Check All, UnCheck All.
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0], prompt.miInvert);
  EXPECT_EQ(items[0]->text(), "&Invert");
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2], prompt.miCheckAll);
  EXPECT_EQ(items[2]->text(), "&Check All");
  EXPECT_EQ(items[3], prompt.miUnCheckAll);
  EXPECT_EQ(items[3]->text(), "&UnCheck All");

  // After unchecking rows 1 and 2, the rows start as {true, false, false, true}.
  prompt.SetRows({"a", "b", "c", "d"});
  Uncheck(prompt, {1, 2});
  struct Step {
    QAction* action;
    std::vector<bool> after;
  };
  // Each step acts on the state the previous one left. Two Inverts return to the start, and Invert
  // after UnCheck All checks every row.
  const std::vector<Step> steps = {
      {prompt.miInvert, {false, true, true, false}},
      {prompt.miInvert, {true, false, false, true}},
      {prompt.miCheckAll, {true, true, true, true}},
      {prompt.miUnCheckAll, {false, false, false, false}},
      {prompt.miInvert, {true, true, true, true}},
      {prompt.miUnCheckAll, {false, false, false, false}},
      {prompt.miCheckAll, {true, true, true, true}},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    steps[i].action->trigger();
    EXPECT_EQ(prompt.CheckedRows(), steps[i].after);
  }
}

TEST_F(TfrmLeechPromptTest, ContextMenuChoiceReachesTheHandedOverEntries) {
  Entries entries = {"http://h.test/1.flv", "http://h.test/2.flv", "http://h.test/3.flv"};
  RunPrompt(leechPrompt, entries, [](ui::TfrmLeechPrompt& prompt) {
    // Unchecking row 0 gives {false, true, true}, and Invert turns it into {true, false, false},
    // so only the first entry is handed back.
    Uncheck(prompt, {0});
    prompt.miInvert->trigger();
    prompt.buContinue->click();
  });
  EXPECT_EQ(entries, Entries({"http://h.test/1.flv"}));
}

// Each row's HEAD answer fills its size and type columns while the window is
// up; a page is marked, a failure says so, and the checks stay the user's.
TEST_F(TfrmLeechPromptTest, ShowsWhatTheServerAnnouncesAndMarksPages) {
  testsupport::TestHttpServer server;
  // Paths are matched with spaces around them, so a path only counts when it is the whole request
  // target. Length is optional; any unknown path gets 404.
  server.SetHandler([](const RecordedRequest& r) {
    auto answer = [](const std::string& type, const std::string& length) {
      std::vector<std::string> lines = {"Content-Type: " + type};
      if (!length.empty()) lines.push_back("Content-Length: " + length);
      return Reply::Response("HTTP/1.0 200 OK", lines, "");
    };
    const std::string& line = r.requestLine;
    if (line.find(" /clip.mp4 ") != std::string::npos) return answer("video/mp4", "1572864");
    if (line.find(" /videoplayback?id=7 ") != std::string::npos) return answer("video/webm", "734003200");
    if (line.find(" /watch.html ") != std::string::npos) return answer("text/html; charset=utf-8", "48213");
    if (line.find(" /live.m3u8 ") != std::string::npos) return answer("application/vnd.apple.mpegurl", "");
    return Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 0"}, "");
  });
  proxySetting = {};  // straight to the server
  // The second entry carries a title before its comma. Its probe must still go to the address
  // after it.
  Entries entries = {server.Url("/clip.mp4"), "Some title," + server.Url("/videoplayback?id=7"),
                     server.Url("/watch.html"), server.Url("/gone.flv")};
  const Entries before = entries;
  QStringList sizes, types;
  std::vector<bool> checked;
  QColor pageColour, clipColour;
  RunPrompt(
      leechPrompt, entries,
      [&](ui::TfrmLeechPrompt& prompt) {
        // The answers arrive while the window's own loop runs.
        EXPECT_TRUE(loop->RunUntil([&] { return !Column(prompt, ui::TfrmLeechPrompt::colType).contains(""); }, 10000));
        // Every type cell is filled, so no probe may still be counted as running.
        EXPECT_EQ(prompt.ProbesRunning(), 0u);
        sizes = Column(prompt, ui::TfrmLeechPrompt::colSize);
        types = Column(prompt, ui::TfrmLeechPrompt::colType);
        checked = prompt.CheckedRows();
        // Row 2 is the page and row 0 a clip. Their colours are only compared for being different.
        pageColour = prompt.chklbFilesToLeech->topLevelItem(2)->foreground(ui::TfrmLeechPrompt::colType).color();
        clipColour = prompt.chklbFilesToLeech->topLevelItem(0)->foreground(ui::TfrmLeechPrompt::colType).color();
        prompt.buContinue->click();
      });
  // Sizes use 1024-based units: 1572864 / 1048576 = 1.50 MB, 734003200 / 1048576 = 700.00 MB, and
  // 48213 / 1024 ≈ 47.08, shown as 47.1 KB. The 404 row gets no size.
  EXPECT_EQ(sizes, (QStringList{"1.50 MB", "700.00 MB", "47.1 KB", ""}));
  EXPECT_EQ(types, (QStringList{"video/mp4", "video/webm", "text/html - probably not a clip",
                                "failed: HTTP 404 Not Found"}));
  EXPECT_NE(pageColour, clipColour);
  // The page and the failed probe are left out unless the user checks them.
  EXPECT_EQ(checked, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(entries, (Entries{before[0], before[1]}));

  // One HEAD per row, the titled entry's for its address.
  std::vector<std::string> lines;
  for (const RecordedRequest& r : server.Requests()) lines.push_back(r.requestLine);
  // Sorted because the probes run side by side and may reach the server in any order.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"HEAD /clip.mp4 HTTP/1.0", "HEAD /gone.flv HTTP/1.0",
                                             "HEAD /videoplayback?id=7 HTTP/1.0",
                                             "HEAD /watch.html HTTP/1.0"}));
  server.Stop();
}

// "Select All" and "Select None" set every row the user may set; "Cancel"
// keeps nothing, whatever is checked.
TEST_F(TfrmLeechPromptTest, SelectAllSelectNoneAndCancel) {
  {
    ui::TfrmLeechPrompt prompt;
    EXPECT_EQ(prompt.buSelectAll->text(), "Select All");
    EXPECT_EQ(prompt.buSelectNone->text(), "Select None");
    EXPECT_EQ(prompt.buCancel->text(), "Cancel");
    // Continue is the window's default button.
    EXPECT_TRUE(prompt.buContinue->isDefault());
    prompt.SetRows({"a", "b", "c"});
    Uncheck(prompt, {1});
    // Starts from {true, false, true} after row 1 was unchecked.
    prompt.buSelectAll->click();
    EXPECT_EQ(prompt.CheckedRows(), (std::vector<bool>{true, true, true}));
    prompt.buSelectNone->click();
    EXPECT_EQ(prompt.CheckedRows(), (std::vector<bool>{false, false, false}));
  }
  struct Case {
    const char* name;
    std::function<void(ui::TfrmLeechPrompt&)> act;
    Entries kept;
  };
  const Entries three = {"http://h.test/1.flv", "http://h.test/2.flv", "http://h.test/3.flv"};
  // Cancel keeps nothing even after Select All. Continue keeps exactly the checked rows, which is
  // none after Select None.
  const std::vector<Case> cases = {
      {"Cancel", [](ui::TfrmLeechPrompt& p) { p.buCancel->click(); }, {}},
      {"Select None, Select All, Cancel",
       [](ui::TfrmLeechPrompt& p) {
         p.buSelectNone->click();
         p.buSelectAll->click();
         p.buCancel->click();
       },
       {}},
      {"Select None, Continue",
       [](ui::TfrmLeechPrompt& p) {
         p.buSelectNone->click();
         p.buContinue->click();
       },
       {}},
      {"Select None, Select All, Continue",
       [](ui::TfrmLeechPrompt& p) {
         p.buSelectNone->click();
         p.buSelectAll->click();
         p.buContinue->click();
       },
       three},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entries entries = three;
    const Seen seen = RunPrompt(leechPrompt, entries, c.act);
    ASSERT_TRUE(seen.shown);
    EXPECT_EQ(entries, c.kept);
    EXPECT_EQ(OpenPrompt(), nullptr);
  }
}

// A row whose check the user set before its probe answered keeps the user's
// choice, even when the answer is a page.
TEST_F(TfrmLeechPromptTest, ThePagesRowKeepsACheckTheUserSet) {
  testsupport::TestHttpServer server;
  // Atomic because the handler runs on the server's thread while the test sets it from the UI
  // thread.
  std::atomic<bool> answer{false};
  // Only /watch.html is held back, polling every 1 ms for at most 5000 rounds so a failed test
  // cannot stall the server forever. Both .html paths are answered as pages.
  server.SetHandler([&](const RecordedRequest& r) {
    // The page's answer waits until the user has chosen (bounded).
    for (int i = 0; i < 5000 && !answer && r.requestLine.find(" /watch.html ") != std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool page = r.requestLine.find(".html ") != std::string::npos;
    return Reply::Response("HTTP/1.0 200 OK", {std::string("Content-Type: ") + (page ? "text/html" : "video/mp4")}, "");
  });
  proxySetting = {};
  Entries entries = {server.Url("/watch.html"), server.Url("/other.html")};
  std::vector<bool> checked;
  RunPrompt(leechPrompt, entries, [&](ui::TfrmLeechPrompt& prompt) {
    QTreeWidgetItem* row = prompt.chklbFilesToLeech->topLevelItem(0);
    // Turning the check off and back on makes it a user's action while the page's answer is still
    // held back.
    row->setCheckState(0, Qt::Unchecked);
    row->setCheckState(0, Qt::Checked);
    // Releases the held answer only after the user's choice has been made.
    answer = true;
    EXPECT_TRUE(loop->RunUntil([&] { return !Column(prompt, ui::TfrmLeechPrompt::colType).contains(""); }, 10000));
    checked = prompt.CheckedRows();
    prompt.buContinue->click();
  });
  // Row 1, also a page but never touched by the user, ends unchecked.
  EXPECT_EQ(checked, (std::vector<bool>{true, false}));
  EXPECT_EQ(entries, Entries{server.Url("/watch.html")});
  server.Stop();
}

// Probes that get no answer leave the window usable; closing it closes their
// connections, and nothing reaches the window afterwards.
TEST_F(TfrmLeechPromptTest, ClosingWhileProbesRunCancelsThem) {
  // Every request through the proxy gets no answer, so no probe completes on its own.
  proxy.SetHandler([](const RecordedRequest&) { return Reply().Stall(); });
  Entries entries;
  for (int i = 0; i < 10; ++i) entries.push_back("http://h.test/" + std::to_string(i) + ".flv");
  std::size_t running = 0;
  RunPrompt(leechPrompt, entries, [&](ui::TfrmLeechPrompt& prompt) {
    // Waits until eight requests have reached the proxy. The checks below expect all ten probes
    // counted as running while only those eight have connected.
    EXPECT_TRUE(loop->RunUntil([&] { return proxy.RequestCount() == 8; }, 5000));
    running = prompt.ProbesRunning();
    // Unchecks everything and then checks row 4 alone, so only "4.flv" is kept.
    prompt.miUnCheckAll->trigger();
    prompt.chklbFilesToLeech->topLevelItem(4)->setCheckState(0, Qt::Checked);
    prompt.buContinue->click();
    // Closed, not yet destroyed: the probes have gone already.
    EXPECT_EQ(prompt.ProbesRunning(), 0u);
    // The eight open connections must be closed at the proxy's end, within 5 s.
    EXPECT_TRUE(loop->RunUntil([&] { return proxy.ClosedConnectionCount() == 8; }, 5000));
  });
  EXPECT_EQ(running, 10u);
  EXPECT_EQ(entries, Entries({"http://h.test/4.flv"}));
  // Pumps the loop for 50 ms with a predicate that is never true, giving a late connection time to
  // show up before the count is checked.
  loop->RunUntil([] { return false; }, 50);
  // Still eight: the two probes that had not connected never connect after the close.
  EXPECT_EQ(proxy.ConnectionCount(), 8);
  // Through the proxy: the absolute address.
  EXPECT_EQ(proxy.Requests().at(0).requestLine.rfind("HEAD http://h.test/", 0), 0u);
}

// A master playlist of three pictures, its 720p variant's playlist (two
// minutes), and a media playlist of its own.
const std::string kMaster =
    "#EXTM3U\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=1920x1080\n"
    "1080/index.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=2800000,AVERAGE-BANDWIDTH=2400000,RESOLUTION=1280x720\n"
    "720/index.m3u8\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n"
    "360/index.m3u8\n";

// Each segment lasts 10 s. Twelve segments make 120 s for the 720p variant; nine make 90 s, which
// the media playlist's row shows as "1:30".
std::string MediaPlaylist(int segments) {
  std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:10\n";
  for (int i = 0; i < segments; ++i) text += "#EXTINF:10.0,\nseg" + std::to_string(i) + ".ts\n";
  return text + "#EXT-X-ENDLIST\n";
}

Reply Typed(const std::string& type, const std::string& body) {
  // Content-Length follows the body, so the empty /clip.mp4 body reports 0 and its row reads "0
  // bytes".
  return Reply::Response("HTTP/1.0 200 OK", {"Content-Type: " + type, "Content-Length: " + std::to_string(body.size())},
                         body);
}

QStringList ComboTexts(const QComboBox& box, int role) {
  QStringList texts;
  // DisplayRole holds each item's label; UserRole holds what goes with the entry, a variant's
  // address or a Representation's id.
  for (int i = 0; i < box.count(); ++i) texts << box.itemData(i, role).toString();
  return texts;
}

// A stream's row offers the master's variants, starting at the one the
// height cap picks; only a variant the user changed goes with the entry, and
// only when the row is kept.
TEST_F(TfrmLeechPromptTest, AStreamsRowOffersItsVariantsAndTheChangedChoiceGoesWithIt) {
  testsupport::TestHttpServer server;
  const std::map<std::string, std::string> files = {
      {"/show/master.m3u8", kMaster},
      {"/show/720/index.m3u8", MediaPlaylist(12)},
      {"/clip/index.m3u8", MediaPlaylist(9)},
  };
  server.SetHandler([&files](const RecordedRequest& r) {
    if (r.Target() == "/clip.mp4") return Typed("video/mp4", "");
    const auto found = files.find(r.Target());
    if (found != files.end()) return Typed("application/vnd.apple.mpegurl", found->second);
    return Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 0"}, "");
  });
  proxySetting = {};
  // With the cap at 720, the default is the 1280x720 variant at index 1; the 1080 variant exceeds
  // the cap.
  leechPrompt.SetStreamMaxHeight([] { return 720; });
  const std::string master = server.Url("/show/master.m3u8");
  const Entries shown = {"Evening show," + master, server.Url("/clip/index.m3u8"), server.Url("/clip.mp4")};
  const auto variant = [&](const std::string& height) { return server.Url("/show/" + height + "/index.m3u8"); };

  struct Case {
    const char* name;
    std::function<void(ui::TfrmLeechPrompt&, QComboBox&)> act;
    Entries kept;
    std::map<std::string, std::string> picked;
  };
  // A pick is recorded only if it differs from the default when the window closes and the row is
  // kept. Picking back to index 1, unchecking the row, or Cancel records nothing.
  const std::vector<Case> cases = {
      {"left at the default", [](ui::TfrmLeechPrompt& p, QComboBox&) { p.buContinue->click(); }, shown, {}},
      {"1080 picked",
       [](ui::TfrmLeechPrompt& p, QComboBox& box) {
         box.setCurrentIndex(0);
         p.buContinue->click();
       },
       shown,
       {{shown[0], variant("1080")}}},
      {"360 picked, closed by Escape",
       [](ui::TfrmLeechPrompt& p, QComboBox& box) {
         box.setCurrentIndex(2);
         PressEscape(p);
       },
       shown,
       {{shown[0], variant("360")}}},
      {"picked and picked back",
       [](ui::TfrmLeechPrompt& p, QComboBox& box) {
         box.setCurrentIndex(0);
         box.setCurrentIndex(1);
         p.buContinue->click();
       },
       shown,
       {}},
      {"picked, row unchecked",
       [](ui::TfrmLeechPrompt& p, QComboBox& box) {
         box.setCurrentIndex(0);
         Uncheck(p, {0});
         p.buContinue->click();
       },
       {shown[1], shown[2]},
       {}},
      {"picked, Cancel",
       [](ui::TfrmLeechPrompt& p, QComboBox& box) {
         box.setCurrentIndex(2);
         p.buCancel->click();
       },
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entries entries = shown;
    QStringList texts, addresses, types, sizes;
    int current = -1;
    QString tooltip, objectName;
    bool mediaHasBox = true, fileHasBox = true, checkable = false, textHidden = false;
    RunPrompt(leechPrompt, entries, [&](ui::TfrmLeechPrompt& prompt) {
      // Waits until every playlist fetch and HEAD probe has finished before reading the rows.
      EXPECT_TRUE(loop->RunUntil([&] { return prompt.ProbesRunning() == 0; }, 10000));
      QComboBox* box = prompt.VariantBox(0);
      if (box == nullptr) {
        ADD_FAILURE() << "no drop-down on the stream's row";
        prompt.buCancel->click();
        return;
      }
      texts = ComboTexts(*box, Qt::DisplayRole);
      addresses = ComboTexts(*box, Qt::UserRole);
      current = box->currentIndex();
      tooltip = box->toolTip();
      objectName = box->objectName();
      // Neither the media playlist's row nor the plain file's row may carry a drop-down.
      mediaHasBox = prompt.VariantBox(1) != nullptr;
      fileHasBox = prompt.VariantBox(2) != nullptr;
      checkable = prompt.chklbFilesToLeech->topLevelItem(0)->flags().testFlag(Qt::ItemIsUserCheckable);
      // The drop-down stands in for the row's text: the text is not drawn
      // beside it, the media playlist's row shows its own.
      textHidden = prompt.chklbFilesToLeech->topLevelItem(0)->foreground(ui::TfrmLeechPrompt::colType).color().alpha() == 0 &&
                   prompt.chklbFilesToLeech->topLevelItem(1)->foreground(ui::TfrmLeechPrompt::colType).color().alpha() != 0;
      types = Column(prompt, ui::TfrmLeechPrompt::colType);
      sizes = Column(prompt, ui::TfrmLeechPrompt::colSize);
      // When the environment variable is set, saves a picture of the window in its default state.
      if (const char* shot = std::getenv("VELMORA_PROMPT_SCREENSHOT"); shot != nullptr && current == 1)
        prompt.grab().save(shot);
      c.act(prompt, *box);
    });
    // Sizes come from the 720p playlist's 120 s and are divided by 10^6. 5,000,000 bit/s × 120 / 8
    // = 75 MB. The 720p variant uses AVERAGE-BANDWIDTH: 2,400,000 × 120 / 8 = 36 MB. 800,000 × 120
    // / 8 = 12 MB.
    EXPECT_EQ(texts, (QStringList{"1920x1080, 5.0 Mbit/s, ~75 MB", "1280x720, 2.8 Mbit/s, ~36 MB",
                                  "640x360, 800 kbit/s, ~12 MB"}));
    EXPECT_EQ(addresses, (QStringList{QString::fromStdString(variant("1080")), QString::fromStdString(variant("720")),
                                      QString::fromStdString(variant("360"))}));
    EXPECT_EQ(current, 1);
    EXPECT_EQ(tooltip, "The picture size to download");
    EXPECT_EQ(objectName, "cbVariant");
    EXPECT_TRUE(checkable);
    EXPECT_TRUE(textHidden);
    EXPECT_FALSE(mediaHasBox);
    EXPECT_FALSE(fileHasBox);
    EXPECT_EQ(types, (QStringList{"HLS stream: 1280x720, 2.8 Mbit/s, ~36 MB", "HLS stream, 1:30", "video/mp4"}));
    // The stream row shows no size, the media playlist "unknown", and the file its Content-Length
    // of 0.
    EXPECT_EQ(sizes, (QStringList{"", "unknown", "0 bytes"}));
    EXPECT_EQ(entries, c.kept);
    // PickedVariants maps the whole entry, title included, to the chosen variant's address.
    EXPECT_EQ(leechPrompt.PickedVariants(), c.picked);
  }
  // The playlists are fetched (the master's chosen variant too), the file's
  // head asked for: one request each per showing.
  std::map<std::string, std::size_t> asked;
  // Cutting at the last space drops the protocol and leaves method and target. Only the 720p
  // variant's playlist is fetched, even in the cases that pick another.
  for (const RecordedRequest& r : server.Requests()) ++asked[r.requestLine.substr(0, r.requestLine.rfind(' '))];
  const std::size_t n = cases.size();
  EXPECT_EQ(asked, (std::map<std::string, std::size_t>{{"GET /show/master.m3u8", n},
                                                       {"GET /show/720/index.m3u8", n},
                                                       {"GET /clip/index.m3u8", n},
                                                       {"HEAD /clip.mp4", n}}));
  server.Stop();
}

// A manifest of two minutes: two pictures and one audio.
std::string Manifest(const std::string& videoSet) {
  return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" type=\"static\" "
         "mediaPresentationDuration=\"PT2M\"><Period>" +
         videoSet +
         "<AdaptationSet contentType=\"audio\" lang=\"en\"><Representation id=\"aac\" bandwidth=\"128000\">"
         "<BaseURL>a.m4a</BaseURL></Representation></AdaptationSet></Period></MPD>\n";
}

// Each picture's BaseURL is its id followed by .mp4.
std::string VideoRepresentation(const std::string& id, int width, int height, int bandwidth) {
  return "<Representation id=\"" + id + "\" bandwidth=\"" + std::to_string(bandwidth) + "\" width=\"" +
         std::to_string(width) + "\" height=\"" + std::to_string(height) + "\"><BaseURL>" + id +
         ".mp4</BaseURL></Representation>";
}

// A manifest's row offers its pictures, each with the audio that goes with
// it, in the same drop-down as a master's variants; the Representation picked
// goes with the entry by its id. One the download would refuse is marked
// and left out as a failed probe is.
TEST_F(TfrmLeechPromptTest, AManifestsRowOffersItsPicturesAndThePickedIdGoesWithIt) {
  testsupport::TestHttpServer server;
  const std::string pictures = "<AdaptationSet contentType=\"video\">" +
                               VideoRepresentation("hd", 1920, 1080, 5000000) +
                               VideoRepresentation("sd", 1280, 720, 2500000) + "</AdaptationSet>";
  // The ContentProtection element marks this set as encrypted, the case the download refuses.
  const std::string encrypted = "<AdaptationSet contentType=\"video\"><ContentProtection "
                                "schemeIdUri=\"urn:mpeg:dash:mp4protection:2011\"/>" +
                                VideoRepresentation("v", 1280, 720, 2500000) + "</AdaptationSet>";
  const std::map<std::string, std::string> files = {
      {"/film/manifest.mpd", Manifest(pictures)},
      {"/one.mpd", Manifest("<AdaptationSet contentType=\"video\">" + VideoRepresentation("v", 640, 360, 800000) +
                            "</AdaptationSet>")},
      {"/drm.mpd", Manifest(encrypted)},
  };
  server.SetHandler([&files](const RecordedRequest& r) {
    const auto found = files.find(r.Target());
    if (found != files.end()) return Typed("application/dash+xml", found->second);
    return Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 0"}, "");
  });
  proxySetting = {};
  leechPrompt.SetStreamMaxHeight([] { return 720; });
  const Entries shown = {"Feature film," + server.Url("/film/manifest.mpd"), server.Url("/one.mpd"),
                         server.Url("/drm.mpd")};
  // The audio's bandwidth is added before sizing over PT2M = 120 s. (5,000,000 + 128,000) × 120 /
  // 8 ≈ 77 MB and (2,500,000 + 128,000) × 120 / 8 ≈ 39 MB.
  const QStringList lines = {"1920x1080, 5.0 Mbit/s, ~77 MB + audio 128 kbit/s en",
                             "1280x720, 2.5 Mbit/s, ~39 MB + audio 128 kbit/s en"};
  struct Case {
    const char* name;
    int pick;  // -1: left at the default
    std::map<std::string, std::string> picked;
  };
  // For a manifest the recorded pick is the Representation id, "hd", not an address.
  const std::vector<Case> cases = {{"left at the default", -1, {}}, {"the taller picked", 0, {{shown[0], "hd"}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Entries entries = shown;
    QStringList texts, ids, types, sizes;
    std::vector<bool> checked;
    QColor refusedColour;
    int current = -1, boxes = 0;
    QString tooltip;
    RunPrompt(leechPrompt, entries, [&](ui::TfrmLeechPrompt& prompt) {
      EXPECT_TRUE(loop->RunUntil([&] { return prompt.ProbesRunning() == 0; }, 10000));
      types = Column(prompt, ui::TfrmLeechPrompt::colType);
      sizes = Column(prompt, ui::TfrmLeechPrompt::colSize);
      checked = prompt.CheckedRows();
      // Every description whole: the type column holds the longest text and
      // the drop-down, and the file column keeps room for the names.
      const int typeWidth = prompt.chklbFilesToLeech->columnWidth(ui::TfrmLeechPrompt::colType);
      // Each type text must fit inside the column's width in the list's font, so no description is
      // cut.
      for (const QString& type : types)
        EXPECT_GT(typeWidth, prompt.chklbFilesToLeech->fontMetrics().horizontalAdvance(type)) << type.toStdString();
      if (QComboBox* box = prompt.VariantBox(0)) {
        EXPECT_GE(typeWidth, box->sizeHint().width());
      }
      EXPECT_GE(prompt.chklbFilesToLeech->columnWidth(ui::TfrmLeechPrompt::colFile), 150);
      refusedColour = prompt.chklbFilesToLeech->topLevelItem(2)->foreground(ui::TfrmLeechPrompt::colType).color();
      // Only the film's manifest offers a choice: /one.mpd has a single picture and /drm.mpd is
      // refused.
      boxes = static_cast<int>(prompt.findChildren<QComboBox*>("cbVariant").size());
      QComboBox* box = prompt.VariantBox(0);
      if (box == nullptr) {
        ADD_FAILURE() << "no drop-down on the manifest's row";
        prompt.buCancel->click();
        return;
      }
      texts = ComboTexts(*box, Qt::DisplayRole);
      ids = ComboTexts(*box, Qt::UserRole);
      current = box->currentIndex();
      tooltip = box->toolTip();
      // Run this test alone with the switch set to see the longer lines.
      if (const char* shot = std::getenv("VELMORA_PROMPT_SCREENSHOT"); shot != nullptr && c.pick < 0)
        prompt.grab().save(shot);
      if (c.pick >= 0) box->setCurrentIndex(c.pick);
      prompt.buContinue->click();
    });
    EXPECT_EQ(texts, lines);
    EXPECT_EQ(ids, (QStringList{"hd", "sd"}));
    EXPECT_EQ(current, 1);
    EXPECT_EQ(tooltip, "The picture size to download");
    EXPECT_EQ(boxes, 1);
    // 640x360 with audio: (800,000 + 128,000) × 120 / 8 ≈ 14 MB.
    EXPECT_EQ(types, (QStringList{"DASH stream: " + lines[1], "DASH stream: 640x360, 800 kbit/s, ~14 MB + audio 128 kbit/s en",
                                  "The stream is encrypted for a DRM system, not downloadable."}));
    EXPECT_EQ(sizes, (QStringList{"", "", ""}));
    EXPECT_EQ(checked, (std::vector<bool>{true, true, false}));
    // The refused row's type text is drawn in this exact red.
    EXPECT_EQ(refusedColour, QColor(0xb0, 0x20, 0x20));
    EXPECT_EQ(entries, (Entries{shown[0], shown[1]}));
    EXPECT_EQ(leechPrompt.PickedVariants(), c.picked);
  }
  // Each manifest fetched once a showing, nothing of its media.
  std::map<std::string, std::size_t> asked;
  // The same tally as for HLS. No request names a.m4a or any .mp4, so media files are never
  // fetched.
  for (const RecordedRequest& r : server.Requests()) ++asked[r.requestLine.substr(0, r.requestLine.rfind(' '))];
  const std::size_t n = cases.size();
  EXPECT_EQ(asked, (std::map<std::string, std::size_t>{
                       {"GET /film/manifest.mpd", n}, {"GET /one.mpd", n}, {"GET /drm.mpd", n}}));
  server.Stop();
}

// A playlist that cannot be offered leaves its row as a HEAD probe's answer
// would: the same texts and marks, and no drop-down.
TEST_F(TfrmLeechPromptTest, APlaylistThatFailsLeavesTheRowWithoutADropDown) {
  testsupport::TestHttpServer server;
  // The body is kMaxBytes plus nine bytes (the header line and the final newline), so it exceeds
  // the limit.
  const std::string tooLarge = "#EXTM3U\n" + std::string(download::TPlaylistProbes::kMaxBytes, '#') + "\n";
  server.SetHandler([&tooLarge](const RecordedRequest& r) {
    const std::string target = r.Target();
    if (target == "/page.m3u8") return Typed("text/html; charset=utf-8", "<html><p>Sign in</p></html>");
    if (target == "/huge.m3u8") return Typed("application/vnd.apple.mpegurl", tooLarge);
    if (target == "/single.m3u8")
      return Typed("application/vnd.apple.mpegurl",
                   "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1500000,RESOLUTION=960x540\nv/index.m3u8\n");
    return Reply::Response("HTTP/1.0 404 Not Found", {"Content-Length: 0"}, "");
  });
  proxySetting = {};
  struct Case {
    std::string path;
    QString size;
    QString type;
    bool checked;
  };
  // The page's body "<html><p>Sign in</p></html>" is 27 bytes. The oversized playlist falls back
  // to its Content-Length and type, as a HEAD answer would.
  const std::vector<Case> cases = {
      {"/gone.m3u8", "", "failed: HTTP 404 Not Found", false},
      {"/page.m3u8", "27 bytes", "text/html - probably not a clip", false},
      {"/huge.m3u8", "4.00 MB", "application/vnd.apple.mpegurl", true},
      // One variant is no choice: it is described, without a drop-down.
      {"/single.m3u8", "", "HLS stream: 960x540, 1.5 Mbit/s", true},
  };
  Entries entries;
  for (const Case& c : cases) entries.push_back(server.Url(c.path));
  QStringList sizes, types;
  std::vector<bool> checked;
  int boxes = 0;
  RunPrompt(leechPrompt, entries, [&](ui::TfrmLeechPrompt& prompt) {
    EXPECT_TRUE(loop->RunUntil([&] { return prompt.ProbesRunning() == 0; }, 10000));
    sizes = Column(prompt, ui::TfrmLeechPrompt::colSize);
    types = Column(prompt, ui::TfrmLeechPrompt::colType);
    checked = prompt.CheckedRows();
    boxes = static_cast<int>(prompt.findChildren<QComboBox*>("cbVariant").size());
    prompt.buContinue->click();
  });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    // value() yields an empty string past the end, so a short column fails the comparison instead
    // of crashing; at() throws, which gtest reports as a failure.
    EXPECT_EQ(sizes.value(static_cast<int>(i)), cases[i].size);
    EXPECT_EQ(types.value(static_cast<int>(i)), cases[i].type);
    EXPECT_EQ(checked.at(i), cases[i].checked);
  }
  // No row gets a drop-down, not even the single-variant playlist, and no pick is recorded.
  EXPECT_EQ(boxes, 0);
  EXPECT_TRUE(leechPrompt.PickedVariants().empty());
  server.Stop();
}

}  // namespace
