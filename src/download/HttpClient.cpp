#include "download/HttpClient.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/TextRoutines.h"
#include "net/BrowserHeaders.h"
#include "download/TransferTexts.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/FileSystem.h"

namespace download {

namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Whether another transfer, of this program or another one writing the same
// folder, holds `path` as its temporary file (HoldTempFile).
bool HeldByAnotherTransfer(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also lets go of our own lock, if we got it
  return held;
}

// An entry as a log line shows it ("name,address"): without credentials.
std::string EntryWithoutUserInfo(const base::TQueueEntry& entry) {
  return entry.Name + "," + base::AddressWithoutUserInfo(entry.Address);
}

}  // namespace

THttpClient::THttpClient(platform::EventLoop& loop, int slot, std::string outputDir, TDownloadObserver& observer,
                         TDownloadReporter& reporter, std::uint8_t duplicatePolicy, bool /*bandwidthThrottling*/,
                         int /*bandwidth*/, TClientTimeouts timeouts)
    : DuplicatePolicy(duplicatePolicy <= 2 ? static_cast<TDuplicatePolicy>(duplicatePolicy)
                                           : TDuplicatePolicy::RenameNewFile),
      Observer(observer),
      Reporter(reporter),
      OutputDir(std::move(outputDir)),
      Slot_(slot) {
  TimeoutTimer = std::make_unique<platform::Timer>(loop, timeouts.StallMs, [this] { TimeoutTimerTick(); });
  Http_ = std::make_unique<net::THttpTransport>(loop);
  net::THttpTransport& http = *Http_;
  net::SetDownloadDefaults(http);
  http.OnSessionConnected = [this](net::THttpTransport&, std::uint16_t error) { HttpSessionConnected(error); };
  http.OnHeaderBegin = [this](net::THttpTransport&) { HttpHeaderBegin(); };
  // Every byte received is progress, a header that arrives slowly included.
  http.OnDataReceived = [this](net::THttpTransport&, std::size_t) {
    if (InTransfer) RestartTimeout();
  };
  http.OnDocBegin = [this](net::THttpTransport&) { HttpDocBegin(); };
  http.OnDocData = [this](net::THttpTransport&, const char* buffer, std::size_t len) { HttpDocData(buffer, len); };
  http.OnDocEnd = [this](net::THttpTransport&) { HttpDocEnd(); };
  http.OnRequestDone = [this](net::THttpTransport&, net::THttpRequestKind, std::uint16_t error) {
    HttpRequestDone(error);
  };
}

THttpClient::~THttpClient() {
  TimeoutTimer->SetEnabled(false);
  Destroying = true;
  Http_->AbortRequest();
  CloseTempFile();
  Http_.reset();
}

void THttpClient::SetProxy(const base::TProxyServer& proxy) { Http_->SetProxyServer(proxy); }

void THttpClient::SetDuplicatePolicy(std::uint8_t policy) {
  DuplicatePolicy = policy <= 2 ? static_cast<TDuplicatePolicy>(policy) : TDuplicatePolicy::RenameNewFile;
}

void THttpClient::SetTlsInsecure(bool insecure) { Http_->TlsInsecure = insecure; }

void THttpClient::SetServerCredentials(const std::string& user, const std::string& password) {
  Http_->Username = user;
  Http_->Password = password;
}

bool THttpClient::StartDownload(const base::TQueueEntry& entry) {
  State_ = TClientState::Assigned;
  Entry = entry;
  InTransfer = true;
  DocIsInterim = false;
  FinalDocStarted = false;
  Refused = false;
  PrepareFailed = false;
  ExpectedLength = -1;
  ReceivedBytes = 0;
  if (!PrepareTarget(entry)) {
    PrepareFailed = true;  // with its line, sent by PrepareTarget
    AbortDownload();
    return false;
  }
  Aborted = false;
  Http_->URL = Target.Address;
  Http_->RcvdStream = FileStream.get();
  TimeoutTimer->SetEnabled(true);
  try {
    Http_->StartGet();
  } catch (const std::exception&) {
    // The running time-out ends the transfer as failed.
    Reporter.NotifyError("Error: Get Async " + EntryWithoutUserInfo(entry));
    return false;
  }
  return true;
}

bool THttpClient::PrepareTarget(const base::TQueueEntry& entry) {
  Target = ComputeDownloadTarget(entry, OutputDir);
  if (DuplicatePolicy == TDuplicatePolicy::DontDownload && platform::FileExists(Target.TargetPath)) {
    Reporter.NotifyError("Warning: File exist, option set to not download the file if it already exists.");
    return false;
  }
  if (DuplicatePolicy == TDuplicatePolicy::RenameNewFile &&
      (platform::FileExists(Target.TargetPath) || platform::FileExists(ChangePathExtension(Target.TargetPath, ".$$$")))) {
    Target.TempPath = ChangePathExtension(UniqueFileName(Target.TargetPath), ".$$$");
  }
  if (DuplicatePolicy == TDuplicatePolicy::OverwriteExistingFile) {
    bool failed = platform::FileExists(Target.TargetPath) && ::unlink(Target.TargetPath.c_str()) != 0;
    // Another slot's ".$$$" of the same name is in use and stays.
    if (!failed && platform::FileExists(Target.TempPath) &&
        (HeldByAnotherTransfer(Target.TempPath) || ::unlink(Target.TempPath.c_str()) != 0))
      failed = true;
    if (failed) {
      Reporter.NotifyError("Error: OVERWRITE_FILE, initial delete failed. File in use or no longer exists");
      return false;
    }
  }
  return CreateTempFile();
}

