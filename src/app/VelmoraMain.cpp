// The desktop program's start-up: the single-instance steps, the splash, the
// windows in their order, the arguments, the update check once the main
// window shows, and the loop until the tray's "Quit" or the end of the
// session.
//
// A second instance hands its arguments to the first and ends with status 0,
// without a display; when the first does not take them within a few seconds
// (it is starting, busy, or has no channel), it ends with status 1 and a line
// on stderr.
//
// Hidden diagnostic: when VELMORA_FORWARD_LOG names a file, the first instance
// appends "listening" once its channel is open, "received:<text>" for every
// argument handed over, "entry:<path>" for every playlist entry that
// results, "playing:<path>" for every playback the viewer starts, "woken"
// when a second start without arguments raised the window, and once the main
// window shows "update-check:started" or, when the settings
// turn the check off, "update-check:off". VELMORA_SPLASH_MS shortens the
// splash and VELMORA_FORWARD_RETRY_MS how long a second start waits for the
// first (tests); VELMORA_QUEUE_LINKS queues its lines at start as pasted links
// are (tools/screenshots.sh shows transfers under way); VELMORA_UPDATE_URL
// names another update folder. SIGTERM and SIGINT
// end the first instance as the end of the session does.
//
// Hidden benchmark aid: VELMORA_BENCH_PAGE=<address> opens that page in the
// first tab, presses "Download!" once the page has completed, and ends the
// program as soon as the session is idle again, printing on stdout
// "bench: pressed", "bench: finished <n> failed <n>" and
// "bench: download_to_end_s <seconds>" (from the press to the last file).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWebEngineProfile>
#include <QScreen>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/ProgramPaths.h"
#include "platform/EventLoop.h"
#include "platform/Shell.h"
#include "platform/SingleInstance.h"
#include "platform/qt/QtDialogs.h"
#include "platform/qt/QtEventLoop.h"
#include "session/DownloadSession.h"
#include "settings/SettingsStore.h"
#include "shell/AddressHistory.h"
#include "shell/MediaViewerLink.h"
#include "shell/Startup.h"
#include "ui/HintPause.h"
#include "ui/RepaintPacing.h"
#include "ui/TfrmAbout.h"
#include "ui/TfrmLeechPrompt.h"
#include "ui/TfrmLog.h"
#include "ui/TfrmMediaViewer.h"
#include "ui/TfrmTransCoder.h"
#include "ui/TAddressBox.h"
#include "ui/TEmbeddedBrowser.h"
#include "ui/TfrmVelmora.h"
#include "ui/TfrmVelmoraBrowser.h"
#include "ui/TfrmVelmoraUpdater.h"
#include "updater/UpdateAddress.h"

namespace {

constexpr const char* kMutexName = "Velmora3MX";
constexpr const char* kForwardChannel = "0BBA68FB-9D0A-4FC6-B670-B0A28C57AC08";
constexpr const char* kSevereError = "A severe and unexpected error has occured. Velmora is terminating.";
constexpr const char* kNoBrowserEngine =
    "Velmora requires its web browser component (Qt WebEngine) to function.\r\nPlease install it then restart "
    "Velmora.";

// Appends whole lines to the diagnostic file, one write per line so that a
// reader never sees half a line.
class ForwardLog {
 public:
  // The file is opened at the first line, so that only a first instance
  // ever creates it.
  explicit ForwardLog(const char* path) : path_(path ? path : "") {}
  ~ForwardLog() {
    if (fd_ >= 0) ::close(fd_);
  }
  ForwardLog(const ForwardLog&) = delete;
  ForwardLog& operator=(const ForwardLog&) = delete;

