// The main window's download folders and files views: the site folders under
// the output folder, filtered by their date, the files of the folder picked,
// and the everyday actions on both.
#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QSplitter>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <set>

#include "base/ErrorLog.h"
#include "base/SiteFolderName.h"
#include "platform/Dialogs.h"
#include "platform/FileSystem.h"
#include "platform/Shell.h"
#include "platform/Trash.h"
#include "shell/FolderDateFilter.h"
#include "shell/MediaViewerLink.h"
#include "shell/ShellRoutines.h"
#include "shell/Startup.h"
#include "ui/ListViews.h"
#include "ui/TfrmVelmora.h"

namespace ui {

namespace {

// Each row of both views keeps its name as stored, as a QByteArray: a name
// need not be valid UTF-8, and the shown text (lower-cased, and with such
// bytes replaced) does not lead back to it.
constexpr int kStoredNameRole = Qt::UserRole;

// Keeps two texts per row: the caption the user sees and, under kStoredNameRole, the name as
// stored, copied byte for byte with its size given explicitly, so bytes that are not valid UTF-8
// survive the trip into Qt.
QTableWidgetItem* NameItem(const std::string& shown, const std::string& stored) {
  auto* item = new QTableWidgetItem(QString::fromStdString(shown));
  item->setData(kStoredNameRole, QByteArray(stored.data(), static_cast<qsizetype>(stored.size())));
  return item;
}

// Gives "" for a row with no item in column 0, such as a row counted by setRowCount but not yet
// filled by setItem; otherwise it rebuilds the stored bytes exactly as NameItem kept them.
std::string StoredName(const QTableWidget* view, int row) {
  const QTableWidgetItem* item = view->item(row, 0);
  if (!item) return {};
  const QByteArray stored = item->data(kStoredNameRole).toByteArray();
  return std::string(stored.constData(), static_cast<std::size_t>(stored.size()));
}

// The stored name of the row scrolled to the top, when the view is scrolled
// at all (a view at its top stays there).
std::string TopName(const QTableWidget* view) {
  if (view->verticalScrollBar()->value() == 0) return {};
  // rowAt(0) is the row at the viewport's top edge, or -1 when there is none, which also yields
  // "".
  const int top = view->rowAt(0);
  return top >= 0 ? StoredName(view, top) : std::string();
}

void ScrollToName(QTableWidget* view, const std::string& name) {
  // An empty name is what TopName gives for a view at its top, so there is nothing to restore;
  // otherwise the first row with that stored name is scrolled to the top, and a name no longer
  // listed leaves the scroll as it is.
  if (name.empty()) return;
  for (int row = 0; row < view->rowCount(); ++row) {
    if (StoredName(view, row) == name) {
      view->scrollTo(view->model()->index(row, 0), QAbstractItemView::PositionAtTop);
      return;
    }
  }
}

// Turns the picker's date into the day number that shell::FolderDayRange takes together with the
// filter.
long PickerDay(const QDate& date) { return shell::DayOfDate(date.year(), date.month(), date.day()); }

}  // namespace

// Builds the folders toolbar, the date filter band, the folders and files lists with their context
// menus, and a vertical splitter between the lists, all in a margin-free panel that the caller
// places.
QWidget* TfrmVelmora::CreateFoldersPanel() {
  auto* panel = new QWidget(this);
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* tbFolders = new QToolBar(panel);
  tbFolders->setToolButtonStyle(Qt::ToolButtonTextOnly);
  buOpenFolder = tbFolders->addAction("Open Folder");
  buOpenFolder->setObjectName("buOpenFolder");
  buDeleteFolder = tbFolders->addAction("Delete Folder");
  buDeleteFolder->setObjectName("buDeleteFolder");
  connect(buOpenFolder, &QAction::triggered, this, &TfrmVelmora::OpenFolderClick);
  connect(buDeleteFolder, &QAction::triggered, this, &TfrmVelmora::DeleteFolderClick);

  auto* filterBand = new QWidget(panel);
  auto* filterLayout = new QHBoxLayout(filterBand);
  filterLayout->setContentsMargins(2, 2, 2, 2);
  cmbxDateFilter = new QComboBox(filterBand);
  cmbxDateFilter->setObjectName("cmbxDateFilter");
  cmbxDateFilter->setToolTip("Select a date filter.");
  for (const std::string& text : shell::DateFilterTexts()) cmbxDateFilter->addItem(QString::fromStdString(text));
  dtpFolder = new QDateEdit(filterBand);
  dtpFolder->setObjectName("dtpFolder");
  dtpFolder->setToolTip("Filter by a specific date.");
  dtpFolder->setCalendarPopup(false);  // up and down buttons
  dtpFolder->setDate(QDate::currentDate());
  filterLayout->addWidget(cmbxDateFilter, 1);
  filterLayout->addWidget(dtpFolder, 1);
  // The combo goes through cmbxDateFilterChange, which may also reset the picker; the picker's own
  // changes re-list directly.
  connect(cmbxDateFilter, &QComboBox::currentIndexChanged, this, [this](int) { cmbxDateFilterChange(); });
  connect(dtpFolder, &QDateEdit::dateChanged, this, [this](const QDate&) { ListDownloadFolders(); });

  lvDownloads = CreateReportList(panel, "lvDownloads", {"Download Folders"}, false);
  lvDownloads->setToolTip("Sites download from as local folders.");
  lvLeechedFiles = CreateReportList(panel, "lvLeechedFiles", {"Downloaded Files"}, true);
  lvLeechedFiles->setToolTip("Downloaded files.");

  // A click and a selection change both set currentFolder_ from the first selected row and list
  // its files, so either path leaves the two views in step.
  connect(lvDownloads, &QTableWidget::cellClicked, this, [this](int, int) { lvDownloadsClick(); });
  // A selection moved by the keyboard names the folder too: the files shown,
  // and so those "Delete Folder" deletes, are always the selected folder's.
  connect(lvDownloads, &QTableWidget::itemSelectionChanged, this, [this] {
    const std::vector<int> rows = SelectedRows(lvDownloads);
    // The item check skips rows whose item is not set yet; with nothing selected, currentFolder_
    // keeps its last name.
    if (!rows.empty() && lvDownloads->item(rows.front(), 0)) currentFolder_ = StoredName(lvDownloads, rows.front());
    ListFolderFiles();
  });
  connect(lvDownloads, &QTableWidget::cellDoubleClicked, this, [this](int, int) { OpenFolderClick(); });
  connect(lvLeechedFiles, &QTableWidget::cellDoubleClicked, this, [this](int, int) { OpenInternallyClick(); });
  // Only Delete and F5 are taken here; returning false lets any other key reach the view's default
  // handling.
  OnKeys(lvDownloads, [this](const QKeyEvent& event) {
    const int key = event.key();
    if (key != Qt::Key_Delete && key != Qt::Key_F5) return false;
    FoldersKeyDown(key);
    return true;
  });
  // In the files view Delete trashes the selected files and Return or Enter plays the first
  // selected file; other keys pass on.
  OnKeys(lvLeechedFiles, [this](const QKeyEvent& event) {
    const int key = event.key();
    if (key == Qt::Key_Delete) {
      DeleteFileClick();
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      FilesEnterKey();
      return true;
    }
    return false;
  });

  // The menus are children of their views; each one's first action is its default.
  pmFolders = new QMenu(lvDownloads);
  pmFolders->setObjectName("pmFolders");
  QAction* openFolder = pmFolders->addAction("Open Folder");
  pmFolders->setDefaultAction(openFolder);
  connect(openFolder, &QAction::triggered, this, &TfrmVelmora::OpenFolderClick);
  connect(pmFolders->addAction("Add to Playlist"), &QAction::triggered, this,
          &TfrmVelmora::FoldersAddToPlaylistClick);
  connect(pmFolders->addAction("Visit Site"), &QAction::triggered, this, &TfrmVelmora::VisitSiteClick);
  pmFolders->addSeparator();
  connect(pmFolders->addAction("Select All"), &QAction::triggered, lvDownloads, &QTableWidget::selectAll);
  connect(pmFolders->addAction("Invert Selection"), &QAction::triggered, this,
          [this] { InvertRowSelection(lvDownloads); });
  pmFolders->addSeparator();
  connect(pmFolders->addAction("Delete Folder"), &QAction::triggered, this, &TfrmVelmora::DeleteFolderClick);
  AttachContextMenu(lvDownloads, pmFolders);

  pmFiles = new QMenu(lvLeechedFiles);
  pmFiles->setObjectName("pmFiles");
  QAction* openInternally = pmFiles->addAction("Open Internally");
  pmFiles->setDefaultAction(openInternally);
  connect(openInternally, &QAction::triggered, this, &TfrmVelmora::OpenInternallyClick);
  connect(pmFiles->addAction("Open Externally"), &QAction::triggered, this, &TfrmVelmora::OpenExternallyClick);
  connect(pmFiles->addAction("Add to Playlist"), &QAction::triggered, this, &TfrmVelmora::FilesAddToPlaylistClick);
  pmFiles->addSeparator();
  connect(pmFiles->addAction("Delete File"), &QAction::triggered, this, &TfrmVelmora::DeleteFileClick);
  AttachContextMenu(lvLeechedFiles, pmFiles);

  // The folders list sits above the files list; stretch 1 gives the splitter all spare height
  // below the toolbar and filter band.
  auto* splitter = new QSplitter(Qt::Vertical, panel);
  splitter->addWidget(lvDownloads);
  splitter->addWidget(lvLeechedFiles);
  layout->addWidget(tbFolders);
  layout->addWidget(filterBand);
  layout->addWidget(splitter, 1);
  return panel;
}

// Clears both views, then lists the folder names for the day range built from the filter and the
// picker's date, each name shown and stored alike. The fresh rows are unselected, so the closing
// ListFolderFiles returns at once and the files view stays empty.
void TfrmVelmora::ListDownloadFolders() {
  lvDownloads->setRowCount(0);
  lvLeechedFiles->setRowCount(0);
  const shell::TDateFilter filter = DateFilter();
  const std::vector<std::string> names = shell::ListDownloadFolderNames(
      options_.OutputDir, shell::FolderDayRange(filter, PickerDay(dtpFolder->date())));
  lvDownloads->setRowCount(static_cast<int>(names.size()));
  for (int row = 0; row < static_cast<int>(names.size()); ++row) {
    const std::string& name = names[static_cast<std::size_t>(row)];
    lvDownloads->setItem(row, 0, NameItem(name, name));
  }
  ListFolderFiles();
}

// Needs a selected folder row. Lists every file of currentFolder_'s path, shown by caption and
// stored by file name, and records in filesFolder_ which folder the view now holds, which
// RefreshFolderFiles checks.
void TfrmVelmora::ListFolderFiles() {
  if (SelectedRows(lvDownloads).empty()) return;
  lvLeechedFiles->setRowCount(0);
  std::vector<shell::FileRow> rows;
  shell::ListFilesIntoView(CurrentFolderPath(), "*.*", rows);
  lvLeechedFiles->setRowCount(static_cast<int>(rows.size()));
  for (int row = 0; row < static_cast<int>(rows.size()); ++row) {
    const shell::FileRow& file = rows[static_cast<std::size_t>(row)];
    lvLeechedFiles->setItem(row, 0, NameItem(file.Caption, file.FileName));
  }
  filesFolder_ = currentFolder_;
}

// Re-lists the folders without losing the user's place: only the first selected folder is picked
// again, wherever it lands, and the old top row is scrolled back to the top. If the picked folder
// is gone, the files view is emptied instead of refreshed.
void TfrmVelmora::RefreshDownloadFolders() {
  const std::vector<int> selected = SelectedRows(lvDownloads);
  if (selected.empty()) {
    ListDownloadFolders();
    return;
  }
  const std::string picked = StoredName(lvDownloads, selected.front());
  const std::string top = TopName(lvDownloads);
  const std::vector<std::string> names = shell::ListDownloadFolderNames(
      options_.OutputDir, shell::FolderDayRange(DateFilter(), PickerDay(dtpFolder->date())));
  bool stillThere = false;
  {
    // The folder stays picked: no selection change to answer.
    const QSignalBlocker quiet(lvDownloads);
    // Emptying first drops every old item, so no row keeps a stale name or selection.
    lvDownloads->setRowCount(0);
    lvDownloads->setRowCount(static_cast<int>(names.size()));
    for (int row = 0; row < static_cast<int>(names.size()); ++row) {
      const std::string& name = names[static_cast<std::size_t>(row)];
      lvDownloads->setItem(row, 0, NameItem(name, name));
      if (name == picked) {
        lvDownloads->selectRow(row);
        stillThere = true;
      }
    }
  }
  ScrollToName(lvDownloads, top);
  if (stillThere)
    RefreshFolderFiles();
  else
    lvLeechedFiles->setRowCount(0);
}

// Updates the files view in place when it already shows the current folder; if it shows another
// one, a full ListFolderFiles replaces it.
void TfrmVelmora::RefreshFolderFiles() {
  if (SelectedRows(lvDownloads).empty()) return;
  if (filesFolder_ != currentFolder_) {
    ListFolderFiles();
    return;
  }
  std::vector<shell::FileRow> files;
  shell::ListFilesIntoView(CurrentFolderPath(), "*.*", files);
  const std::string top = TopName(lvLeechedFiles);
  std::set<std::string> present;
  // The removal pass runs from the last row up, so removing a row does not shift the rows still to
  // be checked.
  for (const shell::FileRow& file : files) present.insert(file.FileName);
  // Rows of files that went, then rows of files that came: both lists are in
  // name order, so what stays keeps its row item and with it its selection.
  for (int row = lvLeechedFiles->rowCount() - 1; row >= 0; --row)
    if (!present.count(StoredName(lvLeechedFiles, row))) lvLeechedFiles->removeRow(row);
  // Merge example: rows [a, c, d] and files [a, b, d]. Removal leaves [a, d]; a matches row 0, b
  // differs from d so it is inserted at row 1, and d then matches row 2, giving [a, b, d].
  int row = 0;
  for (const shell::FileRow& file : files) {
    if (row < lvLeechedFiles->rowCount() && StoredName(lvLeechedFiles, row) == file.FileName) {
      ++row;
      continue;
    }
    lvLeechedFiles->insertRow(row);
    lvLeechedFiles->setItem(row, 0, NameItem(file.Caption, file.FileName));
    ++row;
  }
  ScrollToName(lvLeechedFiles, top);
}

// The stored folder name is appended to the output folder's text with no separator added between
// them.
std::string TfrmVelmora::FolderPathOfRow(int row) const {
  return options_.OutputDir + StoredName(lvDownloads, row) + "/";
}

// Uses currentFolder_ rather than the selection, so it names the folder last picked by a click, a
// selection change or OpenFolderClick.
std::string TfrmVelmora::CurrentFolderPath() const { return options_.OutputDir + currentFolder_ + "/"; }

std::string TfrmVelmora::StoredFileName(int row) const {
  return StoredName(lvLeechedFiles, row);
}

shell::TDateFilter TfrmVelmora::DateFilter() const {
  // currentIndex() is -1 for an empty combo; clamping maps that to the first filter. The enum is
  // cast straight from the index, so the order of DateFilterTexts must match the enum's order.
  return static_cast<shell::TDateFilter>(std::max(0, cmbxDateFilter->currentIndex()));
}

void TfrmVelmora::cmbxDateFilterChange() {
  const shell::TDateFilter filter = DateFilter();
  dtpFolder->setEnabled(shell::PickerEnabledWith(filter));
  // "None" and "Today" go back to today; the others keep the picker's date.
  // Setting the date re-lists when it changes; re-list once either way.
  const QSignalBlocker quiet(dtpFolder);
  if (filter == shell::TDateFilter::None || filter == shell::TDateFilter::Today)
    dtpFolder->setDate(QDate::currentDate());
  ListDownloadFolders();
}

void TfrmVelmora::lvDownloadsClick() {
  const std::vector<int> rows = SelectedRows(lvDownloads);
  if (rows.empty()) return;
  currentFolder_ = StoredName(lvDownloads, rows.front());
  ListFolderFiles();
}

void TfrmVelmora::OpenFolderClick() {
  // Each selected folder is opened in turn; currentFolder_ ends up naming the last of them, while
  // the files view is not re-listed.
  for (int row : SelectedRows(lvDownloads)) {
    currentFolder_ = StoredName(lvDownloads, row);
    // The path goes to the opener as one argument; no quoting is needed.
    shell::OpenAddress(links_.shell, CurrentFolderPath());
  }
}

void TfrmVelmora::VisitSiteClick() {
  for (int row : SelectedRows(lvDownloads))
    shell::OpenAddress(links_.shell, "http://" + base::SiteHostOfFolder(StoredName(lvDownloads, row)));
}

// Gathers the media files of every selected folder into one list and hands it to the viewer in one
// call; the confirmation shows even when the list is empty.
void TfrmVelmora::FoldersAddToPlaylistClick() {
  std::vector<std::string> paths;
  for (int row : SelectedRows(lvDownloads))
    shell::ListFolderMediaFiles(FolderPathOfRow(row), paths);
  links_.viewer.AddFiles(paths);
  links_.dialogs.MessageBox("Selected media was added to the playlist.", "", platform::TMessageKind::Information);
}

bool TfrmVelmora::MoveToTrash(const std::string& path) {
  // Returns whether the path was moved; a failure is logged with the trash's error text, and the
  // caller decides on any message.
  const platform::TTrashResult result = trash_->MoveToTrash(path);
  // The described box tells the user; the log keeps why.
  if (!result.Moved) links_.errorLog.AddLogLine("Error: " + result.Error);
  return result.Moved;
}

// Trashes the selected files of the current folder, dropping each row that was moved. Rows are
// visited back to front, so with ascending indices a removal does not shift those still to come. A
// failure does not stop the rest, but the result is false.
bool TfrmVelmora::DeleteSelectedFiles() {
  bool allDeleted = true;
  const std::vector<int> rows = SelectedRows(lvLeechedFiles);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (MoveToTrash(CurrentFolderPath() + StoredFileName(*it)))
      lvLeechedFiles->removeRow(*it);
    else
      allDeleted = false;
  }
  return allDeleted;
}

