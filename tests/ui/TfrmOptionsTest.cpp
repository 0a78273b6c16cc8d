/*
 * Exercises the options dialog ui::TfrmOptions against a SettingsStore whose INI file lives in a
 * per-test sandbox folder, with a RecordingDialogs object that hands out queued answers and
 * records every input, folder and message request. Each test writes the options section, builds a
 * store, calls LoadOptions and only then constructs the dialog, because the controls are already
 * filled right after construction. Controls are then driven directly or inside a modal run started
 * by RunModal. Results are read back from the file through Stored, from store.Options(), or from a
 * freshly loaded store.
 */
#include "ui/TfrmOptions.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/ProfileFile.h"
#include "settings/SettingsStore.h"
#include "support/Sandbox.h"

namespace {

using platform::TDialogCall;
using settings::SettingsStore;
using settings::TApplicationOptions;

// Section name shared by the header that WriteSettings writes and the lookups in Stored; the two
// must match or every Stored call falls back to its default.
constexpr const char* kSection = "APPLICATION OPTIONS";

// Puts entries into one string with "|" between them and none at the ends, so an empty vector
// gives "" and an empty entry keeps its place, e.g. {".flv", "", ".avi"} gives ".flv||.avi".
std::string Join(const std::vector<std::string>& entries) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "|" : "") + entries[i];
  return out;
}

// Fixture giving every test its own sandbox; `sandbox` comes from SandboxedTest and is used for
// paths and file writes.
class TfrmOptionsTest : public testsupport::SandboxedTest {
 protected:
  void SetUp() override {
    // The trailing slash lets file names be appended directly, as in `home + "settings.ini"`, and
    // is the form the dialog is expected to show for the output folder.
    home = sandbox / "home/";
    // Creating a file inside makes the downloads folder exist, so an OutputDir pointing at it
    // names a real folder.
    sandbox.WriteFile("home/downloads/.keep", "");
    path = home + "settings.ini";
  }
  // Replaces the whole settings file with just the section header and the given keys, so keys from
  // an earlier call are dropped; each key line must end in a newline.
  void WriteSettings(const std::string& keys) { sandbox.WriteFile("home/settings.ini", "[APPLICATION OPTIONS]\n" + keys); }
  // "<absent>" tells a missing key apart from one stored empty; an empty result means the key was
  // written with no value.
  std::string Stored(const char* key) const { return platform::ProfileFile(path).ReadString(kSection, key, "<absent>"); }

  // Runs the dialog modally; `act` works on it once the modal run has begun.
  int RunModal(ui::TfrmOptions& dialog, std::function<void()> act) {
    // Set inside the timer so the test can check that `act` ran at all.
    bool acted = false;
    // A zero-delay timer fires only once the event loop inside Execute processes events, so `act`
    // sees the dialog already open and modal; using the dialog as context drops the timer if the
    // dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [&] {
      acted = true;
      act();
      // A step that leaves the dialog open must not hang the test.
      if (dialog.isVisible()) QTimer::singleShot(0, &dialog, [&] { dialog.buCancel->click(); });
    });
    // Blocks until the dialog closes and returns its result code, which the tests compare with
    // QDialog::Accepted or QDialog::Rejected.
    const int result = dialog.Execute();
    EXPECT_TRUE(acted);
    return result;
  }

  // Sandbox folder ending in a slash, passed to every SettingsStore.
  std::string home;
  // Full path of the settings file the store reads and writes, and that Stored reads.
  std::string path;
  // Answers are queued in inputAnswers and folderAnswers and used in order; Calls() lists each
  // request and Clear() empties the record between cases.
  platform::RecordingDialogs dialogs;
};

