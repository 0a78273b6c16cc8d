// The built-in browser: tabs of embedded browsers docked into the main
// window's "Browser" page, a toolbar (Back, Stop, Foward, the address box,
// Go, Download!), a status bar and a progress bar. Every completed document
// of any tab hands its address to the address box and its HTML to the main
// window's BrowserPage; "Download!" scans that page, together with the media
// the active tab's page loaded since its last top-level navigation (their
// count shows on the button, "Download! (3)", while WatchMediaRequests is
// 1). There is always at least one tab; a tab owns its browser.
//
// A file the engine is asked to download (a link it cannot show) is not
// fetched by the engine: it goes to the download manager as one entry, as a
// link "Download!" found would. Keys: Ctrl+D presses "Download!" anywhere in
// the main window; while the "Browser" page shows, Ctrl+T opens a tab, Ctrl+W
// closes the active one, Ctrl+L goes to the address box, Alt+Left and
// Alt+Right go back and forward; F5 and Ctrl+R reload while the focus is in
// this window (elsewhere on the page F5 re-lists the download folders).
#pragma once

#include <QPointer>
#include <QShortcut>
#include <QWidget>
#include <string>

class QAction;
class QMenu;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QWebEngineProfile;

namespace base {
class ErrorLogSink;
}
namespace platform {
class Dialogs;
}

namespace ui {

class TAddressBox;
class TEmbeddedBrowser;
class TfrmVelmora;

// The page the first tab and every new tab open: our own start page, built
// into the program, unless VELMORA_START_PAGE names another address.
std::string StartPageAddress();

class TfrmVelmoraBrowser final : public QWidget {
  Q_OBJECT

 public:
  // `historyPath`: the address box's history file. Nothing is shown until
  // FormCreate().
  TfrmVelmoraBrowser(TfrmVelmora& main, QWebEngineProfile* profile, base::ErrorLogSink& errorLog,
                     platform::Dialogs& dialogs, const std::string& historyPath);
  ~TfrmVelmoraBrowser() override;

  // The first tab on the start page, then docked into the main window.
  void FormCreate();
  // A new tab, made active, navigating to `address` unless it is empty;
  // null (after a message box) when it cannot be made.
  TEmbeddedBrowser* CreateTab(const std::string& address);
  void ShowActivePage();

  void buGoClick();
  void buBackClick();
  void buForwardClick();
  void buStopClick();
  void buDownloadClick();
  void NewTab1Click();
  void RemoveTab1Click();
  void pcBrowserChange();
  // Ctrl+L: the address box, its text selected for typing over.
  void FocusAddressBox();
  // F5, Ctrl+R: the active tab's page again.
  void ReloadActivePage();
  // A file the engine was asked to download: queued through the session
  // (after the Yes/No question "Download!" asks when the downloader is
  // stopped). An address the download client cannot fetch is dropped.
  void QueueBrowserDownload(const std::string& address);

  // The browser of the active tab, and of tab `index`.
  TEmbeddedBrowser* ActiveBrowser() const;
  TEmbeddedBrowser* BrowserAt(int index) const;
  // The active tab's page title; "" when the page has none.
  std::string ActivePageTitle() const;
  // "Download!", or "Download! (n)" for the n media addresses of the active
  // tab; after every change of those, of the active tab and of the settings.
  void UpdateDownloadCaption();

  QPushButton* buBack;
  QPushButton* buStop;
  QPushButton* buForward;
  TAddressBox* edStartingPage;
  QPushButton* buGo;
  QPushButton* buDownload;
  QTabWidget* pcBrowser;
  QMenu* PopupMenu1;
  QAction* NewTab1;
  QAction* RemoveTab1;
  QStatusBar* StatusBar1;
  QProgressBar* pbarProgress;
  // The keys. scDownload lives on the main window, which owns it; the others
  // on this window.
  QShortcut* scDownload;
  QShortcut* scNewTab;
  QShortcut* scCloseTab;
  QShortcut* scAddress;
  QShortcut* scReload;
  QShortcut* scBack;
  QShortcut* scForward;

 private:
  void Connect(TEmbeddedBrowser* browser);
  void DocumentComplete(TEmbeddedBrowser* browser);
  void RequestSeen(TEmbeddedBrowser* browser, const std::string& address, bool mediaResource);
  bool WatchingMediaRequests() const;
  void CreateShortcuts();
  // Asks to start a stopped downloader, as "Download!" does.
  void OfferToStartDownloader();
  TEmbeddedBrowser* NewWindow();

  TfrmVelmora& main_;
  QWebEngineProfile* profile_;
  base::ErrorLogSink& errorLog_;
  platform::Dialogs& dialogs_;
  // scDownload, unless the main window has already taken it with it.
  QPointer<QShortcut> downloadKey_;
};

}  // namespace ui
