#include "ui/TfrmLeechPrompt.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

namespace {

using Entries = std::vector<std::string>;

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
  bool shown = false;
  QStringList rows;
  std::vector<bool> checked;
  QString count;
  QString title;
  bool continueFocused = false;
};

Seen RunPrompt(Entries& entries, const std::function<void(ui::TfrmLeechPrompt&)>& act,
               const Entries& listedOnly = {}) {
  Seen seen;
  QTimer::singleShot(0, [&] {
    ui::TfrmLeechPrompt* prompt = OpenPrompt();
    if (prompt == nullptr) {
      ADD_FAILURE() << "no prompt shown";
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      return;
    }
    seen.shown = true;
    for (int i = 0; i < prompt->chklbFilesToLeech->count(); ++i) {
      seen.rows << prompt->chklbFilesToLeech->item(i)->text();
    }
    seen.checked = prompt->CheckedRows();
    seen.count = prompt->labCount->text();
    seen.title = prompt->windowTitle();
    seen.continueFocused = prompt->focusWidget() == prompt->buContinue;
    act(*prompt);
  });
  if (listedOnly.empty())
    ui::LeechPrompt().ShowDownloadPrompt(entries);
  else
    ui::LeechPrompt().ShowDownloadPromptListing(entries, listedOnly);
  return seen;
}

void Uncheck(ui::TfrmLeechPrompt& prompt, const std::vector<int>& rows) {
  for (int row : rows) prompt.chklbFilesToLeech->item(row)->setCheckState(Qt::Unchecked);
}

void PressEscape(ui::TfrmLeechPrompt& prompt) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(prompt.buContinue, &press);
  EXPECT_TRUE(press.isAccepted());
}

TEST(TfrmLeechPromptTest, WindowShape) {
  ui::TfrmLeechPrompt prompt;
  EXPECT_EQ(prompt.windowTitle(), "Files available for download");
  EXPECT_EQ(prompt.size(), QSize(617, 270));
  EXPECT_EQ(prompt.buContinue->text(), "&Continue");
  const Qt::WindowFlags flags = prompt.windowFlags();
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(prompt.chklbFilesToLeech->contextMenuPolicy(), Qt::CustomContextMenu);
}

TEST(TfrmLeechPromptTest, ShowsCopiesCutAtTheCommaAllCheckedWithTheCount) {
  Entries entries = {"My clip title,http://www.example.com/get_video?v=1", "http://host.test/a.flv",
                     "http://host.test/b.mpg"};
  const Entries before = entries;
  const Seen seen = RunPrompt(entries, [](ui::TfrmLeechPrompt& prompt) { prompt.buContinue->click(); });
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
TEST(TfrmLeechPromptTest, EveryWayOfClosingKeepsExactlyTheCheckedEntries) {
  const Entries three = {"http://h.test/1.flv", "http://h.test/2.flv", "http://h.test/3.flv"};
  const std::vector<std::pair<const char*, std::function<void(ui::TfrmLeechPrompt&)>>> closers = {
      {"Continue", [](ui::TfrmLeechPrompt& p) { p.buContinue->click(); }},
      {"Escape", PressEscape},
      {"close box", [](ui::TfrmLeechPrompt& p) { p.close(); }},
  };
  struct Case {
    std::vector<int> unchecked;
    Entries expected;
  };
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
      const Seen seen = RunPrompt(entries, [&](ui::TfrmLeechPrompt& prompt) {
        Uncheck(prompt, c.unchecked);
        closer(prompt);
      });
      ASSERT_TRUE(seen.shown);
      EXPECT_EQ(entries, c.expected);
      EXPECT_EQ(OpenPrompt(), nullptr);
    }
  }
}