TEST_F(TfrmOptionsTest, CaptionsHintsAndChoices) {
  SettingsStore store(home);
  store.LoadOptions();  // as the program does at start
  ui::TfrmOptions dialog(store, dialogs);
  EXPECT_EQ(dialog.windowTitle(), "Options");
  // Page order matters to later tests, which switch pages through the tsGeneral, tsDownload,
  // tsFiles and tsProxy members.
  ASSERT_EQ(dialog.pcOptions->count(), 4);
  const char* pages[] = {"General", "Download", "Files", "Proxy"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dialog.pcOptions->tabText(i), pages[i]);

  // An empty hint means the tooltip is not checked, not that it must be empty.
  struct Expect {
    const char* name;
    const char* text;  // caption, "" for controls without one
    const char* hint;
  };
  // Widgets are found by object name, so these names are part of what is tested.
  const Expect table[] = {
      {"buSave", "&Save", ""},
      {"buCancel", "&Cancel", ""},
      {"gbGeneral", "General", ""},
      {"laMaxThreads", "Max Threads", ""},
      {"cbMaxThreads", "", "Maximum number of download threads"},
      {"laMaxThreadsRestart", "(Requires restart)", ""},
      {"chkBandwidthThrottling", "Bandwidth Throttling", "Enable bandwidth throttling to the value specified below."},
      {"laBandwidth", "Bandwith", ""},
      {"laKbs", "(kb/s)", ""},
      {"laSpeedLimit", "Speed limit", ""},
      {"seSpeedLimit", "", "All downloads together, in kilobytes per second; 0 for no limit"},
      {"laConnectionsPerFile", "Connections per file", ""},
      {"chkCheckForUpdates", "Check for updates at start-up",
       "Look for a newer version of Velmora each time it starts"},
      {"gbAdditional", "Additional", ""},
      {"chkLeechPrompt", "Download prompt", "Prompt with list of files available for download"},
      {"chkShutdownWhenFinish", "Shutdown when finished", "Shutdown computer when last file downloaded"},
      {"chkForceShutdown", "Force shutdown", "Force all programs to close so shutdown takes place"},
      {"gbOutputFolder", "Output Folder", ""},
      {"edOutputDir", "", "Folder under which downloaded content will be stored"},
      {"buBrowse", "...", ""},
      {"laOutputDirRestart", "(Requires restart)", ""},
      {"rgDuplicateFile", "Duplicate File", "Specifies the action to carry out when duplicate filename found"},
      {"rbRenameNewFile", "Rename New File", ""},
      {"rbOverwriteExistingFile", "Overwrite Existing File", ""},
      {"rbDontDownload", "Don't Download", ""},
      {"gbActiveList", "Downloadable files", ""},
      {"lbActiveList", "", "Double-click transfers to ignore list."},
      {"gbIgnoreList", "Temporary blocked files", ""},
      {"lbIgnoreList", "", "Double-click transfers to active list."},
      {"buActiveAdd", "Add", ""},
      {"buActiveTransfer", "Transfer", ""},
      {"buActiveDelete", "Delete", ""},
      {"buIgnoreAdd", "Add", ""},
      {"buIgnoreTransfer", "Transfer", ""},
      {"buIgnoreDelete", "Delete", ""},
      {"chkWatchMediaRequests", "Also download media that the page's scripts load",
       "Download! also takes the clips the browser saw the page load."},
      {"laStreamMaxHeight", "Highest stream picture", ""},
      {"cbStreamMaxHeight", "", "Streams offered in several sizes are downloaded in the tallest picture up to this height"},
      {"gbProxySettings", "Proxy Settings", ""},
      {"chkUseProxyServer", "Use Proxy Server", "Enable Internet access through a proxy server"},
      {"laProxy", "Proxy Server (Name or IP)", ""},
      {"edProxy", "", "Server name or IP address of proxy server"},
      {"laProxyPort", "Proxy Port", ""},
      {"edProxyPort", "", "Proxy port (8080) in most instances"},
      {"laUsername", "Proxy Username", ""},
      {"edUsername", "", "Username for proxy access"},
      {"laPassword", "Proxy Password", ""},
      {"edPassword", "", "Password for proxy access"},
  };
  for (const Expect& e : table) {
    // findChild searches the whole child tree, so controls on every tab page are found.
    auto* widget = dialog.findChild<QWidget*>(e.name);
    ASSERT_NE(widget, nullptr) << e.name;
    QString text;
    // Only buttons, labels and group boxes give a caption; for combos, edits, spin boxes and lists
    // `text` stays empty, which is why their rows expect "".
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) text = button->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) text = label->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) text = group->title();
    EXPECT_EQ(text.toStdString(), e.text) << e.name;
    // Tests only the first character, so a row with "" skips the tooltip check.
    if (*e.hint) {
      EXPECT_EQ(widget->toolTip().toStdString(), e.hint) << e.name;
    }
  }

  // The check boxes of "Additional" have their text on the left.
  for (QCheckBox* box : {dialog.chkLeechPrompt, dialog.chkShutdownWhenFinish, dialog.chkForceShutdown}) {
    // Right-to-left layout puts each box's caption on its left side.
    EXPECT_EQ(box->layoutDirection(), Qt::RightToLeft) << box->objectName().toStdString();
  }
  // Both lists carry the same context menu.
  for (QMenu* menu : {dialog.pumActiveList, dialog.pumIgnoreList}) {
    QStringList items;
    // Separators have no text, so they are written as "-" to check their position.
    for (QAction* action : menu->actions()) items << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(items.join(","), "Add,Transfer,-,Delete");
  }
  EXPECT_EQ(dialog.edPassword->echoMode(), QLineEdit::Password);
  EXPECT_TRUE(dialog.edOutputDir->isReadOnly());
  EXPECT_FALSE(dialog.cbMaxThreads->isEditable());

  ASSERT_EQ(dialog.cbMaxThreads->count(), 250);
  // Item i reads i + 1, so the choices run from 1 to 250.
  for (int i = 0; i < 250; ++i) ASSERT_EQ(dialog.cbMaxThreads->itemText(i), QString::number(i + 1));
  ASSERT_EQ(dialog.cbBandwidth->count(), 20);
  // Item i reads 10 * (i + 1), e.g. index 0 gives 10 and index 19 gives 200.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(dialog.cbBandwidth->itemText(i), QString::number(10 * (i + 1)));

  // Shown, the bandwidth controls stay hidden and the border is fixed.
  dialog.show();
  // Lets the show complete so isVisible reports real on-screen state.
  QApplication::processEvents();
  for (QWidget* hidden : {static_cast<QWidget*>(dialog.chkBandwidthThrottling),
                          static_cast<QWidget*>(dialog.laBandwidth), static_cast<QWidget*>(dialog.cbBandwidth),
                          static_cast<QWidget*>(dialog.laKbs)}) {
    // These controls exist, are filled and are saved, yet stay hidden while the dialog is shown.
    EXPECT_FALSE(hidden->isVisible()) << hidden->objectName().toStdString();
  }
  // isVisibleTo asks whether the control would be visible whenever the dialog is, independent of
  // the page currently on top.
  EXPECT_TRUE(dialog.cbMaxThreads->isVisibleTo(&dialog));
  // The speed limit is shown, in KB/s, its 0 as "No limit".
  EXPECT_TRUE(dialog.seSpeedLimit->isVisible());
  EXPECT_EQ(dialog.laSpeedLimit->buddy(), dialog.seSpeedLimit);
  EXPECT_EQ(dialog.seSpeedLimit->value(), 0);
  // The minimum value 0 shows as special text instead of a number.
  EXPECT_EQ(dialog.seSpeedLimit->text(), "No limit");
  dialog.seSpeedLimit->setValue(250);
  // Any other value shows with a " KB/s" suffix.
  EXPECT_EQ(dialog.seSpeedLimit->text(), "250 KB/s");
  EXPECT_EQ(dialog.seSpeedLimit->minimum(), 0);
  // Equal minimum and maximum size means the dialog cannot be resized.
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
}

