#include "get/GetSession.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>

#include "base/TextRoutines.h"
#include "base/ErrorLog.h"
#include "download/DownloadTarget.h"
#include "get/GetFailure.h"
#include "get/GetObserver.h"
#include "get/GetOptions.h"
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

// How many extensions the "0 media links" line names before "...".
constexpr std::size_t kExtensionsShown = 6;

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
  bool PrepareTemporaryFolder();
  void RemovePrivateFolder();
  void AddDirect(const std::string& address);
  void FetchAndScan(const std::string& address);
  void ListNewLinks();
  bool DeliverOutputFile();
  bool DeliverToStandardOutput();
  void RemoveEmptyPart(const std::string& tempPath);
  void Failure(FailureKind kind) { otherKinds_.insert(kind); }

  platform::EventLoop& loop_;
  GetSessionSettings settings_;
  GetProgress progress_;
  GetObserver observer_;  // outlives the session, which reports while it ends
  ErrorLines errorLines_;
  KeepEveryEntry prompt_;
  // Before the session, so that they go after its clients, whose transports
  // call into them until then.
  std::vector<std::unique_ptr<RequestHooks>> slotHooks_;
  std::unique_ptr<session::TDownloadSession> session_;
  std::unique_ptr<GetPageFetcher> fetcher_;

  std::string privateFolder_;  // -O: the transfer is made here, then moved
  std::string finishedPath_;   // -O: the file once complete
  bool temporaryFolder_ = false;  // privateFolder_ is a folder of our own in $TMPDIR
  std::set<std::string> listed_;  // --list: the links printed so far
  int otherFailures_ = 0;      // addresses, pages, the -O move
  std::set<FailureKind> otherKinds_;
};

bool GetSession::PrepareTemporaryFolder() {
  // The standard output has no folder beside it: the transfer is made in a
  // folder of our own, and goes once the file has been copied out.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-get-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    progress_.ErrorLine("Error: Unable to create a temporary folder in " + ParentFolder(pattern) + " (" +
                        std::strerror(errno) + ")");
    return false;
  }
  privateFolder_ = pattern;
  temporaryFolder_ = true;
  settings_.options.OutputDir = privateFolder_ + "/";
  settings_.options.OverwriteExistingFile = 1;
  return true;
}

bool GetSession::DeliverToStandardOutput() {
  if (finishedPath_.empty()) return false;
  std::ifstream in(finishedPath_, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  bool written = static_cast<bool>(in);
  while (written && in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    if (got > 0) written = settings_.toStdout(std::string_view(buffer.data(), got));
  }
  if (!written) {
    progress_.ErrorLine(std::string("Error: Unable to write to the standard output (") + std::strerror(errno) + ")");
    return false;
  }
  return true;
}

void GetSession::RemoveEmptyPart(const std::string& tempPath) {
  // A transfer that failed before its first byte leaves nothing worth
  // continuing: no empty ".$$$" file, and no site folder made only for it.
  // (A refused answer's empty file is gone already.)
  if (tempPath.empty()) return;
  struct stat st {};
  if (::lstat(tempPath.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode) || st.st_size != 0 || ::unlink(tempPath.c_str()) != 0) return;
  } else if (errno != ENOENT) {
    return;
  }
  ::rmdir(ParentFolder(tempPath).c_str());  // only when nothing else is in it
}

void GetSession::ListNewLinks() {
  for (const base::TQueueEntry& entry : session_->Queue())
    if (listed_.insert(entry.Address).second) settings_.listLine(base::AddressWithoutUserInfo(entry.Address) + "\n");
}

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
  if (temporaryFolder_) {
    // Nothing in it can be continued: a later run has no way back to it.
    std::error_code ignored;
    std::filesystem::remove_all(privateFolder_, ignored);
    privateFolder_.clear();
    return;
  }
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
    Failure(fetcher_->Kind());
    return;
  }
  session_->SetAddressText(fetcher_->FinalAddress());
  session_->SetBrowserPage(fetcher_->Lines());
  const std::size_t found = session_->ScanBrowserPage();
  std::string count = std::to_string(found) + (found == 1 ? " media link" : " media links");
  if (found == 0) {
    // Say what was looked for: the usual reason is a type not in the list.
    const std::vector<std::string>& active = session_->ActiveExtensions();
    std::string looked;
    for (std::size_t i = 0; i < active.size() && i < kExtensionsShown; ++i) looked += active[i] + ", ";
    looked += active.size() > kExtensionsShown ? "...; " : "";
    if (active.size() <= kExtensionsShown && !looked.empty()) looked.replace(looked.size() - 2, 2, "; ");
    count += " (looking for " + looked + "--ext chooses others)";
  }
  progress_.Line("Page: " + count + " - " + base::AddressWithoutUserInfo(address));
  session_->SiteQueueTick();
  if (settings_.list) ListNewLinks();
}