// Each selected folder is removed only if it is empty and reached the trash; every other one gets
// its own error box and keeps its row.
void TfrmVelmora::RemoveSelectedFolders() {
  const std::vector<int> rows = SelectedRows(lvDownloads);
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    // Only an empty folder is removed, as ever; it goes to the trash too, so
    // that restoring its files finds it there.
    const std::string folder = FolderPathOfRow(*it);
    if (platform::FolderIsEmpty(folder) && MoveToTrash(folder))
      lvDownloads->removeRow(*it);
    else
      links_.dialogs.MessageBox("Please empty this folder before attempting to delete it.", "",
                                platform::TMessageKind::Error);
  }
}

void TfrmVelmora::DeleteFolderClick() {
  // Every listed file of the current folder is selected so all of them go to the trash. Only if
  // all go are the selected folders removed; with several folders selected, the others must
  // already be empty.
  lvLeechedFiles->selectAll();
  if (DeleteSelectedFiles()) {
    RemoveSelectedFolders();
    UpdateQueueHeader();
  } else {
    links_.dialogs.MessageBox("One or more files could not be deleted; cannot remove folder.", "",
                              platform::TMessageKind::Information);
  }
}

void TfrmVelmora::FoldersKeyDown(int key) {
  // Nothing happens without a selected folder. Delete re-lists after removing, and that re-list
  // drops the selection; F5 re-lists and selects the first row, whose selection change then lists
  // that folder's files.
  if (SelectedRows(lvDownloads).empty()) return;
  if (key == Qt::Key_Delete) {
    RemoveSelectedFolders();
    ListDownloadFolders();
  } else if (key == Qt::Key_F5) {
    ListDownloadFolders();
    if (lvDownloads->rowCount() > 0) lvDownloads->selectRow(0);
  }
}

