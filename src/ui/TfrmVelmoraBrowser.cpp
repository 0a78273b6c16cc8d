/*
 * The browser window that the main window docks beside its queues: a toolbar (back, stop, forward,
 * address box, Go, Download!), a tab widget of embedded browsers, and a status bar with a progress
 * bar. Each tab's browser reports status, progress, navigation, completion and requests through
 * callbacks set in Connect, and the active tab decides what the address box, its tab caption and
 * the Download! caption show. A completed page's HTML goes to the main window, and Download! asks
 * the main window to scan it. Downloads the engine starts are cancelled and queued in the session
 * instead. FormCreate must follow construction: it opens the first tab, docks the window and shows
 * it.
 */
#include "ui/TfrmVelmoraBrowser.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEngineProfile>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <optional>

#include "base/ErrorLog.h"
#include "base/TextRoutines.h"
#include "platform/Dialogs.h"
#include "scan/MediaRequests.h"
#include "ui/TAddressBox.h"
#include "ui/BrowserSession.h"
#include "ui/TEmbeddedBrowser.h"
#include "ui/TfrmVelmora.h"

namespace ui {

namespace {

// Tab captions longer than this many characters are cut (see TabCaption).
constexpr int kCaptionLimit = 30;
constexpr const char* kNoMediaLinks = "No media links found on this page.";
// The Download! button's described width, used again each time its caption changes.
constexpr int kDownloadWidth = 65;

// The described width, widened where the desktop's font needs more for the
// button's caption.
void FitWidth(QPushButton* button, int describedWidth) {
  // The caption's advance plus 12 pixels of padding wins when larger: a caption 70 pixels wide
  // gives 82, a 40-pixel one keeps the described 65.
  button->setFixedWidth(std::max(describedWidth, button->fontMetrics().horizontalAdvance(button->text()) + 12));
}

// Toolbar buttons are 22 pixels high and never take focus, so a click leaves the focus on the page
// or the address box.
QPushButton* ToolButton(QWidget* parent, const char* name, const char* caption, int width) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setFixedHeight(22);
  FitWidth(button, width);
  button->setFocusPolicy(Qt::NoFocus);
  return button;
}

// A tab's caption: the page's title, cut to 30 characters and "...".
QString TabCaption(const std::string& title) {
  const QString text = QString::fromStdString(title);
  // A 35-character title becomes its first 30 characters plus "...", 33 in all; 30 or fewer stay
  // as they are.
  return text.size() <= kCaptionLimit ? text : text.left(kCaptionLimit) + "...";
}

}  // namespace

// The environment variable wins only when set and not empty; otherwise the built-in resource page
// opens.
std::string StartPageAddress() {
  const char* address = std::getenv("VELMORA_START_PAGE");
  if (address && *address) return address;
  return "qrc:/velmora/start.html";
}