TEST(TfrmLeechPromptTest, AddressWithACommaIsShownUpToItButHandedOverWhole) {
  Entries entries = {"http://h.test/x.flv", "http://h.test/clip,part2.flv", "http://h.test/y.flv"};
  const Seen seen = RunPrompt(entries, [](ui::TfrmLeechPrompt& prompt) {
    Uncheck(prompt, {0});
    prompt.buContinue->click();
  });
  EXPECT_EQ(seen.rows, QStringList({"http://h.test/x.flv", "http://h.test/clip", "http://h.test/y.flv"}));
  EXPECT_EQ(entries, Entries({"http://h.test/clip,part2.flv", "http://h.test/y.flv"}));
}

TEST(TfrmLeechPromptTest, EmptyListShowsZeroAndStaysEmpty) {
  Entries entries;
  const Seen seen = RunPrompt(entries, [](ui::TfrmLeechPrompt& prompt) { prompt.buContinue->click(); });
  EXPECT_EQ(seen.count, "0 files available for download.");
  EXPECT_TRUE(entries.empty());
}

TEST(TfrmLeechPromptTest, ContextMenuInvertsChecksAndUnchecksAll) {
  ui::TfrmLeechPrompt prompt;
  const QList<QAction*> items = prompt.pumFilesToLeech->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_EQ(items[0], prompt.miInvert);
  EXPECT_EQ(items[0]->text(), "&Invert");
  EXPECT_TRUE(items[1]->isSeparator());
  EXPECT_EQ(items[2], prompt.miCheckAll);
  EXPECT_EQ(items[2]->text(), "&Check All");
  EXPECT_EQ(items[3], prompt.miUnCheckAll);
  EXPECT_EQ(items[3]->text(), "&UnCheck All");

  prompt.SetRows({"a", "b", "c", "d"});
  Uncheck(prompt, {1, 2});
  struct Step {
    QAction* action;
    std::vector<bool> after;
  };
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

TEST(TfrmLeechPromptTest, ContextMenuChoiceReachesTheHandedOverEntries) {
  Entries entries = {"http://h.test/1.flv", "http://h.test/2.flv", "http://h.test/3.flv"};
  RunPrompt(entries, [](ui::TfrmLeechPrompt& prompt) {
    Uncheck(prompt, {0});
    prompt.miInvert->trigger();
    prompt.buContinue->click();
  });
  EXPECT_EQ(entries, Entries({"http://h.test/1.flv"}));
}

TEST(TfrmLeechPromptTest, StreamingPlaylistsAreListedUncheckedAndNeverKept) {
  Entries entries = {"http://h.test/1.mp4", "http://h.test/2.flv"};
  const Entries playlists = {"http://h.test/live.m3u8?t=1", "http://h.test/dash.mpd"};
  const Seen seen = RunPrompt(
      entries,
      [](ui::TfrmLeechPrompt& prompt) {
        // Neither the context menu nor the user checks a listed row.
        prompt.miCheckAll->trigger();
        prompt.miInvert->trigger();
        prompt.miInvert->trigger();
        QListWidgetItem* listed = prompt.chklbFilesToLeech->item(2);
        EXPECT_FALSE(listed->flags() & Qt::ItemIsUserCheckable);
        EXPECT_EQ(prompt.CheckedRows(), (std::vector<bool>{true, true, false, false}));
        prompt.buContinue->click();
      },
      playlists);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.rows, (QStringList{"http://h.test/1.mp4", "http://h.test/2.flv",
                                    "http://h.test/live.m3u8?t=1 - streaming playlist, not downloaded",
                                    "http://h.test/dash.mpd - streaming playlist, not downloaded"}));
  EXPECT_EQ(seen.checked, (std::vector<bool>{true, true, false, false}));
  EXPECT_EQ(seen.count, "2 files available for download.");
  EXPECT_EQ(entries, Entries({"http://h.test/1.mp4", "http://h.test/2.flv"}));

  // Playlists alone: nothing is kept.
  Entries none;
  RunPrompt(none, [](ui::TfrmLeechPrompt& prompt) { prompt.buContinue->click(); }, playlists);
  EXPECT_TRUE(none.empty());
}

}  // namespace
