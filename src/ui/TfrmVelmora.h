// The main window: a view of the download session it is given. It shows the
// processing queue (one row per download slot) and the download queue from
// the session's notifications, forwards the downloader's and the queue's
// controls to the session, owns the Options dialog and the tray icon, and
// lists the downloaded site folders and their files (what it deletes goes to
// the desktop's trash). Closing hides it to the tray (or, where the desktop
// has no tray, quits); the tray's "Quit" (asking first while transfers run)
// or the end of the session ends the program: Quit() shuts the session down,
// closes every modal window and asks the loop to end. The session outlives
// the window.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "session/DownloadSession.h"
#include "session/SessionObserver.h"
#include "settings/ApplicationOptions.h"
#include "shell/FolderDateFilter.h"

class QAction;
class QComboBox;
class QDateEdit;
class QListWidget;
class QMenu;
class QMimeData;
class QSplitter;
class QSystemTrayIcon;
class QTableWidget;
class QTabWidget;
class QTimer;
class QToolBar;
class QWidget;

namespace base {
class ErrorLogSink;
}
namespace platform {
class Dialogs;
class EventLoop;
class Shell;
class Trash;
}  // namespace platform
namespace settings {
class SettingsStore;
}
namespace shell {
class MediaViewerLink;
}

namespace ui {

class TfrmOptions;

// What the main window is given; everything outlives the window.
struct TfrmVelmoraLinks {
  platform::EventLoop& loop;
  platform::Dialogs& dialogs;
  platform::Shell& shell;
  settings::SettingsStore& store;
  base::ErrorLogSink& errorLog;
  shell::MediaViewerLink& viewer;
  // The toolbar's "Error Log" and "Transcoder" buttons, and the tray's "About".
  std::function<void()> showErrorLog;
  std::function<void()> showTranscoder;
  std::function<void()> showAbout;
  // Where deleted files and folders go: the desktop's home trash when null.
  platform::Trash* trash = nullptr;
};

class TfrmVelmora final : public QMainWindow, public session::TSessionObserver {
  Q_OBJECT

 public:
  TfrmVelmora(session::TDownloadSession& session, TfrmVelmoraLinks links);
  ~TfrmVelmora() override;

  // Downloader.
  void buStartDownloaderClick();
  void buStopDownloaderClick();
  bool IsDownloaderRunning() const;
  // Download queue.
  void PauseClick();
  // Adds the growing file of slot `slot` to the Media Viewer and plays it.
  void PlayWhileDownloadingClick(int slot);
  void ResumeClick();
  void DeleteClick();
  void SelectAllClick();
  void InvertSelectionClick();
  void UpdateQueueHeader();
  // Links dropped, pasted or typed: each http or https address among the
  // texts (one a line) is queued as "Download!" queues a page's link. Returns
  // how many were queued.
  int QueueLinks(const std::vector<std::string>& texts);
  // Ctrl+V on the queues: the clipboard's links.
  void PasteLinks();
  // The download queue's "Add Address...".
  void AddAddressClick();
  // Options: shows the dialog; what it saved is applied through the session.
  void OptionsClick();

  // The page the browser completed last (its HTML becomes BrowserPage), and
  // "Download!"'s scan of it.
  void SetBrowserPageText(const std::string& html);
  void SetBrowserPage(const std::string& html, const std::string& address);
  // `pageMedia`: what the browser saw the page load (see PageScanner).
  // Returns how many entries the site queue took.
  std::size_t ScanBrowserPage(const std::vector<std::string>& pageMedia = {});
  session::TDownloadSession& Session() { return session_; }
  // The address links are completed against: the browser's address box when
  // one is docked, else the text last set.
  void SetAddressText(std::string text) { session_.SetAddressText(std::move(text)); }
  void SetAddressSource(std::function<std::string()> source) { session_.SetAddressSource(std::move(source)); }
  void SetPageTitleSource(std::function<std::string()> source) { session_.SetPageTitleSource(std::move(source)); }
  // Puts the browser window on the "Browser" page, left of the queues.
  void DockBrowser(QWidget* browser);
  // Puts the media viewer on a second page, "Media Viewer".
  void AddViewerPage(QWidget* viewer);

  // Arguments: the program's own and those a second instance hands over.
  // Their files go to the viewer as one hand-over (checked, the first
  // played); a handed-over one also brings the window forward.
  void HandleArguments(const std::vector<std::string>& arguments);
  void HandleForwardedArgument(const std::string& text);
  // Files dropped on the window.
  void DropFiles(const std::vector<std::string>& paths);
  // What a drop on the window (or the queues) carries: files and links.
  void DropData(const QMimeData& data);

  // Folders and files views.
  void ListDownloadFolders();
  void ListFolderFiles();
  // The same lists brought up to date in place: the selected folder, the
  // selected files and the place scrolled to stay (a finished transfer, a
  // folder the downloads made).
  void RefreshDownloadFolders();
  void RefreshFolderFiles();
  void cmbxDateFilterChange();
  void lvDownloadsClick();
  void OpenFolderClick();
  void VisitSiteClick();
  void FoldersAddToPlaylistClick();
  void DeleteFolderClick();
  void FoldersKeyDown(int key);
  void OpenInternallyClick();
  void FilesEnterKey();
  void OpenExternallyClick();
  void FilesAddToPlaylistClick();
  void DeleteFileClick();
  // The stored file name behind a files-view row.
  std::string StoredFileName(int row) const;
  const std::string& CurrentFolder() const { return currentFolder_; }