// Built without a parent: the main window takes the widget when FormCreate docks it.
TfrmVelmoraBrowser::TfrmVelmoraBrowser(TfrmVelmora& main, QWebEngineProfile* profile, base::ErrorLogSink& errorLog,
                                       platform::Dialogs& dialogs, const std::string& historyPath)
    : QWidget(nullptr), main_(main), profile_(profile), errorLog_(errorLog), dialogs_(dialogs) {
  setObjectName("frmVelmoraBrowser");
  setWindowTitle("Velmora - Browser");

  auto* toolbar = new QWidget(this);
  toolbar->setFixedHeight(33);
  auto* tools = new QHBoxLayout(toolbar);
  tools->setContentsMargins(2, 0, 2, 0);
  tools->setSpacing(2);
  buBack = ToolButton(toolbar, "buBack", "Back", 41);
  buStop = ToolButton(toolbar, "buStop", "Stop", 41);
  buForward = ToolButton(toolbar, "buForward", "Foward", 41);
  edStartingPage = new TAddressBox(historyPath, toolbar);
  edStartingPage->setObjectName("edStartingPage");
  edStartingPage->setToolTip("Address of the page you are viewing.");
  edStartingPage->setMinimumWidth(438);
  edStartingPage->setFrame(false);
  buGo = ToolButton(toolbar, "buGo", "Go", 24);
  buDownload = ToolButton(toolbar, "buDownload", "Download!", kDownloadWidth);
  tools->addWidget(buBack);
  tools->addWidget(buStop);
  tools->addWidget(buForward);
  tools->addWidget(edStartingPage, 1);
  tools->addWidget(buGo);
  tools->addWidget(buDownload);

  pcBrowser = new QTabWidget(this);
  pcBrowser->setObjectName("pcBrowser");
  // Tabs keep their own width, and scroll buttons appear once they no longer fit.
  pcBrowser->tabBar()->setExpanding(false);
  pcBrowser->setUsesScrollButtons(true);
  PopupMenu1 = new QMenu(pcBrowser);
  PopupMenu1->setObjectName("PopupMenu1");
  NewTab1 = PopupMenu1->addAction("New Tab");
  NewTab1->setObjectName("NewTab1");
  PopupMenu1->addSeparator();
  RemoveTab1 = PopupMenu1->addAction("Close Tab");
  RemoveTab1->setObjectName("RemoveTab1");
  // The tab widget's menu acts on the current tab, not the one under the pointer: "Close Tab"
  // closes pcBrowser's current index.
  pcBrowser->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(pcBrowser, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { PopupMenu1->popup(pcBrowser->mapToGlobal(at)); });

  auto* bottom = new QWidget(this);
  bottom->setFixedHeight(18);
  auto* bottomLayout = new QHBoxLayout(bottom);
  bottomLayout->setContentsMargins(0, 0, 0, 0);
  StatusBar1 = new QStatusBar(bottom);
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setSizeGripEnabled(false);
  pbarProgress = new QProgressBar(bottom);
  pbarProgress->setObjectName("pbarProgress");
  pbarProgress->setRange(0, 100);
  pbarProgress->setValue(0);
  pbarProgress->setFixedWidth(75);
  pbarProgress->setTextVisible(false);
  bottomLayout->addWidget(StatusBar1, 1);
  bottomLayout->addWidget(pbarProgress);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(toolbar);
  layout->addWidget(pcBrowser, 1);
  layout->addWidget(bottom);

  connect(buBack, &QPushButton::clicked, this, &TfrmVelmoraBrowser::buBackClick);
  connect(buStop, &QPushButton::clicked, this, &TfrmVelmoraBrowser::buStopClick);
  connect(buForward, &QPushButton::clicked, this, &TfrmVelmoraBrowser::buForwardClick);
  connect(buGo, &QPushButton::clicked, this, &TfrmVelmoraBrowser::buGoClick);
  connect(buDownload, &QPushButton::clicked, this, &TfrmVelmoraBrowser::buDownloadClick);
  connect(NewTab1, &QAction::triggered, this, &TfrmVelmoraBrowser::NewTab1Click);
  connect(RemoveTab1, &QAction::triggered, this, &TfrmVelmoraBrowser::RemoveTab1Click);
  connect(pcBrowser, &QTabWidget::currentChanged, this, [this](int) { pcBrowserChange(); });
  // Confirming an address navigates the browser the box is bound to; while unbound (just after a
  // tab closed) nothing happens.
  edStartingPage->OnConfirmed = [this](const std::string& address) {
    if (TEmbeddedBrowser* browser = edStartingPage->Bound()) browser->Navigate(address);
  };

  // The main window reads the address box when it scans a page.
  main_.SetAddressSource([this] { return edStartingPage->Text(); });
  // The options listener redraws the Download! caption, since the settings decide whether media
  // requests are counted.
  main_.SetPageTitleSource([this] { return ActivePageTitle(); });
  main_.SetOptionsListener([this] { UpdateDownloadCaption(); });

  // With no profile, no browser session is made and downloads the engine starts are not
  // intercepted.
  if (profile_) {
    // Downloads from the browser go as its own requests would.
    new TBrowserSession(*profile_, main_.Session(), this);
    connect(profile_, &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest* request) {
      // The engine's own copy would be a second transfer, kept nowhere the
      // program shows: the download manager fetches the file instead.
      const std::string address = request->url().toString(QUrl::FullyEncoded).toStdString();
      request->cancel();
      // The question a stopped downloader asks is a nested loop; it must not
      // run inside the engine's signal.
      QTimer::singleShot(0, this, [this, address] { QueueBrowserDownload(address); });
    });
  }
  CreateShortcuts();
}

// The three callbacks capture this window, so the main window must drop them before it is gone.
TfrmVelmoraBrowser::~TfrmVelmoraBrowser() {
  main_.SetAddressSource({});
  main_.SetPageTitleSource({});
  main_.SetOptionsListener({});
  // The Ctrl+D shortcut has the main window as its parent, so Qt would not delete it with this
  // window; deleting it here takes the key away.
  delete downloadKey_;
}

