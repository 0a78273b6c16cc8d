// The main window: a view of the download session it is given. It shows the
// processing queue (one row per download slot) and the download queue from
// the session's notifications, forwards the downloader's and the queue's
// controls to the session, owns the Options dialog and the tray icon, and
// lists the downloaded site folders and their files. Closing hides it to the
// tray (or, where the desktop has no tray, quits); the tray's "Quit" or the
// end of the session ends the program: Quit() shuts the session down, closes
// every modal window and asks the loop to end. The session outlives the
// window.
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
class QSystemTrayIcon;
class QTableWidget;
class QTabWidget;
class QToolBar;
class QWidget;

namespace base {
class ErrorLogSink;
}
namespace platform {
class Dialogs;
class EventLoop;
class Shell;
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
  void ResumeClick();
  void DeleteClick();
  void SelectAllClick();
  void InvertSelectionClick();
  void UpdateQueueHeader();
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
  // Puts the browser window on the "Browser" page, left of the queues.
  void DockBrowser(QWidget* browser);
  // Puts the media viewer on a second page, "Media Viewer".
  void AddViewerPage(QWidget* viewer);

  // Arguments: the program's own and those a second instance hands over.
  void HandleArguments(const std::vector<std::string>& arguments);
  void HandleForwardedArgument(const std::string& text);
  // Files dropped on the window.
  void DropFiles(const std::vector<std::string>& paths);

  // Folders and files views.
  void ListDownloadFolders();
  void ListFolderFiles();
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
  void Quit();
  // The end of the user's session (or SIGTERM): shutdown without asking.
  void EndSession();
  bool QuitRequested() const { return quitRequested_; }
  bool HasTray() const { return tray_ != nullptr; }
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
  void OnQueueHeaderChanged() override { UpdateQueueHeader(); }
  void OnFoldersChanged() override { ListDownloadFolders(); }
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
  QAction* buStartDownloader;
  QAction* buStopDownloader;
  QTableWidget* lvProcessingQueue;
  QAction* buPause;
  QAction* buResume;
  QAction* buDelete;
  QTableWidget* lvDownloadQueue;
  QMenu* pmDownloadQueue;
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
  bool quitRequested_ = false;
  bool shutDown_ = false;
};

}  // namespace ui