bool THttpClient::CreateTempFile() {
  // Truncating another transfer's file would mix two bodies in one.
  if (HeldByAnotherTransfer(Target.TempPath)) {
    Reporter.NotifyError("Error: Unable to create output file: " + Target.TempPath);
    return false;
  }
  FileStream = std::make_unique<net::TFileStream>();
  if (FileStream->Create(Target.TempPath)) {
    HoldTempFile();
    return true;
  }
  const std::string folder = FolderOf(Target.TempPath);
  if (platform::FolderExists(folder)) {
    Reporter.NotifyError("Error: Unable to create output file: " + Target.TempPath);
    FileStream.reset();
    return false;
  }
  // One folder level: the site folder. A plain file of its name blocks it as
  // surely as a failed mkdir does.
  if (::mkdir(folder.c_str(), 0755) != 0 && !(errno == EEXIST && platform::FolderExists(folder))) {
    Reporter.NotifyError("Error: Create Dir. Failed for " + Target.TempPath);
    FileStream.reset();
    return false;
  }
  if (!FileStream->Create(Target.TempPath)) {
    Reporter.NotifyError("Error: Sub-Site folder could not be created: " + Target.TempPath);
    FileStream.reset();
    return false;
  }
  HoldTempFile();
  Reporter.NotifyFolderCreated();
  return true;
}