int GetSession::Run() {
  if ((settings_.toStdout || settings_.list) ? !PrepareTemporaryFolder()
                                             : !settings_.outputFile.empty() && !PreparePrivateFolder())
    return ExitStatusFor({FailureKind::Write});

  // -v's heads go out as error lines: kept above the terminal's slot lines,
  // and with the server's control characters made harmless.
  settings_.hooks.err = [this](std::string_view text) {
    for (std::size_t start = 0; start < text.size();) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      progress_.ErrorLine(text.substr(start, end - start));
      start = end + 1;
    }
  };
  session::TSessionSetup setup{errorLines_, prompt_};
  setup.timeouts.StallMs = settings_.stallMs;
  setup.resumeUnrecorded = settings_.continueEarlier;
  // Nothing to repaint between hand-outs.
  setup.processEventsInDispatch = false;
  session_ = std::make_unique<session::TDownloadSession>(loop_, settings_.options, setup);
  session_->AddObserver(observer_);
  observer_.Attach(*session_);
  for (int slot = 0; slot < session_->Manager().SlotCount(); ++slot) {
    download::THttpClient& client = session_->Manager().Client(slot);
    slotHooks_.push_back(std::make_unique<RequestHooks>(loop_, client.Http(), settings_.hooks));
    // A file's further connections send the same fields and show the same
    // traces as the slot's own.
    client.SetConnectionSetup([this](net::THttpTransport& http) -> std::shared_ptr<void> {
      return std::make_shared<RequestHooks>(loop_, http, settings_.hooks);
    });
  }
  observer_.SlotHooks = [this](int slot) -> const RequestHooks* {
    return slot >= 0 && slot < static_cast<int>(slotHooks_.size()) ? slotHooks_[static_cast<std::size_t>(slot)].get()
                                                                  : nullptr;
  };
  observer_.OnFailed = [this](const std::string& tempPath) { RemoveEmptyPart(tempPath); };
  if (const base::TProxyServer proxy = session_->ProxyServer(); proxy.Used())
    observer_.proxy = proxy.Address + (proxy.Port.empty() ? "" : ":" + proxy.Port);
  if (settings_.serverUser) session_->SetServerCredentials(*settings_.serverUser, settings_.serverPassword);
  session_->SetTlsInsecure(settings_.insecure);
  if (settings_.limitRate) session_->OverrideSpeedLimit(*settings_.limitRate);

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
  fetcher_->SetConnectionPool(session_->ConnectionPool());
  fetcher_->SetSpeedLimiter(session_->SpeedLimiter());
  fetcher_->SetHooks(settings_.hooks);

  platform::Timer refresh(loop_, settings_.refreshMs, [this] { progress_.Refresh(); });
  refresh.SetEnabled(progress_.Terminal());

  if (!settings_.list) session_->Start();
  for (const std::string& address : settings_.addresses) {
    if (loop_.Terminated()) break;
    if (const std::string problem = AddressProblem(address); !problem.empty()) {
      // Nothing is sent for it, not even a name lookup.
      progress_.ErrorLine("Error: " + problem + " - " + base::AddressWithoutUserInfo(address));
      ++otherFailures_;
      Failure(FailureKind::BadAddress);
      continue;
    }
    if (settings_.direct)
      AddDirect(address);
    else
      FetchAndScan(address);
  }
  if (settings_.list) {
    session_->Stop();
    observer_.Flush();
    RemovePrivateFolder();
    if (!otherKinds_.empty()) return ExitStatusFor(otherKinds_);
    return loop_.Terminated() ? kGetExitFailed : kGetExitOk;
  }
  loop_.RunUntil([this] { return session_->IsIdle(); });
  const bool completed = session_->Manager().IsIdle();
  refresh.SetEnabled(false);
  if (!completed) session_->Stop();  // the loop was ended early: abort what runs
  observer_.Flush();
  progress_.Finish();

  std::set<FailureKind> kinds = observer_.Kinds();
  kinds.insert(otherKinds_.begin(), otherKinds_.end());
  if (!completed) kinds.insert(FailureKind::Other);
  int failures = observer_.Failed() + otherFailures_ + (completed ? 0 : 1);
  if (!privateFolder_.empty() && observer_.Finished() > 0) {
    if (!(settings_.toStdout ? DeliverToStandardOutput() : DeliverOutputFile())) {
      ++failures;
      kinds.insert(FailureKind::Write);
    }
  }
  RemovePrivateFolder();
  std::string summary = "Done: " + std::to_string(observer_.Finished()) + " finished, " +
                        std::to_string(failures) + " failed";
  if (observer_.Skipped() > 0) summary += ", " + std::to_string(observer_.Skipped()) + " skipped";
  progress_.Line(summary);
  return failures > 0 && kinds.empty() ? kGetExitFailed : ExitStatusFor(kinds);
}

}  // namespace

int RunGetSession(platform::EventLoop& loop, GetOutput output, GetSessionSettings settings) {
  GetSession session(loop, std::move(output), std::move(settings));
  return session.Run();
}

}  // namespace get