void TfrmVelmoraBrowser::CreateShortcuts() {
  const auto shortcut = [](QWidget* parent, std::initializer_list<QKeySequence> keys, const char* name,
                           Qt::ShortcutContext context) {
    auto* key = new QShortcut(parent);
    key->setKeys(QList<QKeySequence>(keys));
    key->setObjectName(name);
    key->setContext(context);
    return key;
  };
  // Download! wherever the focus is in the main window, the web page
  // included; the main window owns the key, this window's end removes it.
  scDownload = shortcut(&main_, {QKeySequence(Qt::CTRL | Qt::Key_D)}, "scDownload", Qt::WindowShortcut);
  downloadKey_ = scDownload;
  connect(scDownload, &QShortcut::activated, this, [this] {
    // Download! is disabled from a navigation's start until its document completes, so the key
    // cannot scan a page still loading.
    if (buDownload->isEnabled()) buDownloadClick();
  });
  // The browser's own keys work while its page is shown, wherever the focus
  // is on it.
  scNewTab = shortcut(this, {QKeySequence(Qt::CTRL | Qt::Key_T)}, "scNewTab", Qt::WindowShortcut);
  scCloseTab = shortcut(this, {QKeySequence(Qt::CTRL | Qt::Key_W)}, "scCloseTab", Qt::WindowShortcut);
  scAddress = shortcut(this, {QKeySequence(Qt::CTRL | Qt::Key_L)}, "scAddress", Qt::WindowShortcut);
  scBack = shortcut(this, {QKeySequence(Qt::ALT | Qt::Key_Left)}, "scBack", Qt::WindowShortcut);
  scForward = shortcut(this, {QKeySequence(Qt::ALT | Qt::Key_Right)}, "scForward", Qt::WindowShortcut);
  // F5 also re-lists the download folders beside this window: reloading
  // takes it only while the focus is here.
  scReload = shortcut(this, {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_R)}, "scReload",
                      Qt::WidgetWithChildrenShortcut);
  connect(scNewTab, &QShortcut::activated, this, &TfrmVelmoraBrowser::NewTab1Click);
  connect(scCloseTab, &QShortcut::activated, this, &TfrmVelmoraBrowser::RemoveTab1Click);
  connect(scAddress, &QShortcut::activated, this, &TfrmVelmoraBrowser::FocusAddressBox);
  connect(scBack, &QShortcut::activated, this, &TfrmVelmoraBrowser::buBackClick);
  connect(scForward, &QShortcut::activated, this, &TfrmVelmoraBrowser::buForwardClick);
  connect(scReload, &QShortcut::activated, this, &TfrmVelmoraBrowser::ReloadActivePage);
}

// The tab comes first so that the docked window already holds a page when it is shown.
void TfrmVelmoraBrowser::FormCreate() {
  CreateTab(StartPageAddress());
  main_.DockBrowser(this);
  show();
}

// Returns the new browser, or nullptr after telling the user the tab could not be made; an empty
// address leaves the tab blank.
TEmbeddedBrowser* TfrmVelmoraBrowser::CreateTab(const std::string& address) {
  try {
    auto* browser = new TEmbeddedBrowser(profile_, pcBrowser);
    browser->setObjectName("WebBrowser");
    const int index = pcBrowser->addTab(browser, "Loading...");
    {
      // Making the tab active is not a user's switch: the caption stays
      // "Loading..." until the page has a title.
      const QSignalBlocker quiet(pcBrowser);
      // With signals blocked, currentChanged does not fire, so ShowActivePage does not run yet and
      // the address box stays bound to the previous tab.
      pcBrowser->setCurrentIndex(index);
    }
    // The callbacks are set before the first navigation so that its status, progress and
    // completion are seen.
    Connect(browser);
    if (!address.empty()) browser->Navigate(address);
    return browser;
  } catch (const std::exception&) {
    dialogs_.MessageBox("There was an error creating the new tab.", "", platform::TMessageKind::Information);
    return nullptr;
  }
}