TEST_F(TfrmOptionsTest, LoadFillsTheControlsAndSaveStoresThem) {
  // OverwriteExistingFile=2 selects "Don't Download"; RequestCredentials has no control but must
  // survive a save; the active list mixes case and holds an empty entry.
  WriteSettings(
      "Proxy=proxy.example.com\nProxyPort=3128\nUsername=ann\nPassword=s3cret\nOutputDir=" + home +
      "downloads/\nRequestCredentials=1\nOverwriteExistingFile=2\nMaxThreads=12\nShutdownWhenFinish=1\n"
      "LeechPrompt=1\nForceShutdown=1\nUseProxyServer=1\nBandwidthThrottling=0\nBandwidth=70\n"
      "WatchMediaRequests=1\nCheckForUpdates=0\nSpeedLimit=300\nActiveList=.FLV,.mp3,,.Avi\nIgnoreList=.wmv\n"
      "ConnectionsPerFile=6\nStreamMaxHeight=720\n");
  SettingsStore store(home);
  store.LoadOptions();  // as the program does at start
  ui::TfrmOptions dialog(store, dialogs);

  EXPECT_EQ(dialog.edProxy->text(), "proxy.example.com");
  EXPECT_EQ(dialog.edProxyPort->text(), "3128");
  EXPECT_EQ(dialog.edUsername->text(), "ann");
  EXPECT_EQ(dialog.edPassword->text(), "s3cret");
  EXPECT_EQ(dialog.edOutputDir->text().toStdString(), home + "downloads/");
  EXPECT_TRUE(dialog.rbDontDownload->isChecked());
  EXPECT_EQ(dialog.cbMaxThreads->currentText(), "12");
  EXPECT_EQ(dialog.cbBandwidth->currentText(), "70");
  EXPECT_TRUE(dialog.chkLeechPrompt->isChecked());
  EXPECT_TRUE(dialog.chkShutdownWhenFinish->isChecked());
  EXPECT_TRUE(dialog.chkForceShutdown->isChecked());
  EXPECT_TRUE(dialog.chkForceShutdown->isEnabled());
  EXPECT_TRUE(dialog.chkUseProxyServer->isChecked());
  EXPECT_TRUE(dialog.edProxy->isEnabled());
  EXPECT_FALSE(dialog.chkBandwidthThrottling->isChecked());
  EXPECT_TRUE(dialog.chkWatchMediaRequests->isChecked());
  EXPECT_FALSE(dialog.chkCheckForUpdates->isChecked());
  EXPECT_EQ(dialog.seSpeedLimit->text(), "300 KB/s");
  EXPECT_EQ(dialog.seConnectionsPerFile->value(), 6);
  EXPECT_EQ(dialog.cbStreamMaxHeight->currentText(), "720p");
  // Loading lowercases the entries and keeps the empty one: ".FLV,.mp3,,.Avi" becomes
  // ".flv|.mp3||.avi".
  EXPECT_EQ(Join(ui::TfrmOptions::Entries(dialog.lbActiveList)), ".flv|.mp3||.avi");
  EXPECT_EQ(Join(ui::TfrmOptions::Entries(dialog.lbIgnoreList)), ".wmv");
  TApplicationOptions record;
  // Copy of the record as loaded, compared for equality with the store's own.
  record = store.Options();
  EXPECT_EQ(record, store.Options());
  EXPECT_EQ(record.MaxThreads, 12);

  // Every control changed, then saved: the file, the record and the next
  // start agree, and the dialog is closed.
  const int result = RunModal(dialog, [&] {
    dialog.edProxy->setText("other.example.org");
    dialog.edProxyPort->setText("8080");
    dialog.edUsername->setText("bob");
    dialog.edPassword->setText("pw");
    dialog.edOutputDir->setText(QString::fromStdString(home));
    dialog.rbOverwriteExistingFile->setChecked(true);
    // The combo is not editable, so setCurrentText selects the existing item "250".
    dialog.cbMaxThreads->setCurrentText("250");
    dialog.cbBandwidth->setCurrentText("200");
    dialog.chkLeechPrompt->click();
    dialog.chkShutdownWhenFinish->click();
    dialog.chkUseProxyServer->click();
    dialog.chkBandwidthThrottling->setChecked(true);
    dialog.chkWatchMediaRequests->click();
    dialog.chkCheckForUpdates->click();
    // 0 is the "No limit" value and is stored as "0".
    dialog.seSpeedLimit->setValue(0);
    dialog.seConnectionsPerFile->setValue(16);
    // "Best available" is stored as StreamMaxHeight "0".
    dialog.cbStreamMaxHeight->setCurrentText("Best available");
    dialog.buSave->click();
  });
  // Accepted, closed, and no dialog was raised, so no error message was shown.
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialogs.Count(), 0);

  // Each click flipped its box: ShutdownWhenFinish and LeechPrompt go from 1 to 0 and
  // CheckForUpdates from 0 to 1, while untouched ForceShutdown stays 1 and RequestCredentials
  // comes back unchanged.
  const std::pair<const char*, std::string> stored[] = {
      {"Proxy", "other.example.org"}, {"ProxyPort", "8080"},         {"Username", "bob"},
      {"Password", "pw"},             {"OutputDir", home},           {"RequestCredentials", "1"},
      {"OverwriteExistingFile", "1"}, {"MaxThreads", "250"},         {"ShutdownWhenFinish", "0"},
      {"LeechPrompt", "0"},           {"ForceShutdown", "1"},        {"UseProxyServer", "0"},
      {"BandwidthThrottling", "1"},   {"Bandwidth", "200"},          {"ActiveList", ".flv,.mp3,,.avi"},
      {"IgnoreList", ".wmv"},         {"WatchMediaRequests", "0"},   {"CheckForUpdates", "1"},
      {"SpeedLimit", "0"},
      {"ConnectionsPerFile", "16"},   {"StreamMaxHeight", "0"},
  };
  // The lists are stored lowercased and comma-joined, keeping the empty entry: ".flv,.mp3,,.avi".
  for (const auto& [key, value] : stored) EXPECT_EQ(Stored(key), value) << key;
  record = store.Options();
  EXPECT_EQ(record.MaxThreads, 250);
  EXPECT_EQ(record.Proxy, "other.example.org");
  // A store reading the file from scratch must produce the same record, so the save round-trips.
  SettingsStore next(home);
  next.LoadOptions();
  EXPECT_EQ(next.Options(), record);
}

