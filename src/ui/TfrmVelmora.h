// The main window: owner of the download manager, the settings copy, the page
// scanner and the tray icon. It shows the processing queue (one row per
// download slot) and the download queue, receives every download
// notification, starts and stops the downloader, and lists the downloaded
// site folders and their files. Closing hides it to the tray; only the tray's
// "Quit" or the end of the session ends the program (Quit() then asks the
// loop to end).
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "download/DownloadNotifications.h"
#include "download/HttpClient.h"
#include "download/HttpClientManager.h"
#include "scan/PageScanner.h"
#include "scan/ScanCollaborators.h"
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
  scan::DownloadPrompt& prompt;
  // The toolbar's "Error Log" and "Transcoder" buttons, and the tray's "About".
  std::function<void()> showErrorLog;
  std::function<void()> showTranscoder;
  std::function<void()> showAbout;
  // Tests shorten these.
  download::TClientTimeouts timeouts = {};
  int dispatchIntervalMs = download::kDispatchIntervalMs;
  int siteQueueIntervalMs = scan::kSiteQueueIntervalMs;
};

class TfrmVelmora final : public QMainWindow,
                          public download::TDownloadObserver,
                          public scan::AddressBox,
                          public scan::DownloadRequestSink,
                          public scan::DownloadFolderLister,
                          public scan::QueueHeader,
                          public scan::QuitState {
  Q_OBJECT

 public:
  explicit TfrmVelmora(TfrmVelmoraLinks links);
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
  void UpdateQueueHeader() override;
  // Options: shows the dialog, then takes its settings again.
  void OptionsClick();

  // The page the browser completed last (its HTML becomes BrowserPage), and
  // "Download!"'s scan of it.
  void SetBrowserPageText(const std::string& html);
  void SetBrowserPage(const std::string& html, const std::string& address);
  // `pageMedia`: what the browser saw the page load (see PageScanner).
  void ScanBrowserPage(const std::vector<std::string>& pageMedia = {});
  scan::PageScanner& PageScanner() { return *pageScanner_; }
  // scan::AddressBox: the browser's address box when one is docked, else
  // the text last set.
  std::string AddressText() const override { return addressSource_ ? addressSource_() : addressText_; }
  void SetAddressText(std::string text) { addressText_ = std::move(text); }
  void SetAddressSource(std::function<std::string()> source) { addressSource_ = std::move(source); }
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
  void ListDownloadFolders() override;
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
  bool QuitRequested() const override { return quitRequested_; }
  bool HasTray() const { return tray_ != nullptr; }

  download::THttpClientManager& Manager() { return *manager_; }
  const settings::TApplicationOptions& Options() const { return options_; }
  TfrmOptions& OptionsDialog() { return *frmOptions_; }
  // Called after the Options dialog's settings were taken.
  void SetOptionsListener(std::function<void()> listener) { optionsListener_ = std::move(listener); }

  // download::TDownloadObserver
  void OnSlotStarted(int slot) override;
  void OnSlotSpeed(int slot, std::string text) override;
  void OnSlotStatus(int slot, download::TSlotStatus status) override;
  void OnQueueAdded(std::string_view entry) override;
  void OnQueueHeadDropped() override;
  void OnDispatchPass() override;
  void OnSlotProgress(int slot, std::string text) override;
  void OnSlotTimeLeft(int slot, std::string text) override;
  void OnQueueRemoved(int position) override;
  void OnFolderCreated() override;
  void OnDownloadError(std::string_view text) override;
  // scan::DownloadRequestSink
  void Add(std::string request) override;
  void AddAnyExtension(std::string request) override;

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
  void TakeOptions();
  void SetCell(int slot, int column, const QString& text);
  void ClearSlotRow(int slot);
  void RemoveSelectedFolders();
  // OutputDir + the folder of that folders-view row + "/", and of CurrentFolder.
  std::string FolderPathOfRow(int row) const;
  std::string CurrentFolderPath() const;
  // The date filter's entry now chosen.
  shell::TDateFilter DateFilter() const;
  bool DeleteSelectedFiles();
  void Shutdown();

  TfrmVelmoraLinks links_;
  settings::TApplicationOptions options_;
  std::unique_ptr<TfrmOptions> frmOptions_;
  std::unique_ptr<scan::PageScanner> pageScanner_;
  std::unique_ptr<download::THttpClientManager> manager_;
  QSystemTrayIcon* tray_ = nullptr;
  std::string addressText_;
  std::function<std::string()> addressSource_;
  std::function<void()> optionsListener_;
  std::string currentFolder_;
  bool quitRequested_ = false;
  bool shutDown_ = false;
};

}  // namespace ui
