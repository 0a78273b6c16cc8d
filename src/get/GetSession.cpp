#include "get/GetSession.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/TextRoutines.h"
#include "base/ErrorLog.h"
#include "download/DownloadTarget.h"
#include "get/GetObserver.h"
#include "get/GetPageFetcher.h"
#include "scan/ScanCollaborators.h"
#include "session/DownloadSession.h"
#include "settings/OptionRules.h"

namespace get {

namespace {

// The session's prompt without a window: every entry is kept.
class KeepEveryEntry final : public scan::DownloadPrompt {
 public:
  void ShowDownloadPrompt(std::vector<std::string>&) override {}
};

// Scanner failures (a site folder that cannot be made) go to stderr.
class ErrorLines final : public base::ErrorLogSink {
 public:
  explicit ErrorLines(GetProgress& progress) : progress_(progress) {}
  void AddLogLine(std::string_view text) override { progress_.ErrorLine(text); }

 private:
  GetProgress& progress_;
};

// The folder an absolute file path lies in.
std::string ParentFolder(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

class GetSession {
 public:
  GetSession(platform::EventLoop& loop, GetOutput output, GetSessionSettings settings)
      : loop_(loop), settings_(std::move(settings)), progress_(std::move(output), SlotCount()),
        observer_(progress_), errorLines_(progress_) {}

  int Run();

 private:
  int SlotCount() const { return settings::SlotCount(settings_.options); }
  bool PreparePrivateFolder();
  void RemovePrivateFolder();
  void AddDirect(const std::string& address);
  void FetchAndScan(const std::string& address);
  bool DeliverOutputFile();

  platform::EventLoop& loop_;
  GetSessionSettings settings_;
  GetProgress progress_;
  GetObserver observer_;  // outlives the session, which reports while it ends
  ErrorLines errorLines_;
  KeepEveryEntry prompt_;
  std::unique_ptr<session::TDownloadSession> session_;
  std::unique_ptr<GetPageFetcher> fetcher_;

  std::string privateFolder_;  // -O: the transfer is made here, then moved
  std::string finishedPath_;   // -O: the file once complete
  int otherFailures_ = 0;      // pages, the -O move
};

bool GetSession::PreparePrivateFolder() {
  // Beside the target, so the finished file is moved there in one rename and
  // FILE is never seen half-written. Its name follows from FILE's, so that a
  // later run with -c finds the part an interrupted one left.
  const std::string name = settings_.outputFile.substr(settings_.outputFile.rfind('/') + 1);
  const std::string folder = ParentFolder(settings_.outputFile) + "/.velmora-get-" + name + ".part";
  struct stat st {};
  if (::mkdir(folder.c_str(), 0700) != 0 &&
      !(errno == EEXIST && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid())) {
    progress_.ErrorLine("Error: Unable to create output file: " + settings_.outputFile + " (" +
                        std::strerror(errno == EEXIST ? ENOTDIR : errno) + ")");
    return false;
  }
  privateFolder_ = folder;
  settings_.options.OutputDir = privateFolder_ + "/";
  settings_.options.OverwriteExistingFile = 1;  // the folder is ours
  return true;
}

void GetSession::RemovePrivateFolder() {
  if (privateFolder_.empty()) return;
  // Only what is empty goes: a part left by a failed transfer stays for -c.
  std::error_code ignored;
  bool partLeft = false;
  for (const auto& site : std::filesystem::directory_iterator(privateFolder_, ignored)) {
    if (!site.is_directory(ignored) || site.is_symlink(ignored) || !std::filesystem::remove(site.path(), ignored))
      partLeft = true;
  }
  if (partLeft || !std::filesystem::remove(privateFolder_, ignored))
    progress_.ErrorLine("Partial file kept in " + privateFolder_ + "; the same command with -c continues it");
  privateFolder_.clear();
}

bool GetSession::DeliverOutputFile() {
  if (finishedPath_.empty()) return false;
  if (std::rename(finishedPath_.c_str(), settings_.outputFile.c_str()) != 0) {
    progress_.ErrorLine("Error: Unable to rename " + finishedPath_ + " to " + settings_.outputFile + " (" +
                        std::strerror(errno) + ")");
    return false;
  }
  progress_.Line("Finished: " + settings_.outputFile);
  return true;
}

void GetSession::AddDirect(const std::string& address) {
  // Shown under the name the client stores the file as.
  std::string name = download::SafeFileName(download::AddressFileName(address));
  if (name.empty()) name = "index.html";
  std::replace(name.begin(), name.end(), ',', '_');
  // Every address given is downloaded, whatever its extension, or none.
  session_->AddEntry(base::TQueueEntry{std::move(name), address, base::TEntryOrigin::Direct, {}});
}

void GetSession::FetchAndScan(const std::string& address) {
  progress_.SetActivity("Fetching page: " + base::AddressWithoutUserInfo(address));
  fetcher_->Start(address);
  loop_.RunUntil([this] { return fetcher_->Done(); });
  progress_.SetActivity({});
  if (!fetcher_->Done()) return;  // the loop was told to end
  if (!fetcher_->Succeeded()) {
    progress_.ErrorLine(fetcher_->Error());
    ++otherFailures_;
    return;
  }
  session_->SetAddressText(fetcher_->FinalAddress());
  session_->SetBrowserPage(fetcher_->Lines());
  const std::size_t found = session_->ScanBrowserPage();
  progress_.Line("Page: " + std::to_string(found) + (found == 1 ? " media link - " : " media links - ") +
                 base::AddressWithoutUserInfo(address));
  session_->SiteQueueTick();
}

int GetSession::Run() {
  if (!settings_.outputFile.empty() && !PreparePrivateFolder()) return 1;

  session::TSessionSetup setup{errorLines_, prompt_};
  setup.timeouts.StallMs = settings_.stallMs;
  setup.resumeUnrecorded = settings_.continueEarlier;
  // Nothing to repaint between hand-outs.
  setup.processEventsInDispatch = false;
  session_ = std::make_unique<session::TDownloadSession>(loop_, settings_.options, setup);
  session_->AddObserver(observer_);
  observer_.Attach(*session_);
  if (settings_.serverUser) session_->SetServerCredentials(*settings_.serverUser, settings_.serverPassword);
  session_->SetTlsInsecure(settings_.insecure);

  observer_.OnFinished = [this](const base::TQueueEntry&, const std::string& path) {
    if (!privateFolder_.empty())
      finishedPath_ = path;
    else
      progress_.Line("Finished: " + path);
  };
  observer_.OnDropped = [this](const base::TQueueEntry& entry) {
    // A direct address was allowed before it was queued; a page's link can
    // still carry an extension the manager does not take (".mpeg" matches
    // "clip.mpeg4" on the page).
    progress_.Line("Skipped: " + entry.Name + " (its extension is not active)");
  };

  fetcher_ = std::make_unique<GetPageFetcher>(loop_, settings_.stallMs);
  fetcher_->SetProxy(session_->ProxyServer());
  if (settings_.serverUser) fetcher_->SetServerCredentials(*settings_.serverUser, settings_.serverPassword);
  fetcher_->SetTlsInsecure(settings_.insecure);

  platform::Timer refresh(loop_, settings_.refreshMs, [this] { progress_.Refresh(); });
  refresh.SetEnabled(progress_.Terminal());

  session_->Start();
  for (const std::string& address : settings_.addresses) {
    if (loop_.Terminated()) break;
    if (settings_.direct)
      AddDirect(address);
    else
      FetchAndScan(address);
  }
  loop_.RunUntil([this] { return session_->IsIdle(); });
  const bool completed = session_->Manager().IsIdle();
  refresh.SetEnabled(false);
  if (!completed) session_->Stop();  // the loop was ended early: abort what runs
  progress_.Finish();

  int failures = observer_.Failed() + otherFailures_ + (completed ? 0 : 1);
  if (!settings_.outputFile.empty()) {
    if (observer_.Finished() > 0 && !DeliverOutputFile()) ++failures;
    RemovePrivateFolder();
  }
  std::string summary = "Done: " + std::to_string(observer_.Finished()) + " finished, " +
                        std::to_string(failures) + " failed";
  if (observer_.Skipped() > 0) summary += ", " + std::to_string(observer_.Skipped()) + " skipped";
  progress_.Line(summary);
  return failures > 0 ? 1 : 0;
}

}  // namespace

int RunGetSession(platform::EventLoop& loop, GetOutput output, GetSessionSettings settings) {
  GetSession session(loop, std::move(output), std::move(settings));
  return session.Run();
}

}  // namespace get