TEST_F(TfrmOptionsTest, LimitedAndUnofferedNumbers) {
  struct Case {
    const char* keys;
    const char* shownThreads;
    const char* shownBandwidth;
    const char* savedThreads;
    const char* savedBandwidth;
  };
  // MaxThreads above 250 shows 250 and a non-number shows 5, while a Bandwidth value not on offer
  // shows 10 whether it is 15 or 999; each saved value matches the shown one.
  const Case cases[] = {
      {"MaxThreads=300\nBandwidth=15\n", "250", "10", "250", "10"},
      {"MaxThreads=1\nBandwidth=200\n", "1", "200", "1", "200"},
      {"MaxThreads=x\nBandwidth=999\n", "5", "10", "5", "10"},
  };
  for (const Case& c : cases) {
    WriteSettings(c.keys);
    SettingsStore store(home);
    store.LoadOptions();  // as the program does at start
    ui::TfrmOptions dialog(store, dialogs);
    EXPECT_EQ(dialog.cbMaxThreads->currentText().toStdString(), c.shownThreads) << c.keys;
    EXPECT_EQ(dialog.cbBandwidth->currentText().toStdString(), c.shownBandwidth) << c.keys;
    // SaveOptions can be called without a modal run and writes the file at once.
    dialog.SaveOptions();
    EXPECT_EQ(Stored("MaxThreads"), c.savedThreads) << c.keys;
    EXPECT_EQ(Stored("Bandwidth"), c.savedBandwidth) << c.keys;
  }

  // With no item selected, Save stores the number in the record again.
  WriteSettings("MaxThreads=17\nOverwriteExistingFile=1\n");
  SettingsStore store(home);
  store.LoadOptions();  // as the program does at start
  ui::TfrmOptions dialog(store, dialogs);
  // Index -1 leaves the combo with no item and empty text, so Save must take the number from the
  // record, here 17.
  dialog.cbMaxThreads->setCurrentIndex(-1);
  dialog.SaveOptions();
  EXPECT_EQ(Stored("MaxThreads"), "17");
  TApplicationOptions record;
  record = store.Options();
  EXPECT_EQ(record.MaxThreads, 17);
}