  // Tray and shutdown.
  void RestoreClick();
  void AboutClick();
  // The tray's "Quit" (and, without a tray, the close box): asks first while
  // transfers run.
  void QuitClick();
  void Quit();
  // The end of the user's session (or SIGTERM): shutdown without asking.
  void EndSession();
  bool QuitRequested() const { return quitRequested_; }
  bool HasTray() const { return tray_ != nullptr; }
  // The slots transferring now.
  int RunningTransfers() const;
  // The tray icon's hint as it stands, and the notifications shown each time
  // the queue ran empty (kept where no tray shows them).
  std::string TrayToolTipText() const;
  const std::vector<std::string>& QueueDoneMessages() const { return queueDoneMessages_; }
  // Tests: behave as on a desktop without a notification area.
  void DropTray();

  const settings::TApplicationOptions& Options() const { return session_.Options(); }
  TfrmOptions& OptionsDialog() { return *frmOptions_; }
  // Called after the settings in force changed.
  void SetOptionsListener(std::function<void()> listener) { optionsListener_ = std::move(listener); }

  // session::TSessionObserver
  void OnSlotStarted(int slot, const base::TQueueEntry& entry) override;
  void OnSlotSpeed(int slot, const std::string& text) override;
  void OnSlotStatus(int slot, download::TSlotStatus status, const base::TQueueEntry* entry) override;
  void OnSlotProgress(int slot, const std::string& text) override;
  void OnSlotTimeLeft(int slot, const std::string& text) override;
  void OnQueueAdded(const base::TQueueEntry& entry) override;
  void OnQueueHeadDropped(const base::TQueueEntry& entry) override;
  void OnQueueRemoved(int position) override;
  void OnQueueInserted(int position, const base::TQueueEntry& entry) override;
  void OnQueueHeaderChanged() override { UpdateQueueHeader(); }
  void OnFoldersChanged() override { RefreshDownloadFolders(); }
  void OnDownloadError(std::string_view text) override;
  void OnRunStateChanged(bool running) override;
  void OnPausedChanged(bool paused) override;
  void OnOptionsChanged(const settings::TApplicationOptions& options) override;

  // Controls, named as the program knows them.
  QToolBar* tbMain;
  QAction* buOpenFiles;
  QAction* buTranscoder;
  QAction* buErrorLog;
  QAction* buOptions;
  QAction* buExit;
  QTabWidget* pcVelmora;
  QWidget* tsBrowser;
  // The browser and the right-hand column, whose width the user sets.
  QSplitter* spBrowser;
  QWidget* pnlRight;
  QAction* buStartDownloader;
  QAction* buStopDownloader;
  QTableWidget* lvProcessingQueue;
  QAction* buPause;
  QAction* buResume;
  QAction* buDelete;
  QTableWidget* lvDownloadQueue;
  QMenu* pmDownloadQueue;
  // The processing queue's menu: "Play While Downloading" plays the file of
  // the row under the pointer as it grows (enabled when it has one).
  QMenu* pmProcessingQueue;
  QAction* miPlayWhileDownloading;
  QAction* buOpenFolder;
  QAction* buDeleteFolder;
  QComboBox* cmbxDateFilter;
  QDateEdit* dtpFolder;
  QTableWidget* lvDownloads;
  QTableWidget* lvLeechedFiles;
  QMenu* pmFolders;
  QMenu* pmFiles;
  QMenu* pmTray;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* CreateRightColumn();
  QWidget* CreateFoldersPanel();
  void CreateTray();
  // Ends every modal window's loop (Options, message boxes, the prompt), so
  // that a quit request is not held up by a dialog nobody answers.
  static void CloseModalWindows();
  void SetCell(int slot, int column, const QString& text);
  void ClearSlotRow(int slot);
  void RemoveSelectedFolders();
  // Moves one file or folder to the trash; false when it stayed.
  bool MoveToTrash(const std::string& path);
  // Keeps the right-hand column's width in the settings.
  void SaveRightColumnWidth();
  // Gives the right-hand column its width, the browser the rest.
  void PlaceRightColumn();
  // After a transfer ended: when nothing runs or waits any more, tells how
  // the run of the queue went, once.
  void NoteTransferEnded(bool finished);
  void UpdateTray();
  bool AskToQuit();
  // OutputDir + the folder of that folders-view row + "/", and of CurrentFolder.
  std::string FolderPathOfRow(int row) const;
  std::string CurrentFolderPath() const;
  // The date filter's entry now chosen.
  shell::TDateFilter DateFilter() const;
  bool DeleteSelectedFiles();
  // Quit without closing the window (the close that is under way does).
  void BeginQuit();
  void Shutdown();

  session::TDownloadSession& session_;
  TfrmVelmoraLinks links_;
  // The settings in force, as the session holds them.
  const settings::TApplicationOptions& options_;
  std::unique_ptr<TfrmOptions> frmOptions_;
  QSystemTrayIcon* tray_ = nullptr;
  std::function<void()> optionsListener_;
  std::string currentFolder_;
  // The folder whose files the files view lists.
  std::string filesFolder_;
  std::unique_ptr<platform::Trash> homeTrash_;
  platform::Trash* trash_;
  QTimer* tiSaveColumn_ = nullptr;
  int rightColumnWidth_ = 0;
  bool columnPlaced_ = false;
  QTimer* tiTray_ = nullptr;
  // Each slot's speed, in bytes per second.
  std::vector<double> slotSpeeds_;
  int runFinished_ = 0;
  int runFailed_ = 0;
  std::vector<std::string> queueDoneMessages_;
  bool quitRequested_ = false;
  bool shutDown_ = false;
};

}  // namespace ui