void THttpClient::HoldTempFile() {
  // A lock of its own on the file, so that the check above sees it from any
  // descriptor. Without locks (some network file systems) writing goes on.
  if (TempHoldFd >= 0) ::close(TempHoldFd);
  TempHoldFd = ::open(Target.TempPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (TempHoldFd >= 0 && ::flock(TempHoldFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(TempHoldFd);
    TempHoldFd = -1;
  }
}

void THttpClient::CloseTempFile() {
  Http_->RcvdStream = nullptr;
  FileStream.reset();
  if (TempHoldFd >= 0) ::close(TempHoldFd);
  TempHoldFd = -1;
}

void THttpClient::AbortDownload() {
  TimeoutTimer->SetEnabled(false);
  Aborted = true;
  const bool wasInTransfer = InTransfer;
  InTransfer = false;  // events the abort fires from within are not this transfer's end
  Http_->AbortRequest();
  CloseTempFile();
  // Failed in any case, also for an idle slot.
  Observer.OnSlotStatus(Slot_, TSlotStatus::Failed);
  State_ = TClientState::Idle;
  if (wasInTransfer && !Destroying) Reporter.ClientBecameIdle(*this);
}

bool THttpClient::IsInterimResponse() const {
  const int status = Http_->StatusCode();
  if (status >= 300 && status < 400 && Http_->FollowRelocation && !Http_->Location().empty()) return true;
  // A challenge the transport answers with a repetition, with the client's
  // credentials or with those the address carries.
  const bool serverCredentials =
      !Http_->Username.empty() || base::AddressWithoutUserInfo(Target.Address) != Target.Address;
  if (status == 401 && !Http_->WWWAuthInfos().empty() && serverCredentials) return true;
  if (status == 407 && !Http_->ProxyAuthInfos().empty() && !Http_->ProxyUsername.empty()) return true;
  return false;
}

void THttpClient::RestartTimeout() {
  TimeoutTimer->SetEnabled(false);
  TimeoutTimer->SetEnabled(true);
}

void THttpClient::HttpSessionConnected(std::uint16_t /*error*/) {
  if (!InTransfer) return;
  TimeoutTimer->SetEnabled(false);
  Observer.OnSlotStatus(Slot_, TSlotStatus::Connected);
  TimeoutTimer->SetEnabled(true);
}

void THttpClient::HttpHeaderBegin() {
  if (!InTransfer) return;
  // The time-out also covers a server that sends a header and then nothing.
  RestartTimeout();
}

void THttpClient::HttpDocBegin() {
  if (!InTransfer) return;
  RestartTimeout();
  DocIsInterim = IsInterimResponse();
  if (DocIsInterim) return;
  if (!RefusalLine().empty()) {
    // Not a byte of an error page or a web page reaches the file.
    Refused = true;
    Http_->RcvdStream = nullptr;
    return;
  }
  FinalDocStarted = true;
  State_ = TClientState::Transferring;
  StartTick = static_cast<std::int64_t>(platform::TickCountMs());
  ReceivedBytes = 0;
  ExpectedLength = Http_->ContentLength();
  StartPosition = FileStream ? FileStream->Position() : 0;
  Observer.OnSlotStatus(Slot_, TSlotStatus::Transferring);
}

void THttpClient::HttpDocData(const char* /*buffer*/, std::size_t len) {
  // The time-out restarted for these bytes as they were received.
  if (!InTransfer || DocIsInterim || Refused) return;
  ReceivedBytes += static_cast<std::int64_t>(len);
  // The transport has written the fragment to the file; a short write (disk
  // full, file too large) would leave a hole that nobody sees.
  if (FileStream && FileStream->Position() - StartPosition != ReceivedBytes) {
    Reporter.NotifyError("Error: Unable to write output file: " + Target.TempPath);
    AbortDownload();
    return;
  }
  const std::int64_t elapsed = static_cast<std::int64_t>(platform::TickCountMs()) - StartTick;
  if (elapsed != 0) {
    const double speed = TransferSpeed(ReceivedBytes, elapsed);
    Observer.OnSlotTimeLeft(Slot_, TimeLeftText(ExpectedLength, ReceivedBytes, speed));
    Observer.OnSlotSpeed(Slot_, SpeedText(speed));
  }
  Observer.OnSlotProgress(Slot_, ProgressText(ExpectedLength, ReceivedBytes));
}

void THttpClient::HttpDocEnd() {
  if (Destroying || !InTransfer) return;
  // A relocation's or challenge's document ends here; the next one follows.
  // The final document's end is judged once the request is done.
  if (DocIsInterim) DocIsInterim = false;
}

void THttpClient::HttpRequestDone(std::uint16_t error) {
  if (Destroying || !InTransfer) return;
  const std::string address = base::AddressWithoutUserInfo(Target.Address);
  // An error page or a web page: one line whatever became of its body, and
  // no file.
  if (Refused || error == 0) {
    const std::string refusal = RefusalLine();
    if (!refusal.empty()) {
      Refused = true;
      Reporter.NotifyError(refusal);
      EndTransfer(false, true);
      return;
    }
  }
  if (error != 0) {
    // Once the body has begun, the reason phrase is the server's ("OK").
    if (error == net::kHttpErrBodyIncomplete || (FinalDocStarted && error != net::kHttpErrAborted))
      Reporter.NotifyError(TransferErrorLine("Incomplete download", address));
    else if (error != net::kHttpErrAborted)
      Reporter.NotifyError(TransferErrorLine(Http_->ReasonPhrase(), address));
    EndTransfer(false);
    return;
  }
  const int status = Http_->StatusCode();
  if (status >= 300 && status < 400 && !FinalDocStarted && !Http_->Location().empty()) {
    Reporter.NotifyError(TransferErrorLine("Too many relocations", address));
    EndTransfer(false);
    return;
  }
  if (ExpectedLength >= 0 && ReceivedBytes < ExpectedLength) {
    Reporter.NotifyError(TransferErrorLine("Incomplete download", address));
    EndTransfer(false);
    return;
  }
  EndTransfer(true);
}

std::string THttpClient::RefusalLine() const {
  const int status = Http_->StatusCode();
  const std::string address = base::AddressWithoutUserInfo(Target.Address);
  if (status >= 400) return TransferErrorLine("HTTP " + std::to_string(status) + " " + Http_->ReasonPhrase(), address);
  // A direct address is asked for as whatever it is, a page included.
  if (status >= 200 && status < 300 && Entry.Origin != base::TEntryOrigin::Direct && IsWebPageType(Http_->ContentType()))
    return "Error: " + address + " is a web page, not a media file";
  return {};
}

void THttpClient::EndTransfer(bool ok, bool discard) {
  TimeoutTimer->SetEnabled(false);
  InTransfer = false;
  Http_->RcvdStream = nullptr;
  FileStream.reset();  // closes the file; the hold goes once it has its name
  if (discard) {
    // Removed while still held, and only when nothing was written to it:
    // a file with data in it may be resumed and is never thrown away.
    struct stat st {};
    if (::lstat(Target.TempPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      ::unlink(Target.TempPath.c_str());
  }
  if (ok) {
    std::string finalPath = FinishedPath(Target, Http_->ContentType());
    // A name that gained its extension from the Content-Type was not
    // checked for duplicates before the transfer.
    if (PathExtension(Target.TargetPath).empty() && DuplicatePolicy != TDuplicatePolicy::OverwriteExistingFile &&
        platform::FileExists(finalPath))
      finalPath = UniqueFileName(finalPath);
    if (std::rename(Target.TempPath.c_str(), finalPath.c_str()) != 0) {
      Reporter.NotifyError("Error: Unable to rename " + Target.TempPath + " to " + finalPath);
      ok = false;
    } else {
      FinishedFile = std::move(finalPath);
    }
  }
  CloseTempFile();
  Observer.OnSlotStatus(Slot_, ok ? TSlotStatus::Finished : TSlotStatus::Failed);
  State_ = TClientState::Idle;
  Reporter.ClientBecameIdle(*this);
}

void THttpClient::TimeoutTimerTick() {
  // The log says why the transfer is aborted, with the time-out in force.
  if (InTransfer)
    Reporter.NotifyError(TransferErrorLine("Timed out, no data for " + SecondsText(TimeoutTimer->Interval()) + " s",
                                           base::AddressWithoutUserInfo(Target.Address)));
  AbortDownload();
}

}  // namespace download