// The height cap's list offers the usual heights; one written by hand is
// shown in its place and kept, and a negative one is no cap.
TEST_F(TfrmOptionsTest, StreamHeightsOfferedAndWrittenByHand) {
  const struct {
    const char* stored;
    const char* shown;
    const char* saved;
  } cases[] = {
      {"1080", "1080p", "1080"}, {"0", "Best available", "0"}, {"900", "900p", "900"},
      {"4320", "4320p", "4320"}, {"-5", "Best available", "0"}, {"240", "240p", "240"},
  };
  for (const auto& c : cases) {
    WriteSettings(std::string("StreamMaxHeight=") + c.stored + "\n");
    SettingsStore store(home);
    store.LoadOptions();
    ui::TfrmOptions dialog(store, dialogs);
    EXPECT_EQ(dialog.cbStreamMaxHeight->currentText().toStdString(), c.shown) << c.stored;
    std::vector<int> heights;
    // Index 0 is "Best available", so the scan starts at 1; each later item carries its height as
    // item data.
    for (int i = 1; i < dialog.cbStreamMaxHeight->count(); ++i)
      heights.push_back(dialog.cbStreamMaxHeight->itemData(i).toInt());
    // Sorted over the reversed range means the heights run from tallest to shortest, with a
    // hand-written height inserted in its place.
    EXPECT_TRUE(std::is_sorted(heights.rbegin(), heights.rend())) << c.stored;
    dialog.SaveOptions();
    EXPECT_EQ(Stored("StreamMaxHeight"), c.saved) << c.stored;
  }
}

