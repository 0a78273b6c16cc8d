// The main window downloading a page's links, timed: a QApplication on the
// offscreen platform, the real window shown (offscreen) with the real
// download manager beneath it, MaxThreads and OutputDir from the command
// line. It takes a page's HTML from a file and its address, presses
// "Download!", and runs the loop until the queues are empty and every slot is
// idle; then the site folder must hold the expected number of files and no
// partial ".$$$" file. Prints one "name value" pair per line for run.sh:
//   scan_to_end_s   from the press to the end
//   wait_s          from the press to the site-queue tick's first hand-over
//                   (the first row of the download queue)
//   tick_to_end_s   from that first hand-over to the end
// The tick keeps the program's 1 s interval. A user presses "Download!" at
// any moment of its period, so the wait before the hand-over is anything
// from 0 to 1 s; the bench presses at a fixed moment of the period
// (--phase-ms after the count restarts, by default half the interval: the
// mean wait) so that runs compare. The exit status is 1 when anything is
// logged to the error log, a file is missing or the run takes too long.
#include <dirent.h>
#include <sys/stat.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QByteArray>
#include <QTableWidget>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/ErrorLog.h"
#include "platform/Dialogs.h"
#include "platform/EventLoop.h"
#include "platform/Shell.h"
#include "platform/qt/QtEventLoop.h"
#include "scan/PageScanner.h"
#include "scan/SiteFolder.h"
#include "session/DownloadSession.h"
#include "settings/SettingsStore.h"
#include "shell/MediaViewerLink.h"
#include "ui/TfrmVelmora.h"

namespace {

// Nothing is opened: the run presses no link of the tray or the toolbar.
class NoShell final : public platform::Shell {
 public:
  bool Open(const std::string&) override { return true; }
};

class NoViewer final : public shell::MediaViewerLink {
 public:
  void AddEntry(const std::string&) override {}
  void AddFiles(const std::vector<std::string>&) override {}
  void PlayFileNow(const std::string&) override {}
  void Open1Click() override {}
  void BringIntoView() override {}
};

// Keeps every entry, as a user who presses "&Continue" at once (LeechPrompt
// is 0, so it is not shown anyway).
class KeepAllPrompt final : public scan::DownloadPrompt {
 public:
  void ShowDownloadPrompt(std::vector<std::string>&) override {}
};

struct Arguments {
  std::string home;     // settings.ini is written here
  std::string out;      // OutputDir
  std::string page;     // the page's HTML
  std::string address;  // the page's address
  int threads = 5;
  int expect = 0;
  int phaseMs = scan::kSiteQueueIntervalMs / 2;
  int limitMs = 600000;
};

int Usage(const char* why) {
  std::fprintf(stderr,
               "desktop bench: %s\n"
               "usage: velmora_desktop_bench --home DIR --out DIR --page FILE --address URL --expect N\n"
               "                             [--threads N] [--phase-ms MS] [--limit-ms MS]\n",
               why);
  return 2;
}

bool ParseArguments(int argc, char** argv, Arguments& a) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--home")
      a.home = value;
    else if (key == "--out")
      a.out = value;
    else if (key == "--page")
      a.page = value;
    else if (key == "--address")
      a.address = value;
    else if (key == "--threads")
      a.threads = std::atoi(value.c_str());
    else if (key == "--expect")
      a.expect = std::atoi(value.c_str());
    else if (key == "--phase-ms")
      a.phaseMs = std::atoi(value.c_str());
    else if (key == "--limit-ms")
      a.limitMs = std::atoi(value.c_str());
    else
      return false;
  }
  if (argc % 2 == 0 || a.home.empty() || a.out.empty() || a.page.empty() || a.address.empty()) return false;
  if (a.out.back() != '/') a.out += '/';
  if (a.home.back() != '/') a.home += '/';
  return a.threads > 0 && a.expect > 0 && a.phaseMs >= 0 && a.limitMs > 0;
}

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// The regular files of a folder, and those still being written.
void CountFiles(const std::string& folder, int& complete, int& partial) {
  complete = partial = 0;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    struct stat st {};
    if (::stat((folder + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".$$$") == 0)
      ++partial;
    else
      ++complete;
  }
  ::closedir(dir);
}

double Seconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  // Offscreen unless the caller chose a platform: no display is needed, and
  // the window still paints into its backing store.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);

  Arguments a;
  if (!ParseArguments(argc, argv, a)) return Usage("bad arguments");
  std::string html;
  if (!ReadFile(a.page, html)) return Usage("the page file cannot be read");
  {
    std::ofstream ini(a.home + "settings.ini", std::ios::binary | std::ios::trunc);
    ini << "[APPLICATION OPTIONS]\nOutputDir=" << a.out << "\nMaxThreads=" << a.threads
        << "\nActiveList=.bin\nIgnoreList=\nLeechPrompt=0\nOverwriteExistingFile=1\n";
    if (!ini) return Usage("settings.ini cannot be written");
  }

  std::unique_ptr<platform::EventLoop> loop = platform::CreateQtEventLoop();
  platform::RecordingDialogs dialogs(true);
  NoShell shell;
  NoViewer viewer;
  KeepAllPrompt prompt;
  base::ErrorLog log;
  settings::SettingsStore store(a.home);
  store.LoadOptions();
  session::TDownloadSession session(*loop, store.Options(), session::TSessionSetup{log, prompt});
  auto window = std::make_unique<ui::TfrmVelmora>(
      session, ui::TfrmVelmoraLinks{*loop, dialogs, shell, store, log, viewer, [] {}, [] {}, [] {}});
  window->show();
  loop->ProcessPending();

  using Clock = std::chrono::steady_clock;
  // The press lands phaseMs into the tick's period: enabling restarts the count.
  session.Scanner().SetSiteQueueTimerEnabled(true);
  const Clock::time_point restarted = Clock::now();
  loop->RunUntil([&] { return Seconds(restarted, Clock::now()) * 1000 >= a.phaseMs; });

  const std::string siteFolder = a.out + scan::SiteFolderName(a.address) + "/";
  const Clock::time_point pressed = Clock::now();
  window->SetBrowserPage(html, a.address);
  window->ScanBrowserPage();
  // The tick hands the links over one by one, each shown as a queue row.
  Clock::time_point firstQueued{};
  QObject::connect(window->lvDownloadQueue->model(), &QAbstractItemModel::rowsInserted, window.get(), [&] {
    if (firstQueued == Clock::time_point{}) firstQueued = Clock::now();
  });
  const bool done = loop->RunUntil(
      [&] { return session.IsIdle(); }, a.limitMs);
  const Clock::time_point ended = Clock::now();

  int complete = 0, partial = 0;
  CountFiles(siteFolder, complete, partial);
  int status = 0;
  if (!done) {
    std::fprintf(stderr, "desktop bench: not done within %d ms\n", a.limitMs);
    status = 1;
  }
  if (complete != a.expect || partial != 0) {
    std::fprintf(stderr, "desktop bench: %s holds %d complete and %d partial files, %d expected\n",
                 siteFolder.c_str(), complete, partial, a.expect);
    status = 1;
  }
  if (log.Count() != 0) {
    std::fprintf(stderr, "desktop bench: the error log holds %zu lines:\n%s\n", log.Count(), log.Text().c_str());
    status = 1;
  }
  std::printf("scan_to_end_s %.3f\nwait_s %.3f\ntick_to_end_s %.3f\n", Seconds(pressed, ended),
              Seconds(pressed, firstQueued), Seconds(firstQueued, ended));
  std::fflush(stdout);
  window.reset();
  return status;
}