  void Line(const std::string& text) {
    if (fd_ < 0 && !path_.empty()) fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    std::string line = text + "\n";
    if (::write(fd_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
      std::fprintf(stderr, "velmora: could not write the forward log\n");
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// The main window is given the viewer before the viewer exists (start-up
// creates the main window first); the calls reach the viewer once it is
// made, and nothing calls before that.
class ViewerLink final : public shell::MediaViewerLink {
 public:
  void SetViewer(shell::MediaViewerLink* viewer) { viewer_ = viewer; }
  void AddEntry(const std::string& path) override {
    if (viewer_) viewer_->AddEntry(path);
  }
  void AddFiles(const std::vector<std::string>& paths) override {
    if (viewer_) viewer_->AddFiles(paths);
  }
  void PlayFileNow(const std::string& path) override {
    if (viewer_) viewer_->PlayFileNow(path);
  }
  void Open1Click() override {
    if (viewer_) viewer_->Open1Click();
  }
  void BringIntoView() override {
    if (viewer_) viewer_->BringIntoView();
  }
  void OpenHandedOver(const std::vector<std::string>& paths) override {
    if (viewer_) viewer_->OpenHandedOver(paths);
  }

 private:
  shell::MediaViewerLink* viewer_ = nullptr;
};

// VELMORA_BENCH_PAGE: presses "Download!" on the page once it has completed
// and ends the program when the session is idle again (see the header).
class BenchRun final : public session::TSessionObserver {
 public:
  BenchRun(std::string address, platform::EventLoop& loop, session::TDownloadSession& session,
           ui::TfrmVelmora& main, ui::TfrmVelmoraBrowser& browser)
      : address_(std::move(address)), loop_(loop), session_(session), main_(main), browser_(browser) {
    session_.AddObserver(*this);
    QObject::connect(&poll_, &QTimer::timeout, [this] { Poll(); });
    poll_.start(10);
  }
  ~BenchRun() override { session_.RemoveObserver(*this); }
  BenchRun(const BenchRun&) = delete;
  BenchRun& operator=(const BenchRun&) = delete;

  void OnSlotStatus(int, download::TSlotStatus status, const base::TQueueEntry* entry) override {
    if (!entry || !pressed_) return;
    if (status == download::TSlotStatus::Finished) ++finished_;
    if (status == download::TSlotStatus::Failed) ++failed_;
    // The slot turns idle once its report has been told.
    if (status == download::TSlotStatus::Finished || status == download::TSlotStatus::Failed)
      loop_.PostGuardedTask(alive_, [this] { CheckIdle(); });
  }

 private:
  void Poll() {
    if (pressed_) return;
    // The page has completed: its address is in the box, its HTML in the
    // session, and "Download!" is enabled again.
    if (!browser_.buDownload->isEnabled() || browser_.edStartingPage->Text() != address_ ||
        session_.BrowserPage().empty())
      return;
    poll_.stop();
    pressed_ = true;
    start_ = std::chrono::steady_clock::now();
    std::printf("bench: pressed\n");
    std::fflush(stdout);
    browser_.buDownload->click();
    loop_.PostGuardedTask(alive_, [this] { CheckIdle(); });
  }

  void CheckIdle() {
    if (done_ || !session_.IsIdle()) return;
    done_ = true;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    std::printf("bench: finished %d failed %d\nbench: download_to_end_s %.3f\n", finished_, failed_, seconds);
    std::fflush(stdout);
    main_.EndSession();
  }

  std::string address_;
  platform::EventLoop& loop_;
  session::TDownloadSession& session_;
  ui::TfrmVelmora& main_;
  ui::TfrmVelmoraBrowser& browser_;
  QTimer poll_;
  bool pressed_ = false;
  bool done_ = false;
  int finished_ = 0;
  int failed_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Termination signals reach the loop through a pipe, so that the program
// ends between passes rather than inside whatever the signal interrupted.
int g_signalPipe[2] = {-1, -1};

extern "C" void OnTerminationSignal(int) {
  const int saved = errno;
  const char byte = 1;
  ssize_t ignored = ::write(g_signalPipe[1], &byte, 1);
  (void)ignored;
  errno = saved;
}

bool InstallTerminationSignals() {
  if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGTERM, &action, nullptr) == 0 && ::sigaction(SIGINT, &action, nullptr) == 0;
}

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  while (!::getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  std::string folder = buffer.data();
  if (folder.empty() || folder.back() != '/') folder.push_back('/');
  return folder;
}

int ForwardRetryMs() {
  const char* value = std::getenv("VELMORA_FORWARD_RETRY_MS");
  if (!value || !*value) return 5000;
  return std::atoi(value);
}

int SplashMs() {
  const char* value = std::getenv("VELMORA_SPLASH_MS");
  if (!value || !*value) return 4000;
  return std::atoi(value);
}

// The first instance: everything after the single-instance test.
int RunFirstInstance(int& argc, char** argv, platform::SingleInstance& instance,
                     const std::vector<std::string>& arguments) {
  // Chromium's sandbox cannot run as root (containers, CI); elsewhere it
  // stays on. The engine reads this when it starts.
  if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
  // The embedded browser shares the windows' graphics context.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  QApplication::setApplicationName("Velmora");
  ui::SetHintHidePause(app);
  // Closing the main window hides it to the tray; the program ends through
  // its own loop.
  QApplication::setQuitOnLastWindowClosed(false);

  platform::QtDialogs dialogs;
  try {
    std::unique_ptr<platform::EventLoop> loop = platform::CreateQtEventLoop();
    ForwardLog log(std::getenv("VELMORA_FORWARD_LOG"));
    platform::XdgShell desktop;
    // The settings are read once, before any window exists; from here on they
    // flow one way: the session holds them, the Options dialog edits a copy.
    settings::SettingsStore store;
    store.LoadOptions();

    ui::ShowAbout("Velmora", SplashMs());

    ViewerLink viewer;
    // The log collects lines from the first notification on; it is shown
    // only from the main window's toolbar. It outlives the session, whose
    // last lines it takes.
    auto frmLog = std::make_unique<ui::TfrmLog>(nullptr, store.ProgramFolder() + "ErrorLog.txt");
    // The prompt asks about its rows through the proxy the downloads use,
    // within their speed limit.
    session::TDownloadSession* sessionForPrompt = nullptr;
    ui::LeechPrompt prompt(
        *loop, [&sessionForPrompt] { return sessionForPrompt ? sessionForPrompt->ProxyServer() : base::TProxyServer{}; },
        [&sessionForPrompt] {
          return sessionForPrompt ? sessionForPrompt->SpeedLimiter() : std::shared_ptr<net::TSpeedLimiter>{};
        });
    // The download session lives above every window, so that no handler that
    // runs late (a dialog closed after Quit, a page finishing) finds it gone.
    // The queue and the run state are kept in the program's folder, so that
    // the next run goes on where this one ended.
    session::TSessionSetup sessionSetup{*frmLog, prompt};
    sessionSetup.keptQueuePath = store.ProgramFolder() + "DownloadQueue.txt";
    session::TDownloadSession session(*loop, store.Options(), sessionSetup);
    sessionForPrompt = &session;
    prompt.SetConnectionPool(session.ConnectionPool());
    prompt.SetStreamMaxHeight(
        [&sessionForPrompt] { return sessionForPrompt ? sessionForPrompt->Options().StreamMaxHeight : 0; });
    // A signed or logged-in page's media answer the probes as they will the
    // downloads, with the browser's session.
    prompt.SetRequestSetup([&sessionForPrompt](net::THttpTransport& http) {
      if (sessionForPrompt) sessionForPrompt->ApplyBrowserSession(http);
    });
    std::unique_ptr<ui::TfrmTransCoder> frmTransCoder;
    const auto createTranscoder = [&frmTransCoder, &loop, &dialogs] {
      if (!frmTransCoder) frmTransCoder = std::make_unique<ui::TfrmTransCoder>(*loop, dialogs);
    };
    ui::TfrmVelmoraLinks links{*loop,
                               dialogs,
                               desktop,
                               store,
                               *frmLog,
                               viewer,
                               [&frmLog] { frmLog->exec(); },
                               [&frmTransCoder, createTranscoder] {
                                 createTranscoder();
                                 frmTransCoder->show();
                                 frmTransCoder->raise();
                                 frmTransCoder->activateWindow();
                               },
                               [] {
                                 if (!ui::BringOpenAboutForward()) ui::ShowAbout("Velmora");
                               }};
    auto frmVelmora = std::make_unique<ui::TfrmVelmora>(session, std::move(links));
    // Drawn in software, the window with its browser would spend the loop's
    // time repainting rows while transfers wait (owned by the window).
    new ui::RepaintPacing(frmVelmora.get());
    dialogs.SetOwner(frmVelmora.get());
    // The transcoder's queue works from here on, shown or not.
    createTranscoder();
    // The media viewer lives on the main window's second page, which owns it.
    ui::TfrmMediaViewer* frmMediaViewer = nullptr;
    ui::TfrmMediaViewerLinks viewerLinks{*loop, dialogs};
    viewerLinks.keptPlaylistPath = store.ProgramFolder() + "Playlist.m3u";
    viewerLinks.bringIntoView = [&frmVelmora, &frmMediaViewer] {
      frmVelmora->pcVelmora->setCurrentWidget(frmMediaViewer);
    };
    viewerLinks.onEntryAdded = [&log](const std::string& path) { log.Line("entry:" + path); };
    viewerLinks.onPlaybackStarted = [&log](const std::string& path) { log.Line("playing:" + path); };
    frmMediaViewer = new ui::TfrmMediaViewer(std::move(viewerLinks));
    frmVelmora->AddViewerPage(frmMediaViewer);
    viewer.SetViewer(frmMediaViewer);

    // The browser keeps its cookies and cache in the program's folder, so a
    // login lasts from one run to the next.
    const std::string browserFolder = store.ProgramFolder() + "browser/";
    QWebEngineProfile profile("Velmora");
    profile.setPersistentStoragePath(QString::fromStdString(browserFolder + "storage"));
    profile.setCachePath(QString::fromStdString(browserFolder + "cache"));
    std::unique_ptr<ui::TfrmVelmoraBrowser> frmVelmoraBrowser;
    const char* benchPage = std::getenv("VELMORA_BENCH_PAGE");
    if (benchPage && *benchPage) ::setenv("VELMORA_START_PAGE", benchPage, 1);
    try {
      frmVelmoraBrowser = std::make_unique<ui::TfrmVelmoraBrowser>(
          *frmVelmora, &profile, *frmLog, dialogs, store.ProgramFolder() + shell::kAddressHistoryFileName);
      frmVelmoraBrowser->FormCreate();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmora: %s\n", e.what());
      dialogs.MessageBox(kNoBrowserEngine, "", platform::TMessageKind::Error);
      return 1;
    }

    if (!InstallTerminationSignals()) std::perror("velmora: cannot install the termination handlers");
    platform::FdWatch signalWatch(*loop, g_signalPipe[0], [&frmVelmora](bool, bool) {
      char drain[16];
      while (::read(g_signalPipe[0], drain, sizeof drain) > 0) {
      }
      frmVelmora->EndSession();
    });
    signalWatch.SetEvents(true, false);

    const bool listening = instance.Listen(
        *loop,
        [&log, &frmVelmora](const std::string& text) {
          log.Line("received:" + text);
          frmVelmora->HandleForwardedArgument(text);
        },
        // A second start without files: the user wants the window.
        [&log, &frmVelmora] {
          frmVelmora->RestoreClick();
          log.Line("woken");
        });
    if (listening) {
      log.Line("listening");
    } else {
      // The program still runs; later starts just cannot hand it their files.
      std::fprintf(stderr,
                   "velmora: cannot open the argument channel in %s; files opened later start on their own\n",
                   platform::SingleInstance::RuntimeFolder().c_str());
    }

    frmVelmora->HandleArguments(arguments);
    if (const char* links = std::getenv("VELMORA_QUEUE_LINKS")) frmVelmora->QueueLinks({links});
    // Without a window manager "maximised" is only a wish; start at the
    // screen's size either way.
    if (QScreen* screen = QGuiApplication::primaryScreen()) frmVelmora->setGeometry(screen->availableGeometry());
    frmVelmora->showMaximized();

    // The update check runs once the main window shows, unseen, unless "/r"
    // is given or the settings turn it off; it appears only to offer an
    // update, and its failures are lines in the error log.
    std::unique_ptr<ui::TfrmVelmoraUpdater> frmVelmoraUpdater;
    if (!shell::HasUpdateSkipSwitch(arguments) && !session.Options().CheckForUpdates) {
      log.Line("update-check:off");
    } else if (!shell::HasUpdateSkipSwitch(arguments)) {
      // VELMORA_UPDATER_PRESS=buUpdateNow (or buClose) presses that button
      // once it is offered (tests that watch a whole update from outside).
      const char* press = std::getenv("VELMORA_UPDATER_PRESS");
      updater::TAppUpdaterSetup where;
      where.ProgramFolder = platform::ProgramFolder();
      where.ExecutablePath = platform::ExecutablePath();
      frmVelmoraUpdater = ui::StartStartupUpdateCheck({*loop, dialogs, where, updater::UpdateFolderAddress(),
                                                       press ? std::string(press) : std::string(), frmLog.get()});
      log.Line("update-check:started");
    }
    std::unique_ptr<BenchRun> bench;
    if (benchPage && *benchPage)
      bench = std::make_unique<BenchRun>(benchPage, *loop, session, *frmVelmora, *frmVelmoraBrowser);
    // An installed update ends the loop too; the restart script starts the
    // program again once this one has ended.
    loop->Run();
    bench.reset();

    frmVelmoraUpdater.reset();

    instance.StopListening();
    // The browser's pages go before the profile they use.
    frmVelmoraBrowser.reset();
    viewer.SetViewer(nullptr);
    frmVelmora.reset();
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velmora: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "velmora: unknown failure\n");
  }
  dialogs.MessageBox(kSevereError, "", platform::TMessageKind::Error);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A second instance that vanishes mid-answer must not end the first.
  ::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> arguments;
  const std::string here = CurrentFolder();
  for (int i = 1; i < argc; ++i) arguments.push_back(shell::ResolveArgumentPath(argv[i], here));

  // The single-instance test comes before any window: a second instance
  // needs no display.
  platform::SingleInstance instance(kMutexName, kForwardChannel);
  if (!instance.AcquireOrDetect()) {
    // The first instance may be starting or busy: it is given a few seconds
    // to take the arguments, and a start whose files could not be handed
    // over says so instead of ending as if they had been.
    if (platform::SingleInstance::ForwardRetrying(kMutexName, kForwardChannel, arguments, ForwardRetryMs()))
      return 0;
    std::fprintf(stderr, "velmora: the running Velmora did not take the files it was given; try again\n");
    return 1;
  }
  return RunFirstInstance(argc, argv, instance, arguments);
}