TEST_F(TfrmOptionsTest, ProxyEditsFollowTheBoxAndAreSavedEitherWay) {
  WriteSettings("UseProxyServer=1\nProxy=p.example\nProxyPort=81\nUsername=u\nPassword=pw\n");
  SettingsStore store(home);
  store.LoadOptions();  // as the program does at start
  ui::TfrmOptions dialog(store, dialogs);
  const std::vector<QLineEdit*> edits = {dialog.edProxy, dialog.edProxyPort, dialog.edUsername, dialog.edPassword};
  for (QLineEdit* edit : edits) EXPECT_TRUE(edit->isEnabled());

  // Unticking the box disables all four edits but keeps their text.
  dialog.chkUseProxyServer->click();
  for (QLineEdit* edit : edits) {
    EXPECT_FALSE(edit->isEnabled()) << edit->objectName().toStdString();
    EXPECT_FALSE(edit->text().isEmpty());
  }
  // Saving with the proxy off still writes the disabled edits' contents.
  RunModal(dialog, [&] { dialog.buSave->click(); });
  EXPECT_EQ(Stored("UseProxyServer"), "0");
  EXPECT_EQ(Stored("Proxy") + ":" + Stored("ProxyPort") + ":" + Stored("Username") + ":" + Stored("Password"),
            "p.example:81:u:pw");

  dialog.chkUseProxyServer->click();
  for (QLineEdit* edit : edits) EXPECT_TRUE(edit->isEnabled());

  // "Shutdown when finished" governs "Force shutdown" the same way, from the
  // load on.
  WriteSettings("ShutdownWhenFinish=0\nForceShutdown=1\n");
  SettingsStore other(home);
  other.LoadOptions();  // as the program does at start
  ui::TfrmOptions second(other, dialogs);
  // Disabled from the load on because ShutdownWhenFinish=0, yet its stored tick is kept.
  EXPECT_FALSE(second.chkForceShutdown->isEnabled());
  EXPECT_TRUE(second.chkForceShutdown->isChecked());
  second.chkShutdownWhenFinish->click();
  EXPECT_TRUE(second.chkForceShutdown->isEnabled());
  second.chkShutdownWhenFinish->click();
  EXPECT_FALSE(second.chkForceShutdown->isEnabled());
}

TEST_F(TfrmOptionsTest, AddAsksAndAppendsOnlyNewEntries) {
  WriteSettings("ActiveList=.flv,.mp3\nIgnoreList=.wmv\n");
  SettingsStore store(home);
  store.LoadOptions();  // as the program does at start
  ui::TfrmOptions dialog(store, dialogs);

  struct Case {
    std::optional<std::string> answer;
    const char* activeAfter;
  };
  // The cases run on one dialog, so the list grows from case to case; the duplicate check ignores
  // case but only looks at the list being added to, blank answers are refused, and an added entry
  // is stored exactly as typed, spaces and capitals included.
  const Case cases[] = {
      {std::nullopt, ".flv|.mp3"},              // cancelled
      {"", ".flv|.mp3"},                        // empty
      {"  \t", ".flv|.mp3"},                    // blank
      {".FLV", ".flv|.mp3"},                    // present in another case
      {".wmv", ".flv|.mp3|.wmv"},               // only the own list is checked
      {" .Mkv ", ".flv|.mp3|.wmv| .Mkv "},      // kept as typed
      {" .mkv ", ".flv|.mp3|.wmv| .Mkv "},      // same text in another case
  };
  for (const Case& c : cases) {
    dialogs.Clear();
    // One answer per click; std::nullopt means the input dialog was cancelled.
    dialogs.inputAnswers.push_back(c.answer);
    dialog.buActiveAdd->click();
    // Each click asks exactly once, even when the answer is refused.
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(dialogs.Calls()[0].what, TDialogCall::Kind::Input);
    EXPECT_EQ(dialogs.Calls()[0].caption, "New Extension");
    EXPECT_EQ(dialogs.Calls()[0].text, "Enter new extension");
    EXPECT_EQ(Join(ui::TfrmOptions::Entries(dialog.lbActiveList)), c.activeAfter) << c.answer.value_or("<cancel>");
  }
  // The menu item and the other list's button ask the same way.
  dialogs.inputAnswers.push_back(".ogg");
  dialog.miIgnoreAdd->trigger();
  // Refused because the ignore list already has ".wmv" in lower case.
  dialogs.inputAnswers.push_back(".WMV");
  dialog.buIgnoreAdd->click();
  dialogs.inputAnswers.push_back(".au");
  dialog.miActiveAdd->trigger();
  EXPECT_EQ(Join(ui::TfrmOptions::Entries(dialog.lbIgnoreList)), ".wmv|.ogg");
  EXPECT_EQ(Join(ui::TfrmOptions::Entries(dialog.lbActiveList)), ".flv|.mp3|.wmv| .Mkv |.au");
}

