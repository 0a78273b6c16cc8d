/*
 * Builds the four-page options dialog and moves values between its controls and the settings
 * store. The constructor creates each page's widgets into the public member pointers and wires
 * their signals to private handlers. It then calls FillControls, which copies the store's record
 * and both extension lists into the controls. Handlers only change enabled states or edit the two
 * list boxes in place; nothing reaches the store until Save. SaveOptions then takes a copy of the
 * record, overwrites the fields the dialog edits, and hands it with both lists to the store; a
 * failed write keeps the dialog open.
 */
#include "ui/TfrmOptions.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "base/TextRoutines.h"

namespace ui {

namespace {

// Converts settings text, held as std::string, for display in Qt widgets; the reverse direction
// uses QString::toStdString at each call site.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// A check box with its text on the left and its box on the right.
QCheckBox* LeftTextCheckBox(const QString& caption, const char* name, const QString& hint, QWidget* parent) {
  auto* box = new QCheckBox(caption, parent);
  box->setObjectName(name);
  box->setToolTip(hint);
  // Right-to-left direction swaps the box and the caption, which is what puts the text on the
  // left.
  box->setLayoutDirection(Qt::RightToLeft);
  return box;
}

QLabel* NamedLabel(const QString& caption, const char* name, QWidget* parent) {
  auto* label = new QLabel(caption, parent);
  label->setObjectName(name);
  return label;
}

QPushButton* NamedButton(const QString& caption, const char* name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  // Without this, a focused push button in a QDialog becomes the default button and Enter would
  // press it instead of doing nothing.
  button->setAutoDefault(false);
  return button;
}

// The row of the selected entry, -1 when none is selected.
int SelectedRow(const QListWidget* list) {
  const QList<QListWidgetItem*> items = list->selectedItems();
  // The lists use SingleSelection, so the first selected item is the only one.
  return items.isEmpty() ? -1 : list->row(items.first());
}

// Removes the entry at `row` and leaves the list with no selection, so a
// second Delete or Transfer does nothing until the user picks again.
QString TakeRow(QListWidget* list, int row) {
  // takeItem hands ownership of the item to the caller, so it must be deleted here once its text
  // is copied. `row` must be a valid row; both callers get it from SelectedRow and return early on
  // -1.
  QListWidgetItem* item = list->takeItem(row);
  const QString text = item->text();
  delete item;
  list->clearSelection();
  list->setCurrentRow(-1);
  return text;
}

// Replaces the list box's entries; no entries (a blank stored list) leaves it
// as it is.
void FillList(QListWidget* list, const std::vector<std::string>& entries) {
  // Calling FillControls again with an empty stored list therefore keeps whatever entries the box
  // already shows.
  if (entries.empty()) return;
  list->clear();
  for (const std::string& entry : entries) list->addItem(Q(entry));
}

}  // namespace

TfrmOptions::TfrmOptions(settings::SettingsStore& store, platform::Dialogs& dialogs, QWidget* parent)
    : QDialog(parent), store_(store), dialogs_(dialogs) {
  setObjectName("frmOptions");
  setWindowTitle("Options");

  // Must exist before the Build*Page calls, each of which adds its page as a tab here.
  pcOptions = new QTabWidget(this);
  pcOptions->setObjectName("pcOptions");
  // The pages create the controls FillControls reads, so all four are built before the fill at the
  // end of the constructor.
  BuildGeneralPage();
  BuildDownloadPage();
  BuildFilesPage();
  BuildProxyPage();

  buSave = NamedButton("&Save", "buSave", this);
  buCancel = NamedButton("&Cancel", "buCancel", this);
  connect(buSave, &QPushButton::clicked, this, &TfrmOptions::buSaveClick);
  connect(buCancel, &QPushButton::clicked, this, &TfrmOptions::buCancelClick);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(buSave);
  buttons->addWidget(buCancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pcOptions, 1);
  layout->addLayout(buttons);
  // A fixed dialog border: the window takes the size its contents need and
  // cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Filled before FillControls, which selects an entry by findText; with no items yet the lookup
  // would find nothing and leave no thread count selected.
  for (int threads = 1; threads <= settings::kMaxThreadsLimit; ++threads) {
    cbMaxThreads->addItem(QString::number(threads));
  }
  FillControls();
}

void TfrmOptions::BuildGeneralPage() {
  tsGeneral = new QWidget;
  tsGeneral->setObjectName("tsGeneral");
  pcOptions->addTab(tsGeneral, "General");

  gbGeneral = new QGroupBox("General", tsGeneral);
  gbGeneral->setObjectName("gbGeneral");
  laMaxThreads = NamedLabel("Max Threads", "laMaxThreads", gbGeneral);
  cbMaxThreads = new QComboBox(gbGeneral);
  cbMaxThreads->setObjectName("cbMaxThreads");
  cbMaxThreads->setEditable(false);
  cbMaxThreads->setToolTip("Maximum number of download threads");
  laMaxThreads->setBuddy(cbMaxThreads);
  laMaxThreadsRestart = NamedLabel("(Requires restart)", "laMaxThreadsRestart", gbGeneral);

  chkBandwidthThrottling = new QCheckBox("Bandwidth Throttling", gbGeneral);
  chkBandwidthThrottling->setObjectName("chkBandwidthThrottling");
  chkBandwidthThrottling->setToolTip("Enable bandwidth throttling to the value specified below.");
  laBandwidth = NamedLabel("Bandwith", "laBandwidth", gbGeneral);
  cbBandwidth = new QComboBox(gbGeneral);
  cbBandwidth->setObjectName("cbBandwidth");
  cbBandwidth->setEditable(false);
  // Twenty choices: "10", "20", … "200", in steps of ten.
  for (int rate = 10; rate <= 200; rate += 10) cbBandwidth->addItem(QString::number(rate));
  laKbs = NamedLabel("(kb/s)", "laKbs", gbGeneral);
  laSpeedLimit = NamedLabel("Speed limit", "laSpeedLimit", gbGeneral);
  seSpeedLimit = new QSpinBox(gbGeneral);
  seSpeedLimit->setObjectName("seSpeedLimit");
  seSpeedLimit->setRange(0, settings::kMaxSpeedLimit);
  seSpeedLimit->setSingleStep(50);
  seSpeedLimit->setSuffix(" KB/s");
  // Shown instead of "0 KB/s" when the spin box is at its minimum of 0.
  seSpeedLimit->setSpecialValueText("No limit");
  seSpeedLimit->setToolTip("All downloads together, in kilobytes per second; 0 for no limit");
  laSpeedLimit->setBuddy(seSpeedLimit);
  chkCheckForUpdates = new QCheckBox("Check for updates at start-up", gbGeneral);
  chkCheckForUpdates->setObjectName("chkCheckForUpdates");
  chkCheckForUpdates->setToolTip("Look for a newer version of Velmora each time it starts");
  // QCheckBox::clicked fires only on user clicks, not on setChecked, so FillControls calls the
  // matching handlers itself after setting states.
  connect(chkBandwidthThrottling, &QCheckBox::clicked, this, &TfrmOptions::chkBandwidthThrottlingClick);
  // Kept and stored, but never applied (the speed limit below is the one in
  // force), so never shown.
  for (QWidget* hidden : {static_cast<QWidget*>(chkBandwidthThrottling), static_cast<QWidget*>(laBandwidth),
                          static_cast<QWidget*>(cbBandwidth), static_cast<QWidget*>(laKbs)}) {
    hidden->hide();
  }

  // Grid of label, control and note in columns 0 to 2; rows 1 and 2 belong to the hidden bandwidth
  // controls and collapse.
  auto* general = new QGridLayout(gbGeneral);
  general->addWidget(laMaxThreads, 0, 0);
  general->addWidget(cbMaxThreads, 0, 1);
  general->addWidget(laMaxThreadsRestart, 0, 2);
  general->addWidget(chkBandwidthThrottling, 1, 0, 1, 3);
  general->addWidget(laBandwidth, 2, 0);
  general->addWidget(cbBandwidth, 2, 1);
  general->addWidget(laKbs, 2, 2);
  general->addWidget(laSpeedLimit, 3, 0);
  general->addWidget(seSpeedLimit, 3, 1);
  // A large file is fetched over this many connections; 1 never splits.
  laConnectionsPerFile = NamedLabel("Connections per file", "laConnectionsPerFile", gbGeneral);
  seConnectionsPerFile = new QSpinBox(gbGeneral);
  seConnectionsPerFile->setObjectName("seConnectionsPerFile");
  seConnectionsPerFile->setRange(1, settings::kMaxConnectionsPerFile);
  seConnectionsPerFile->setToolTip("Connections one large file is downloaded over at once (1: one connection)");
  laConnectionsPerFile->setBuddy(seConnectionsPerFile);
  general->addWidget(laConnectionsPerFile, 4, 0);
  general->addWidget(seConnectionsPerFile, 4, 1);
  general->addWidget(chkCheckForUpdates, 5, 0, 1, 3);
  // The empty fourth column takes all spare width, so the first three stay at their natural size
  // instead of spreading out.
  general->setColumnStretch(3, 1);

  gbAdditional = new QGroupBox("Additional", tsGeneral);
  gbAdditional->setObjectName("gbAdditional");
  chkLeechPrompt = LeftTextCheckBox("Download prompt", "chkLeechPrompt",
                                    "Prompt with list of files available for download", gbAdditional);
  chkShutdownWhenFinish = LeftTextCheckBox("Shutdown when finished", "chkShutdownWhenFinish",
                                           "Shutdown computer when last file downloaded", gbAdditional);
  chkForceShutdown = LeftTextCheckBox("Force shutdown", "chkForceShutdown",
                                      "Force all programs to close so shutdown takes place", gbAdditional);
  connect(chkShutdownWhenFinish, &QCheckBox::clicked, this, &TfrmOptions::chkShutdownWhenFinishClick);
  // One width for the three, so their boxes line up in a column; absolute
  // alignment, since the boxes' own right-to-left direction would mirror it.
  int width = 0;
  for (QCheckBox* box : {chkLeechPrompt, chkShutdownWhenFinish, chkForceShutdown}) {
    // Widest natural width of the three captions, used below as a common fixed width.
    width = std::max(width, box->sizeHint().width());
  }
  auto* additional = new QVBoxLayout(gbAdditional);
  for (QCheckBox* box : {chkLeechPrompt, chkShutdownWhenFinish, chkForceShutdown}) {
    box->setFixedWidth(width);
    additional->addWidget(box, 0, Qt::AlignLeft | Qt::AlignAbsolute);
  }

  auto* page = new QVBoxLayout(tsGeneral);
  page->addWidget(gbGeneral);
  page->addWidget(gbAdditional);
  page->addStretch(1);
}

void TfrmOptions::BuildDownloadPage() {
  tsDownload = new QWidget;
  tsDownload->setObjectName("tsDownload");
  pcOptions->addTab(tsDownload, "Download");

  gbOutputFolder = new QGroupBox("Output Folder", tsDownload);
  gbOutputFolder->setObjectName("gbOutputFolder");
  edOutputDir = new QLineEdit(gbOutputFolder);
  edOutputDir->setObjectName("edOutputDir");
  // Read-only so the folder only changes through the Browse button, which also adds the trailing
  // slash.
  edOutputDir->setReadOnly(true);
  edOutputDir->setToolTip("Folder under which downloaded content will be stored");
  buBrowse = NamedButton("...", "buBrowse", gbOutputFolder);
  // The width of the three dots plus a fixed margin, keeping the button small next to the edit.
  buBrowse->setFixedWidth(buBrowse->fontMetrics().horizontalAdvance("...") + 24);
  laOutputDirRestart = NamedLabel("(Requires restart)", "laOutputDirRestart", gbOutputFolder);
  connect(buBrowse, &QPushButton::clicked, this, &TfrmOptions::buBrowseClick);
  auto* folder = new QGridLayout(gbOutputFolder);
  folder->addWidget(edOutputDir, 0, 0);
  folder->addWidget(buBrowse, 0, 1);
  folder->addWidget(laOutputDirRestart, 1, 0, 1, 2);

  rgDuplicateFile = new QGroupBox("Duplicate File", tsDownload);
  rgDuplicateFile->setObjectName("rgDuplicateFile");
  rgDuplicateFile->setToolTip("Specifies the action to carry out when duplicate filename found");
  duplicateFileChoice = new QButtonGroup(rgDuplicateFile);
  duplicateFileChoice->setObjectName("duplicateFileChoice");
  rbRenameNewFile = new QRadioButton("Rename New File", rgDuplicateFile);
  rbRenameNewFile->setObjectName("rbRenameNewFile");
  rbOverwriteExistingFile = new QRadioButton("Overwrite Existing File", rgDuplicateFile);
  rbOverwriteExistingFile->setObjectName("rbOverwriteExistingFile");
  rbDontDownload = new QRadioButton("Don't Download", rgDuplicateFile);
  rbDontDownload->setObjectName("rbDontDownload");
  auto* choices = new QVBoxLayout(rgDuplicateFile);
  // Ids 0, 1, 2 follow the order of the loop list below: Rename, Overwrite, Don't Download. These
  // ids are the stored OverwriteExistingFile values that FillControls selects by and SaveOptions
  // writes back.
  int id = 0;
  for (QRadioButton* choice : {rbRenameNewFile, rbOverwriteExistingFile, rbDontDownload}) {
    choice->setToolTip(rgDuplicateFile->toolTip());
    duplicateFileChoice->addButton(choice, id++);
    choices->addWidget(choice);
  }

  auto* page = new QVBoxLayout(tsDownload);
  page->addWidget(gbOutputFolder);
  page->addWidget(rgDuplicateFile);
  page->addStretch(1);
}

void TfrmOptions::BuildFilesPage() {
  tsFiles = new QWidget;
  tsFiles->setObjectName("tsFiles");
  pcOptions->addTab(tsFiles, "Files");

  // One group: the list box, its three buttons beside it and its context menu.
  struct ListControls {
    QGroupBox*& group;
    QListWidget*& list;
    QPushButton*& add;
    QPushButton*& transfer;
    QPushButton*& remove;
    QMenu*& menu;
    QAction*& addItem;
    QAction*& transferItem;
    QAction*& removeItem;
    const char* prefix;
    const char* caption;
    const char* hint;
  };
  ListControls active{gbActiveList,  lbActiveList,    buActiveAdd,    buActiveTransfer,
                      buActiveDelete, pumActiveList,  miActiveAdd,    miActiveTransfer,
                      miActiveDelete, "Active",       "Downloadable files", "Double-click transfers to ignore list."};
  ListControls ignore{gbIgnoreList,  lbIgnoreList,    buIgnoreAdd,    buIgnoreTransfer,
                      buIgnoreDelete, pumIgnoreList,  miIgnoreAdd,    miIgnoreTransfer,
                      miIgnoreDelete, "Ignore",       "Temporary blocked files", "Double-click transfers to active list."};

  auto* outer = new QVBoxLayout(tsFiles);
  auto* page = new QHBoxLayout;
  outer->addLayout(page);
  for (ListControls* c : {&active, &ignore}) {
    const QString prefix = c->prefix;
    c->group = new QGroupBox(c->caption, tsFiles);
    // The object names are composed from the prefix, e.g. "Active" gives gbActiveList,
    // lbActiveList, buActiveAdd and miActiveDelete.
    c->group->setObjectName("gb" + prefix + "List");
    c->list = new QListWidget(c->group);
    c->list->setObjectName("lb" + prefix + "List");
    c->list->setToolTip(c->hint);
    c->list->setSelectionMode(QAbstractItemView::SingleSelection);
    c->list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Room for about twenty characters: extensions are short, and the two
    // groups stand side by side.
    c->list->setFixedSize(c->list->fontMetrics().averageCharWidth() * 20, 180);
    // The temporary QByteArray lives until the end of the full expression, so the char pointer
    // stays valid for the whole NamedButton call.
    c->add = NamedButton("Add", ("bu" + prefix + "Add").toLatin1().constData(), c->group);
    c->transfer = NamedButton("Transfer", ("bu" + prefix + "Transfer").toLatin1().constData(), c->group);
    c->remove = NamedButton("Delete", ("bu" + prefix + "Delete").toLatin1().constData(), c->group);
    // Parented to the list widget, so the menu is destroyed together with it.
    c->menu = new QMenu(c->list);
    c->menu->setObjectName("pum" + prefix + "List");
    c->addItem = c->menu->addAction("Add");
    c->addItem->setObjectName("mi" + prefix + "Add");
    c->transferItem = c->menu->addAction("Transfer");
    c->transferItem->setObjectName("mi" + prefix + "Transfer");
    c->menu->addSeparator();
    c->removeItem = c->menu->addAction("Delete");
    c->removeItem->setObjectName("mi" + prefix + "Delete");

    auto* buttons = new QVBoxLayout;
    buttons->addWidget(c->add);
    buttons->addWidget(c->transfer);
    buttons->addWidget(c->remove);
    buttons->addStretch(1);
    auto* group = new QHBoxLayout(c->group);
    group->addWidget(c->list, 1);
    group->addLayout(buttons);
    page->addWidget(c->group);
  }

  // Runs after both groups exist because each list's transfer target is the other group's list
  // box: Active sends to Ignore and Ignore to Active.
  for (ListControls* c : {&active, &ignore}) {
    QListWidget* from = c->list;
    QListWidget* to = c == &active ? lbIgnoreList : lbActiveList;
    // The lambdas capture the list pointers by value; passing `this` as context drops the
    // connections when the dialog is destroyed.
    auto add = [this, from] { AddEntry(from); };
    auto transfer = [this, from, to] { TransferEntry(from, to); };
    auto remove = [this, from] { DeleteEntry(from); };
    connect(c->add, &QPushButton::clicked, this, add);
    connect(c->addItem, &QAction::triggered, this, add);
    connect(c->transfer, &QPushButton::clicked, this, transfer);
    connect(c->transferItem, &QAction::triggered, this, transfer);
    // A double-click does the same as the Transfer button; it moves the selected entry, which the
    // click has just selected.
    connect(from, &QListWidget::itemDoubleClicked, this, transfer);
    connect(c->remove, &QPushButton::clicked, this, remove);
    connect(c->removeItem, &QAction::triggered, this, remove);
    QMenu* menu = c->menu;
    connect(from, &QWidget::customContextMenuRequested, this,
            [from, menu](const QPoint& at) { menu->popup(from->viewport()->mapToGlobal(at)); });
  }

  chkWatchMediaRequests = new QCheckBox("Also download media that the page's scripts load", tsFiles);
  chkWatchMediaRequests->setObjectName("chkWatchMediaRequests");
  chkWatchMediaRequests->setToolTip("Download! also takes the clips the browser saw the page load.");
  outer->addWidget(chkWatchMediaRequests);

  // Streams offered in several sizes: the tallest picture up to this one.
  laStreamMaxHeight = NamedLabel("Highest stream picture", "laStreamMaxHeight", tsFiles);
  cbStreamMaxHeight = new QComboBox(tsFiles);
  cbStreamMaxHeight->setObjectName("cbStreamMaxHeight");
  cbStreamMaxHeight->setEditable(false);
  cbStreamMaxHeight->setToolTip("Streams offered in several sizes are downloaded in the tallest picture up to this height");
  // Data 0 stands for no height cap; the rest follow in descending order, which
  // ShowStreamMaxHeight relies on when inserting a missing height.
  cbStreamMaxHeight->addItem("Best available", 0);
  for (const int height : {2160, 1440, 1080, 720, 480, 360}) cbStreamMaxHeight->addItem(QString("%1p").arg(height), height);
  laStreamMaxHeight->setBuddy(cbStreamMaxHeight);
  auto* streamRow = new QHBoxLayout;
  streamRow->addWidget(laStreamMaxHeight);
  streamRow->addWidget(cbStreamMaxHeight);
  streamRow->addStretch(1);
  outer->addLayout(streamRow);
  outer->addStretch(1);
}

void TfrmOptions::ShowStreamMaxHeight(int height) {
  // findData(0) finds "Best available", so a stored 0 selects the first entry.
  int at = cbStreamMaxHeight->findData(height);
  if (at < 0) {
    // A height the list does not offer (written in the settings file by
    // hand): shown in its place among the others, and kept on Save.
    at = 1;
    while (at < cbStreamMaxHeight->count() && cbStreamMaxHeight->itemData(at).toInt() > height) ++at;
    // The inserted item carries the height as data, so SaveOptions reads it back through
    // currentData and stores it unchanged.
    cbStreamMaxHeight->insertItem(at, QString("%1p").arg(height), height);
  }
  cbStreamMaxHeight->setCurrentIndex(at);
}

void TfrmOptions::BuildProxyPage() {
  tsProxy = new QWidget;
  tsProxy->setObjectName("tsProxy");
  pcOptions->addTab(tsProxy, "Proxy");

  gbProxySettings = new QGroupBox("Proxy Settings", tsProxy);
  gbProxySettings->setObjectName("gbProxySettings");
  chkUseProxyServer = new QCheckBox("Use Proxy Server", gbProxySettings);
  chkUseProxyServer->setObjectName("chkUseProxyServer");
  chkUseProxyServer->setToolTip("Enable Internet access through a proxy server");
  connect(chkUseProxyServer, &QCheckBox::clicked, this, &TfrmOptions::chkUseProxyServerClick);

  auto* grid = new QGridLayout(gbProxySettings);
  grid->addWidget(chkUseProxyServer, 0, 0, 1, 2);
  struct Field {
    QLabel*& label;
    QLineEdit*& edit;
    const char* labelName;
    const char* editName;
    const char* caption;
    const char* hint;
  };
  // Row order here is the grid order below the Use Proxy Server check box.
  Field fields[] = {
      {laProxy, edProxy, "laProxy", "edProxy", "Proxy Server (Name or IP)", "Server name or IP address of proxy server"},
      {laProxyPort, edProxyPort, "laProxyPort", "edProxyPort", "Proxy Port", "Proxy port (8080) in most instances"},
      {laUsername, edUsername, "laUsername", "edUsername", "Proxy Username", "Username for proxy access"},
      {laPassword, edPassword, "laPassword", "edPassword", "Proxy Password", "Password for proxy access"},
  };
  // Row 0 holds the check box, so the fields start at row 1.
  int row = 1;
  for (Field& f : fields) {
    f.label = NamedLabel(f.caption, f.labelName, gbProxySettings);
    f.edit = new QLineEdit(gbProxySettings);
    f.edit->setObjectName(f.editName);
    f.edit->setToolTip(f.hint);
    f.label->setBuddy(f.edit);
    grid->addWidget(f.label, row, 0);
    grid->addWidget(f.edit, row, 1);
    ++row;
  }
  edPassword->setEchoMode(QLineEdit::Password);
  edProxy->setMinimumWidth(200);

  auto* page = new QVBoxLayout(tsProxy);
  page->addWidget(gbProxySettings);
  page->addStretch(1);
}

void TfrmOptions::FillControls() {
  // Reads the store's current record; nothing here writes back to it.
  const settings::TApplicationOptions& o = store_.Options();
  edProxy->setText(Q(o.Proxy));
  edProxyPort->setText(Q(o.ProxyPort));
  edUsername->setText(Q(o.Username));
  edPassword->setText(Q(o.Password));
  edOutputDir->setText(Q(o.OutputDir));

  // button() returns null for an id outside 0..2, which leads to the branch that unchecks every
  // choice.
  if (QAbstractButton* choice = duplicateFileChoice->button(o.OverwriteExistingFile)) {
    choice->setChecked(true);
  } else {
    // An exclusive group cannot uncheck its checked button.
    duplicateFileChoice->setExclusive(false);
    for (QAbstractButton* button : duplicateFileChoice->buttons()) button->setChecked(false);
    duplicateFileChoice->setExclusive(true);
  }

  // A stored thread count not in the list gives -1, leaving the combo with no selection;
  // SaveOptions then keeps the stored value.
  cbMaxThreads->setCurrentIndex(cbMaxThreads->findText(QString::number(o.MaxThreads)));
  const int bandwidth = cbBandwidth->findText(QString::number(o.Bandwidth));
  // An unlisted bandwidth falls back to the first entry, "10".
  cbBandwidth->setCurrentIndex(bandwidth < 0 ? 0 : bandwidth);
  seSpeedLimit->setValue(settings::ClampSpeedLimit(o.SpeedLimit));

  chkLeechPrompt->setChecked(o.LeechPrompt != 0);
  chkShutdownWhenFinish->setChecked(o.ShutdownWhenFinish != 0);
  // setChecked does not emit clicked, so the handler runs here to enable or disable Force shutdown
  // to match.
  chkShutdownWhenFinishClick();
  chkForceShutdown->setChecked(o.ForceShutdown != 0);
  chkUseProxyServer->setChecked(o.UseProxyServer != 0);
  // Likewise sets the enabled state of the four proxy edits to match the check box.
  chkUseProxyServerClick();
  chkBandwidthThrottling->setChecked(o.BandwidthThrottling != 0);
  chkWatchMediaRequests->setChecked(o.WatchMediaRequests != 0);
  chkCheckForUpdates->setChecked(o.CheckForUpdates != 0);
  seConnectionsPerFile->setValue(settings::ClampConnectionsPerFile(o.ConnectionsPerFile));
  ShowStreamMaxHeight(settings::ClampStreamMaxHeight(o.StreamMaxHeight));

  FillList(lbActiveList, store_.ActiveEntries());
  FillList(lbIgnoreList, store_.IgnoreEntries());
}

void TfrmOptions::SaveOptions() {
  // Starting from a copy of the stored record keeps any field this dialog does not edit at its
  // stored value.
  settings::TApplicationOptions values = store_.Options();
  values.Proxy = edProxy->text().toStdString();
  values.ProxyPort = edProxyPort->text().toStdString();
  values.Username = edUsername->text().toStdString();
  values.Password = edPassword->text().toStdString();
  values.OutputDir = edOutputDir->text().toStdString();
  // With no choice selected (a stored value the dialog does not offer), the
  // value in the record is stored again rather than one the user never saw.
  if (duplicateFileChoice->checkedId() >= 0) {
    values.OverwriteExistingFile = static_cast<std::uint8_t>(duplicateFileChoice->checkedId());
  }
  // -1 means no entry is selected (see FillControls), in which case the stored thread count stays.
  if (cbMaxThreads->currentIndex() >= 0) values.MaxThreads = cbMaxThreads->currentText().toInt();
  values.Bandwidth = cbBandwidth->currentText().toInt();
  values.SpeedLimit = seSpeedLimit->value();
  values.LeechPrompt = chkLeechPrompt->isChecked() ? 1 : 0;
  values.ShutdownWhenFinish = chkShutdownWhenFinish->isChecked() ? 1 : 0;
  values.ForceShutdown = chkForceShutdown->isChecked() ? 1 : 0;
  values.UseProxyServer = chkUseProxyServer->isChecked() ? 1 : 0;
  values.BandwidthThrottling = chkBandwidthThrottling->isChecked() ? 1 : 0;
  values.WatchMediaRequests = chkWatchMediaRequests->isChecked() ? 1 : 0;
  values.CheckForUpdates = chkCheckForUpdates->isChecked() ? 1 : 0;
  values.ConnectionsPerFile = seConnectionsPerFile->value();
  // Item data, not text: 0 for "Best available", otherwise the height, including one inserted by
  // ShowStreamMaxHeight.
  values.StreamMaxHeight = cbStreamMaxHeight->currentData().toInt();
  // The store writes the record and both lists together; per the header it raises
  // settings::EOptionsWriteError when it cannot, which buSaveClick catches.
  store_.SaveOptions(values, Entries(lbActiveList), Entries(lbIgnoreList));
}

int TfrmOptions::Execute() {
  // Each showing opens on the General page, whatever page was showing when it last closed.
  pcOptions->setCurrentWidget(tsGeneral);
  return exec();
}

std::vector<std::string> TfrmOptions::Entries(const QListWidget* list) {
  std::vector<std::string> entries;
  // Reserves once for the known count before copying each row's text in order.
  entries.reserve(static_cast<std::size_t>(list->count()));
  for (int row = 0; row < list->count(); ++row) entries.push_back(list->item(row)->text().toStdString());
  return entries;
}

// Force shutdown is only offered while Shutdown when finished is checked; its checked state is
// left as it is.
void TfrmOptions::chkShutdownWhenFinishClick() { chkForceShutdown->setEnabled(chkShutdownWhenFinish->isChecked()); }

void TfrmOptions::chkUseProxyServerClick() {
  // Disabled edits keep their contents, and Save stores them either way.
  const bool on = chkUseProxyServer->isChecked();
  for (QLineEdit* edit : {edProxy, edProxyPort, edUsername, edPassword}) edit->setEnabled(on);
}

void TfrmOptions::chkBandwidthThrottlingClick() {
  const bool on = chkBandwidthThrottling->isChecked();
  laBandwidth->setEnabled(on);
  cbBandwidth->setEnabled(on);
  laKbs->setEnabled(on);
}

void TfrmOptions::buBrowseClick() {
  const std::optional<std::string> folder = dialogs_.SelectDirectory("Select Directory:");
  if (!folder) return;
  std::string path = *folder;
  // Adds a '/' unless the chosen path already ends in one, e.g. "/data/out" becomes "/data/out/".
  if (path.empty() || path.back() != '/') path += '/';
  edOutputDir->setText(Q(path));
}

void TfrmOptions::AddEntry(QListWidget* list) {
  const std::optional<std::string> answer = dialogs_.InputBox("New Extension", "Enter new extension", "");
  // A cancelled box or an answer of only blanks adds nothing.
  if (!answer || base::Trim(*answer).empty()) return;
  // Only the list being added to is searched; a match by base::SameText against the answer as
  // typed means nothing is added.
  for (const std::string& entry : Entries(list)) {
    if (base::SameText(entry, *answer)) return;
  }
  // Kept as typed; the next start lower-cases it.
  list->addItem(Q(*answer));
}

void TfrmOptions::TransferEntry(QListWidget* from, QListWidget* to) {
  const int row = SelectedRow(from);
  if (row < 0) return;
  // The taken entry is appended at the end of `to`, and `from` is left with no selection.
  to->addItem(TakeRow(from, row));
}

void TfrmOptions::DeleteEntry(QListWidget* list) {
  const int row = SelectedRow(list);
  // With no selected entry, nothing happens.
  if (row >= 0) TakeRow(list, row);
}

void TfrmOptions::buSaveClick() {
  try {
    // SaveOptions propagates the store's write error; the dialog closes with Accepted only after
    // it returns normally.
    SaveOptions();
  } catch (const settings::EOptionsWriteError& e) {
    // The error is shown and the dialog stays open with the user's edits, so Save can be tried
    // again.
    dialogs_.MessageBox(e.what(), "", platform::TMessageKind::Error);
    return;
  }
  accept();
}

// Closes with Rejected without storing; the controls keep the edits made, as no refill happens
// here.
void TfrmOptions::buCancelClick() { reject(); }

}  // namespace ui