void TfrmVelmoraBrowser::Connect(TEmbeddedBrowser* browser) {
  browser->OnStatusTextChange = [this](const std::string& text) {
    StatusBar1->showMessage(QString::fromStdString(text));
  };
  browser->OnProgressChange = [this](int progress, int progressMax) {
    // Percent of the maximum: progress 30 of 60 shows 50; progress 0, or a maximum below 2,
    // empties the bar.
    pbarProgress->setValue(progress >= 1 && progressMax >= 2 ? progress * 100 / progressMax : 0);
  };
  browser->OnBeforeNavigate2 = [this] { buDownload->setEnabled(false); };
  // Any tab finishing redraws the active tab's address, icon and caption.
  browser->OnDownloadComplete = [this] { ShowActivePage(); };
  browser->OnDocumentComplete = [this, browser](const std::string&) { DocumentComplete(browser); };
  // A page asking for a new window gets a new tab opened on the active page's address; a null
  // return means the tab could not be made.
  browser->OnNewWindow2 = [this] { return NewWindow(); };
  browser->OnTopLevelRequest = [this, browser] {
    // A new top-level load starts the media list afresh; only the active tab's count is on the
    // button.
    browser->MediaRequests.Clear();
    if (browser == ActiveBrowser()) UpdateDownloadCaption();
  };
  browser->OnRequest = [this, browser](const std::string& address, bool mediaResource) {
    RequestSeen(browser, address, mediaResource);
  };
  // The icon reaches the address box only while the box is bound to this browser.
  connect(browser, &QWebEngineView::iconChanged, this, [this, browser](const QIcon& icon) {
    if (edStartingPage->Bound() == browser) edStartingPage->SetSiteIcon(icon);
  });
}

TEmbeddedBrowser* TfrmVelmoraBrowser::BrowserAt(int index) const {
  // Null for index -1 (no tabs) or a page that is not an embedded browser.
  return qobject_cast<TEmbeddedBrowser*>(pcBrowser->widget(index));
}

TEmbeddedBrowser* TfrmVelmoraBrowser::ActiveBrowser() const { return BrowserAt(pcBrowser->currentIndex()); }

// Returns an empty string when there is no tab, or when the title only repeats the address.
std::string TfrmVelmoraBrowser::ActivePageTitle() const {
  const TEmbeddedBrowser* browser = ActiveBrowser();
  if (!browser) return {};
  const QString title = browser->title().trimmed();
  // A page without a title shows its address in its place.
  const QUrl address = browser->url();
  if (title.isEmpty() || title == address.toString() || title == address.toDisplayString() ||
      title == address.toString(QUrl::RemoveScheme).mid(2))
    return {};
  return title.toStdString();
}

bool TfrmVelmoraBrowser::WatchingMediaRequests() const { return main_.Options().WatchMediaRequests != 0; }

// Ignored unless the option is on and the request counts as media for the session's active
// extensions; the caption changes only when Add reports true for the active tab.
void TfrmVelmoraBrowser::RequestSeen(TEmbeddedBrowser* browser, const std::string& address, bool mediaResource) {
  if (!WatchingMediaRequests()) return;
  if (!scan::IsMediaRequest(address, mediaResource, main_.Session().ActiveExtensions())) return;
  if (browser->MediaRequests.Add(address) && browser == ActiveBrowser()) UpdateDownloadCaption();
}

// Three counted requests give "Download! (3)"; none, or the option off, give plain "Download!".
// The early return skips refitting when the caption is unchanged.
void TfrmVelmoraBrowser::UpdateDownloadCaption() {
  const TEmbeddedBrowser* browser = ActiveBrowser();
  const std::size_t count = browser && WatchingMediaRequests() ? browser->MediaRequests.Count() : 0;
  const QString caption = count ? QString("Download! (%1)").arg(count) : QString("Download!");
  if (buDownload->text() == caption) return;
  buDownload->setText(caption);
  FitWidth(buDownload, kDownloadWidth);
}

// The caption is updated even with no tab; the rest binds the address box and caption to the
// active browser.
void TfrmVelmoraBrowser::ShowActivePage() {
  TEmbeddedBrowser* browser = ActiveBrowser();
  UpdateDownloadCaption();
  if (!browser) return;
  edStartingPage->SetText(browser->LocationURL());
  edStartingPage->Bind(browser);
  edStartingPage->SetSiteIcon(browser->icon());
  pcBrowser->setTabText(pcBrowser->currentIndex(), TabCaption(browser->LocationName()));
}

// An empty address is logged and leaves Download! disabled; any exception is logged instead of
// leaving the browser's callback.
void TfrmVelmoraBrowser::DocumentComplete(TEmbeddedBrowser* browser) {
  try {
    const std::string address = browser->LocationURL();
    edStartingPage->SetText(address);
    if (address.empty()) {
      errorLog_.AddLogLine("Server sent nothing back.");
      return;
    }
    // The page's HTML becomes the main window's BrowserPage, which "Download!" later scans.
    main_.SetBrowserPageText(browser->DocumentHtml());
    buDownload->setEnabled(true);
  } catch (const std::exception&) {
    errorLog_.AddLogLine("There was an unexpected error viewing the current page.");
  }
}