TEST_F(TfrmOptionsTest, TransferAndDeleteActOnTheSelectedEntry) {
  WriteSettings("ActiveList=.flv,.mp3,.avi\nIgnoreList=.wmv,.mp3\n");
  SettingsStore store(home);
  store.LoadOptions();  // as the program does at start
  ui::TfrmOptions dialog(store, dialogs);
  auto active = [&] { return Join(ui::TfrmOptions::Entries(dialog.lbActiveList)); };
  auto ignore = [&] { return Join(ui::TfrmOptions::Entries(dialog.lbIgnoreList)); };

  // Nothing selected: nothing happens.
  for (QAbstractButton* button : {dialog.buActiveTransfer, dialog.buActiveDelete, dialog.buIgnoreTransfer,
                                  dialog.buIgnoreDelete}) {
    // With no current row, Transfer and Delete leave both lists as they are.
    button->click();
  }
  dialog.miActiveTransfer->trigger();
  dialog.miIgnoreDelete->trigger();
  EXPECT_EQ(active(), ".flv|.mp3|.avi");
  EXPECT_EQ(ignore(), ".wmv|.mp3");

  // Transfer appends to the other list without a duplicate check, and leaves
  // nothing selected behind it.
  dialog.lbActiveList->setCurrentRow(1);
  dialog.buActiveTransfer->click();
  EXPECT_EQ(active(), ".flv|.avi");
  EXPECT_EQ(ignore(), ".wmv|.mp3|.mp3");
  // The transfer left no current row, so a second click does nothing.
  dialog.buActiveTransfer->click();
  EXPECT_EQ(active(), ".flv|.avi");

  dialog.lbIgnoreList->setCurrentRow(0);
  dialog.miIgnoreTransfer->trigger();
  EXPECT_EQ(active(), ".flv|.avi|.wmv");
  EXPECT_EQ(ignore(), ".mp3|.mp3");

  dialog.lbActiveList->setCurrentRow(0);
  dialog.buActiveDelete->click();
  EXPECT_EQ(active(), ".avi|.wmv");
  dialog.buActiveDelete->click();
  EXPECT_EQ(active(), ".avi|.wmv");
  // Row 1 removes the second of the two ".mp3" entries and leaves the first.
  dialog.lbIgnoreList->setCurrentRow(1);
  dialog.miIgnoreDelete->trigger();
  EXPECT_EQ(ignore(), ".mp3");

  // A double-click with the mouse transfers the entry under it.
  dialog.show();
  // The list must be laid out on a visible page for visualItemRect to give a usable point.
  dialog.pcOptions->setCurrentWidget(dialog.tsFiles);
  QApplication::processEvents();
  QListWidget* list = dialog.lbActiveList;
  // Item 1 is ".wmv" in ".avi|.wmv", and it moves to the end of the ignore list.
  const QPoint at = list->visualItemRect(list->item(1)).center();
  // Press, release, double-click and release is the sequence the toolkit delivers for a real
  // double-click; releases carry no held buttons.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseButtonDblClick,
                            QEvent::MouseButtonRelease}) {
    QMouseEvent event(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &event);
  }
  EXPECT_EQ(active(), ".avi");
  EXPECT_EQ(ignore(), ".mp3|.wmv");

  // The lists are saved in the order shown.
  dialog.SaveOptions();
  EXPECT_EQ(Stored("ActiveList"), ".avi");
  EXPECT_EQ(Stored("IgnoreList"), ".mp3,.wmv");
  dialog.lbActiveList->clear();
  dialog.lbIgnoreList->clear();
  dialog.SaveOptions();
  // Both keys are written even for empty lists, so the combined text is "" rather than two
  // "<absent>" values.
  EXPECT_EQ(Stored("ActiveList") + Stored("IgnoreList"), "");
}

TEST_F(TfrmOptionsTest, CancelAndEscapeStoreNothingButKeepTheChanges) {
  WriteSettings("OverwriteExistingFile=0\nActiveList=.flv\n");
  SettingsStore store(home);
  store.LoadOptions();  // as the program does at start
  ui::TfrmOptions dialog(store, dialogs);
  // Snapshot of the file to prove byte for byte that cancelling writes nothing.
  const std::string before = testsupport::Sandbox::ReadFile(path);
  TApplicationOptions loaded;
  loaded = store.Options();

  // Cancelled from another page: nothing stored.
  dialog.pcOptions->setCurrentWidget(dialog.tsProxy);
  EXPECT_EQ(RunModal(dialog, [&] {
              EXPECT_EQ(dialog.pcOptions->currentWidget(), dialog.tsGeneral);
              dialog.pcOptions->setCurrentWidget(dialog.tsDownload);
              dialog.rbDontDownload->click();
              dialog.buCancel->click();
            }),
            QDialog::Rejected);
  EXPECT_EQ(testsupport::Sandbox::ReadFile(path), before);
  TApplicationOptions record;
  record = store.Options();
  // The record is untouched by a cancelled run.
  EXPECT_EQ(record, loaded);

  // Escape in any control closes the same way, and the next opening shows
  // the change, on the "General" page.
  for (QWidget* target : {static_cast<QWidget*>(dialog.edProxy), static_cast<QWidget*>(dialog.lbActiveList),
                          static_cast<QWidget*>(dialog.cbMaxThreads)}) {
    bool shownChanged = false;
    EXPECT_EQ(RunModal(dialog, [&] {
                EXPECT_EQ(dialog.pcOptions->currentWidget(), dialog.tsGeneral);
                // The radio choice made in the cancelled run is still shown, because opening the
                // dialog again does not reload the controls from the record.
                shownChanged = dialog.rbDontDownload->isChecked();
                // Shows the page that holds the target so it can take focus.
                dialog.pcOptions->setCurrentWidget(target == dialog.cbMaxThreads ? dialog.tsGeneral
                                                   : target == dialog.edProxy    ? dialog.tsProxy
                                                                                 : dialog.tsFiles);
                target->setFocus();
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(target, &press);
                // The key press is handled, not passed on, and the dialog closes.
                EXPECT_TRUE(press.isAccepted()) << target->objectName().toStdString();
                EXPECT_FALSE(dialog.isVisible()) << target->objectName().toStdString();
              }),
              QDialog::Rejected);
    EXPECT_TRUE(shownChanged);
    EXPECT_EQ(testsupport::Sandbox::ReadFile(path), before);
  }

  // A later Save stores the change.
  RunModal(dialog, [&] { dialog.buSave->click(); });
  // The change kept from the cancelled runs is stored as 2 by the first Save.
  EXPECT_EQ(Stored("OverwriteExistingFile"), "2");
  record = store.Options();
  EXPECT_EQ(record.OverwriteExistingFile, 2);
}