void TfrmVelmora::OpenInternallyClick() {
  // Always shows this error box; nothing is opened.
  links_.dialogs.MessageBox("The media viewer was not loaded.", "", platform::TMessageKind::Error);
}

// Uses the first selected folder and the first selected file. The extension is compared
// lower-cased, and the message shows the same number of trailing characters from the path as
// written; for "clip.MP4" with a lowered ".mp4" that is ".MP4". A playable file retitles the
// window, brings the viewer forward and plays at once.
void TfrmVelmora::FilesEnterKey() {
  const std::vector<int> folders = SelectedRows(lvDownloads);
  const std::vector<int> files = SelectedRows(lvLeechedFiles);
  if (folders.empty() || files.empty()) return;
  const std::string path = FolderPathOfRow(folders.front()) + StoredFileName(files.front());
  // Compared lower-cased, shown as written.
  const std::string lowered = shell::LowerCaseExtension(path);
  const std::string extension = path.substr(path.size() - lowered.size());
  const auto& playable = shell::PlayableExtensions();
  if (std::find(playable.begin(), playable.end(), lowered) == playable.end()) {
    links_.dialogs.MessageBox("Velmora is currently not able to process " + extension + " files.", "",
                              platform::TMessageKind::Information);
    return;
  }
  setWindowTitle("Media Viewer");
  links_.viewer.BringIntoView();
  links_.viewer.PlayFileNow(path);
}