TEmbeddedBrowser* TfrmVelmoraBrowser::NewWindow() {
  TEmbeddedBrowser* active = ActiveBrowser();
  TEmbeddedBrowser* browser = CreateTab(active ? active->LocationURL() : std::string());
  if (!browser) errorLog_.AddLogLine("Err: Unable to open link in new tab.");
  return browser;
}

void TfrmVelmoraBrowser::buGoClick() {
  TEmbeddedBrowser* browser = ActiveBrowser();
  // No active browser means no tab to navigate in, which is reported to the user.
  if (!browser) {
    dialogs_.MessageBox("There was an error navigating to the address entered. Please enter a different address.",
                        "", platform::TMessageKind::Information);
    return;
  }
  browser->Navigate(edStartingPage->Text());
}

void TfrmVelmoraBrowser::buBackClick() {
  if (TEmbeddedBrowser* browser = ActiveBrowser()) browser->GoBack();
}

void TfrmVelmoraBrowser::buForwardClick() {
  if (TEmbeddedBrowser* browser = ActiveBrowser()) browser->GoForward();
}

void TfrmVelmoraBrowser::buStopClick() {
  if (TEmbeddedBrowser* browser = ActiveBrowser()) browser->Stop();
}

// Asks only while the downloader is stopped; "No" leaves it stopped, and what is queued still
// waits in the queue.
void TfrmVelmoraBrowser::OfferToStartDownloader() {
  if (!main_.IsDownloaderRunning() &&
      dialogs_.ShowMessage("The downloader is not running. Start the downloader now?", "",
                           platform::TMessageKind::Information,
                           platform::TMessageButtons::YesNo) == platform::TMessageResult::Yes)
    main_.buStartDownloaderClick();
}

void TfrmVelmoraBrowser::buDownloadClick() {
  // A blank or whitespace-only address does nothing, not even the question about the downloader.
  if (base::Trim(edStartingPage->Text()).empty()) return;
  OfferToStartDownloader();
  const TEmbeddedBrowser* browser = ActiveBrowser();
  // The media requests seen go to the scan only while the option to watch them is on.
  const std::size_t queued = main_.ScanBrowserPage(browser && WatchingMediaRequests()
                                                       ? browser->MediaRequests.Addresses()
                                                       : std::vector<std::string>());
  // A press that finds nothing says so, without a box to dismiss.
  if (queued == 0) StatusBar1->showMessage(kNoMediaLinks);
}

// The entry comes from the download's address and the address box's text; when none can be made,
// nothing is asked or queued.
void TfrmVelmoraBrowser::QueueBrowserDownload(const std::string& address) {
  std::optional<base::TQueueEntry> entry = scan::BrowserDownloadEntry(address, edStartingPage->Text());
  if (!entry) return;
  OfferToStartDownloader();
  main_.Session().AddEntry(std::move(*entry));
}

void TfrmVelmoraBrowser::FocusAddressBox() {
  edStartingPage->setFocus(Qt::ShortcutFocusReason);
  // Selecting all lets the next keystroke replace the address.
  if (QLineEdit* line = edStartingPage->lineEdit()) line->selectAll();
}

void TfrmVelmoraBrowser::ReloadActivePage() {
  if (TEmbeddedBrowser* browser = ActiveBrowser()) browser->Refresh();
}

void TfrmVelmoraBrowser::NewTab1Click() { CreateTab(StartPageAddress()); }

// At least one tab always stays: with one left the close is refused with a message.
void TfrmVelmoraBrowser::RemoveTab1Click() {
  if (pcBrowser->count() < 2) {
    dialogs_.MessageBox("This last tab cannot be closed.", "", platform::TMessageKind::Information);
    return;
  }
  const int index = pcBrowser->currentIndex();
  QWidget* closing = pcBrowser->widget(index);
  {
    const QSignalBlocker quiet(pcBrowser);
    pcBrowser->removeTab(index);
    // The tab that followed the closed one, or the first when it was last.
    pcBrowser->setCurrentIndex(index < pcBrowser->count() ? index : 0);
  }
  // The box lets go of the closing browser before ShowActivePage binds it to the new current tab.
  edStartingPage->Bind(nullptr);
  // A page answer still on its way must not reach the other tabs' state.
  if (auto* browser = qobject_cast<TEmbeddedBrowser*>(closing)) browser->Retire();
  // Deletion waits until control returns to the event loop, after this handler and any signal
  // under way have finished.
  closing->deleteLater();
  ShowActivePage();
}

// A user's switch of tabs redraws the address box, icon, caption and Download! count for the new
// tab.
void TfrmVelmoraBrowser::pcBrowserChange() { ShowActivePage(); }

}  // namespace ui