TEST_F(TfrmOptionsTest, FailedSaveIsShownAndTheDialogStaysOpen) {
  WriteSettings("MaxThreads=9\n");
  SettingsStore store(home);
  store.LoadOptions();  // as the program does at start
  ui::TfrmOptions dialog(store, dialogs);
  TApplicationOptions loaded;
  loaded = store.Options();
  // The program's folder disappears, so the file cannot be written.
  ASSERT_EQ(std::rename(home.c_str(), (sandbox / "moved").c_str()), 0);

  bool openAfterSave = false;
  // The failed Save leaves the dialog open, so RunModal's follow-up Cancel closes it, giving
  // Rejected.
  const int result = RunModal(dialog, [&] {
    dialog.cbMaxThreads->setCurrentText("3");
    dialog.buSave->click();
    openAfterSave = dialog.isVisible();
  });
  EXPECT_TRUE(openAfterSave);
  EXPECT_EQ(result, QDialog::Rejected);
  ASSERT_EQ(dialogs.Calls().size(), 1u);
  EXPECT_EQ(dialogs.Calls()[0].what, TDialogCall::Kind::Message);
  // A single error message naming the full file path, with an empty caption.
  EXPECT_EQ(dialogs.Calls()[0].text, "Unable to write to " + path);
  EXPECT_EQ(dialogs.Calls()[0].caption, "");
  EXPECT_EQ(dialogs.Calls()[0].kind, platform::TMessageKind::Error);
  TApplicationOptions record;
  record = store.Options();
  // A failed write leaves the store's record as loaded, while the control keeps the edited "3".
  EXPECT_EQ(record, loaded);
  EXPECT_EQ(dialog.cbMaxThreads->currentText(), "3");
}

TEST_F(TfrmOptionsTest, BrowseSetsTheFolderWithATrailingSlash) {
  SettingsStore store(home);
  store.LoadOptions();  // as the program does at start
  ui::TfrmOptions dialog(store, dialogs);
  // With no OutputDir key, the field shows the store's home folder.
  EXPECT_EQ(dialog.edOutputDir->text().toStdString(), home);

  struct Case {
    std::optional<std::string> picked;
    std::string shown;
  };
  // A slash is added only when the chosen folder lacks one, so "/" stays "/"; the cases share one
  // dialog, so a cancel leaves the previous case's value.
  const Case cases[] = {
      {"/srv/media", "/srv/media/"},
      {"/", "/"},
      {"/srv/clips/", "/srv/clips/"},
      {std::nullopt, "/srv/clips/"},  // cancelled: unchanged
  };
  for (const Case& c : cases) {
    dialogs.Clear();
    dialogs.folderAnswers.push_back(c.picked);
    dialog.buBrowse->click();
    ASSERT_EQ(dialogs.Calls().size(), 1u);
    EXPECT_EQ(dialogs.Calls()[0].what, TDialogCall::Kind::Folder);
    EXPECT_EQ(dialogs.Calls()[0].text, "Select Directory:");
    EXPECT_EQ(dialog.edOutputDir->text().toStdString(), c.shown) << c.picked.value_or("<cancel>");
  }
}

}  // namespace