void TfrmVelmora::OpenExternallyClick() {
  std::vector<shell::FileRow> selected;
  for (int row : SelectedRows(lvLeechedFiles))
    selected.push_back({lvLeechedFiles->item(row, 0)->text().toStdString(), StoredFileName(row)});
  shell::OpenSelectedFiles(links_.shell, CurrentFolderPath(), selected);
}

void TfrmVelmora::FilesAddToPlaylistClick() {
  // Paths are built from the first selected folder's path, not from currentFolder_; nothing
  // happens without a selected folder.
  const std::vector<int> folders = SelectedRows(lvDownloads);
  if (folders.empty()) return;
  const std::string folder = FolderPathOfRow(folders.front());
  std::vector<std::string> paths;
  for (int row : SelectedRows(lvLeechedFiles)) paths.push_back(folder + StoredFileName(row));
  links_.viewer.AddFiles(paths);
  links_.dialogs.MessageBox("Selected media was added to the playlist.", "", platform::TMessageKind::Information);
}

void TfrmVelmora::DeleteFileClick() {
  // One box covers every failure; the log keeps each reason.
  if (!DeleteSelectedFiles())
    links_.dialogs.MessageBox("One or more files could not be deleted.", "", platform::TMessageKind::Error);
}

}  // namespace ui
