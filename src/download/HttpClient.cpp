#include "download/HttpClient.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/TextRoutines.h"
#include "net/BrowserHeaders.h"
#include "net/TransportConfiguration.h"
#include "download/ResumeRules.h"
#include "download/StreamJournal.h"
#include "download/TransferTexts.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/FileSystem.h"
#include "settings/OptionRules.h"
#include "stream/StreamKind.h"

#include <algorithm>
#include <cmath>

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

// The extended attribute that keeps a ".$$$" file's validators with it.
constexpr const char* kValidatorsAttribute = "user.velmora.resume";

// An entry as a log line shows it ("name,address"): without credentials.
std::string EntryWithoutUserInfo(const base::TQueueEntry& entry) {
  return entry.Name + "," + base::AddressWithoutUserInfo(entry.Address);
}

}  // namespace

THttpClient::THttpClient(platform::EventLoop& loop, int slot, std::string outputDir, TDownloadObserver& observer,
                         TDownloadReporter& reporter, std::uint8_t duplicatePolicy, bool /*bandwidthThrottling*/,
                         int /*bandwidth*/, TClientTimeouts timeouts)
    : Loop(loop),
      RetryWaits(timeouts.RetryWaits),
      DuplicatePolicy(duplicatePolicy <= 2 ? static_cast<TDuplicatePolicy>(duplicatePolicy)
                                           : TDuplicatePolicy::RenameNewFile),
      Observer(observer),
      Reporter(reporter),
      OutputDir(std::move(outputDir)),
      Slot_(slot) {
  TimeoutTimer = std::make_unique<platform::Timer>(loop, timeouts.StallMs, [this] { TimeoutTimerTick(); });
  RetryTimer = std::make_unique<platform::Timer>(loop, RetryWaits.BaseMs, [this] {
    RetryTimer->SetEnabled(false);
    if (InTransfer) BeginAttempt();
  });
  Http_ = std::make_unique<net::THttpTransport>(loop);
  net::THttpTransport& http = *Http_;
  net::SetDownloadDefaults(http);
  // Once the file is fetched in parts, the slot's transport is the first
  // part's connection.
  http.OnSessionConnected = [this](net::THttpTransport&, std::uint16_t error) {
    if (Split) {
      // A resumed file in parts is connected once its first part is.
      if (InTransfer && Conns[0]->Requesting && !FinalDocStarted) Observer.OnSlotStatus(Slot_, TSlotStatus::Connected);
      RestartStall(*Conns[0]);
      return;
    }
    HttpSessionConnected(error);
  };
  http.OnHeaderBegin = [this](net::THttpTransport&) {
    if (!Split) HttpHeaderBegin();
  };
  // Every byte received is progress, a header that arrives slowly included.
  http.OnDataReceived = [this](net::THttpTransport&, std::size_t) {
    if (Split) {
      RestartStall(*Conns[0]);
      return;
    }
    if (InAttempt) RestartTimeout();
  };
  http.OnDocBegin = [this](net::THttpTransport&) {
    if (Split)
      PartDocBegin(*Conns[0]);
    else
      HttpDocBegin();
  };
  http.OnDocData = [this](net::THttpTransport&, const char* buffer, std::size_t len) {
    if (Split)
      PartDocData(*Conns[0], buffer, len);
    else
      HttpDocData(buffer, len);
  };
  http.OnDocEnd = [this](net::THttpTransport&) {
    if (Split)
      Conns[0]->Interim = false;
    else
      HttpDocEnd();
  };
  http.OnRequestDone = [this](net::THttpTransport&, net::THttpRequestKind, std::uint16_t error) {
    if (Split)
      PartRequestDone(*Conns[0], error);
    else
      HttpRequestDone(error);
  };
  // Every request of a resumed attempt asks for the rest, a relocated one
  // and a repetition with credentials included.
  http.OnBeforeHeaderSend = [this](net::THttpTransport&, const std::string& method, std::vector<std::string>& lines) {
    if (Split)
      PartRangeFields(*Conns[0], method, lines);
    else
      AddRangeFields(method, lines);
  };
}

THttpClient::~THttpClient() {
  TimeoutTimer->SetEnabled(false);
  RetryTimer->SetEnabled(false);
  Destroying = true;
  InAttempt = false;
  StopParts();
  Http_->AbortRequest();
  CloseTempFile();
  Conns.clear();
  Retired.clear();
  // The engine reads the slot's transport: it goes first.
  Join.reset();
  Hls.reset();
  RetiredStream.clear();
  Http_.reset();
}

void THttpClient::SetProxy(const base::TProxyServer& proxy) { Http_->SetProxyServer(proxy); }

void THttpClient::SetDuplicatePolicy(std::uint8_t policy) {
  DuplicatePolicy = policy <= 2 ? static_cast<TDuplicatePolicy>(policy) : TDuplicatePolicy::RenameNewFile;
}

void THttpClient::SetTlsInsecure(bool insecure) { Http_->TlsInsecure = insecure; }

void THttpClient::SetSpeedLimiter(std::shared_ptr<net::TSpeedLimiter> limiter) {
  Http_->SpeedLimiter = std::move(limiter);
}

void THttpClient::SetServerCredentials(const std::string& user, const std::string& password) {
  Http_->Username = user;
  Http_->Password = password;
}

void THttpClient::SetConnectionsPerFile(int connections) {
  NextConnections = std::clamp(connections, 1, settings::kMaxConnectionsPerFile);
}

void THttpClient::SetStreamOptions(int maxHeight, int connections) {
  StreamMaxHeight = settings::ClampStreamMaxHeight(maxHeight);
  StreamConnections = settings::ClampStreamConnections(connections);
}

bool THttpClient::StartDownload(const base::TQueueEntry& entry) {
  // The last transfer's connections go once no event of theirs is running.
  RetireStream();
  Streaming = false;
  StreamPending = false;
  Split = false;
  NoSplit = false;
  Parts.clear();
  StopParts();
  if (!Conns.empty()) {
    for (auto& c : Conns) Retired.push_back(std::move(c));
    Conns.clear();
    Loop.PostGuardedTask(Alive, [this] { Retired.clear(); });
  }
  Connections = NextConnections;
  SplitThreshold = NextSplitThreshold;
  State_ = TClientState::Assigned;
  Entry = entry;
  InTransfer = true;
  Attempt = 0;
  Refused = false;
  PrepareFailed = false;
  SkippedExisting = false;
  LastFailure = TFailureKind::Stopped;
  ExpectedLength = -1;
  ReceivedBytes = 0;
  AnswerNaming.reset();
  Target = ComputeDownloadTarget(entry, OutputDir);
  // A stream by its address, or one recorded as begun (a playlist that was
  // found behind an address without ".m3u8"): its tracks have a journal.
  if (stream::StreamKindOfAddress(entry.Address) == stream::TStreamKind::Hls ||
      (!entry.Resume.TempPath.empty() && platform::FileExists(StreamJournalPath(entry.Resume.TempPath))))
    return StartStream();
  if (ResumeUnrecorded && entry.Resume.Empty() && platform::FileExists(Target.TargetPath) &&
      !platform::FileExists(Target.TempPath)) {
    // Continuing an earlier run: what it finished is not fetched again.
    FinishedFile = Target.TargetPath;
    EndTransfer(true, false, TFailureKind::Stopped, true);
    return true;
  }
  if (!PrepareTarget(entry)) {
    PrepareFailed = true;  // with its line, sent by PrepareTarget
    // A file that could not be made is worth another try once the folder or
    // disk is back; the "don't download" policy's refusal is not.
    AbortWith(SkippedExisting ? TFailureKind::Permanent : TFailureKind::Local);
    return false;
  }
  Aborted = false;
  BeginAttempt();
  return InTransfer;
}

bool THttpClient::IsOwnTempPath(const std::string& path) const {
  return path.size() > kTempSuffix.size() && std::string_view(path).ends_with(kTempSuffix) &&
         FolderOf(path) == FolderOf(Target.TargetPath) && path.find("/../") == std::string::npos &&
         path.find('\0') == std::string::npos;
}

bool THttpClient::PrepareTarget(const base::TQueueEntry& entry) {
  // Target was computed by StartDownload.
  // The ".$$$" file recorded with the entry is its own: continued, and never
  // a reason to rename.
  const std::string& recorded = entry.Resume.TempPath;
  bool own = !recorded.empty() && IsOwnTempPath(recorded) && platform::FileExists(recorded);
  if (own) Target.TempPath = recorded;
  if (!own) {
    Entry.Resume = {};
    // The policy looks at finished files only.
    const bool finishedExists = platform::FileExists(Target.TargetPath);
    if (DuplicatePolicy == TDuplicatePolicy::DontDownload && finishedExists) {
      SkippedExisting = true;
      Reporter.NotifyError("Warning: File exist, option set to not download the file if it already exists.");
      return false;
    }
    if (DuplicatePolicy == TDuplicatePolicy::RenameNewFile && finishedExists) Target.TempPath = FreshTempPath();
  }
  if (HeldByAnotherTransfer(Target.TempPath)) {
    // The same file in two slots at once (an address queued twice): the
    // second writes a file of its own.
    if (own) {
      Reporter.NotifyError("Error: Unable to create output file: " + Target.TempPath);
      return false;
    }
    Target.TempPath = FreshTempPath();
  }
  // A ".$$$" of this name that no record claims is an earlier run's, of the
  // same address: continued where that is asked for, else started again
  // once an answer is there to replace it (a refused one leaves it).
  ContinueBytes = own || (ResumeUnrecorded && platform::FileExists(Target.TempPath));
  if (!OpenTempFile()) return false;
  if (!ContinueBytes) Entry.Resume = {};
  Entry.Resume.TempPath = Target.TempPath;
  if (ContinueBytes && Entry.Resume.Parts.empty()) {
    // What the file keeps with it: its validators when there is no record
    // of its own, and whether it is in parts (a record made before the file
    // was split does not say so).
    std::vector<char> value(64 * 1024);
    const ssize_t n = ::lgetxattr(Target.TempPath.c_str(), kValidatorsAttribute, value.data(), value.size());
    base::TResumeState kept{Target.TempPath};
    // No attribute, or a file system without them (where no file is ever
    // split), says nothing; any other failure to read it leaves the file's
    // holes unknown.
    const bool none = n == 0 || (n < 0 && (errno == ENODATA || errno == ENOTSUP));
    const bool readable =
        none || (n > 0 && ReadValidatorsText(std::string_view(value.data(), static_cast<std::size_t>(n)), kept));
    if (!readable) {
      // In parts that cannot be read: no run of bytes from its start.
      ContinueBytes = false;
    } else if (n > 0 && IfRangeValue(Entry.Resume).empty()) {
      if (!IfRangeValue(kept).empty()) Entry.Resume = kept;
    } else if (!kept.Parts.empty()) {
      if (kept.EntityTag == Entry.Resume.EntityTag && kept.LastModified == Entry.Resume.LastModified &&
          kept.TotalLength == Entry.Resume.TotalLength)
        Entry.Resume.Parts = kept.Parts;
      else
        ContinueBytes = false;
    }
  }
  return true;
}

std::string THttpClient::FreshTempPath() const {
  for (;;) {
    std::string path = UniqueFileName(Target.TargetPath) + std::string(kTempSuffix);
    if (!platform::FileExists(path)) return path;
  }
}

bool THttpClient::OpenTempFile() {
  FileStream = std::make_unique<net::TFileStream>();
  if (FileStream->OpenOrCreateRefusingLinks(Target.TempPath)) {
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
  if (!FileStream->CreateRefusingLinks(Target.TempPath)) {
    Reporter.NotifyError("Error: Sub-Site folder could not be created: " + Target.TempPath);
    FileStream.reset();
    return false;
  }
  HoldTempFile();
  Reporter.NotifyFolderCreated();
  return true;
}

void THttpClient::HoldTempFile() {
  // A lock on the file, which the check above sees from any descriptor; it
  // goes with the file's descriptor. Without locks (some network file
  // systems) writing goes on.
  FileStream->TryLockExclusive();
}

void THttpClient::CloseTempFile() {
  Http_->RcvdStream = nullptr;
  FileStream.reset();
}

void THttpClient::BeginAttempt() {
  if (!Entry.Resume.Parts.empty()) {
    if (ContinueBytes && !NoSplit && ResumeParts()) return;
    // Parts that cannot be trusted: the file starts from zero.
    if (FileStream) FileStream->SetSize(0);
    Entry.Resume = base::TResumeState{Target.TempPath};
  }
  DocIsInterim = false;
  FinalDocStarted = false;
  Refused = false;
  RestartPending = false;
  LengthUnchecked = false;
  ExpectedLength = -1;
  ReceivedBytes = 0;
  RangeFrom = -1;
  IfRange.clear();
  Tail.clear();
  TailCompared = 0;
  ResumeFrom = FileStream && ContinueBytes ? std::max<std::int64_t>(FileStream->Size(), 0) : 0;
  if (ResumeFrom > 0) {
    IfRange = IfRangeValue(Entry.Resume);
    if (!IfRange.empty()) {
      RangeFrom = ResumeFrom;
    } else {
      // Nothing to ask with: the end of what is there is fetched again and
      // must match before anything is appended.
      RangeFrom = std::max<std::int64_t>(0, ResumeFrom - kResumeCheckBytes);
      Tail.resize(static_cast<std::size_t>(ResumeFrom - RangeFrom));
      FileStream->Seek(RangeFrom);
      if (FileStream->Read(Tail.data(), Tail.size()) != Tail.size()) {
        // Unreadable now: the part stays as it is for a later try.
        Reporter.NotifyError("Error: Unable to read " + Target.TempPath);
        Tail.clear();
        FailAttempt(TFailureKind::Local, "");
        return;
      }
    }
  }
  if (FileStream) FileStream->Seek(ResumeFrom);
  Http_->URL = Target.Address;
  Http_->RcvdStream = nullptr;  // set once the final answer is known
  InAttempt = true;
  TimeoutTimer->SetEnabled(true);
  try {
    Http_->StartGet();
  } catch (const std::exception&) {
    // The running time-out ends the transfer as failed.
    Reporter.NotifyError("Error: Get Async " + EntryWithoutUserInfo(Entry));
  }
}

void THttpClient::AddRangeFields(const std::string& method, std::vector<std::string>& lines) const {
  if (!InAttempt || RangeFrom < 0 || method == "CONNECT") return;
  lines.push_back("Range: bytes=" + std::to_string(RangeFrom) + "-");
  if (!IfRange.empty()) lines.push_back("If-Range: " + IfRange);
}

void THttpClient::AbortDownload() { AbortWith(TFailureKind::Stopped); }

void THttpClient::AbortWith(TFailureKind failure) {
  TimeoutTimer->SetEnabled(false);
  RetryTimer->SetEnabled(false);
  Aborted = true;
  const bool wasInTransfer = InTransfer;
  InTransfer = false;  // events the abort fires from within are not this transfer's end
  InAttempt = false;
  LastFailure = failure;
  if (Streaming) {
    // The engine keeps its files and journals; a join under way ends and
    // leaves the finished tracks for the next start.
    if (Hls) Hls->Stop();
    RetireStream();
  }
  if (Split && wasInTransfer) {
    // Every part stops where it is, as recorded.
    StopParts();
    RecordParts(true);
  }
  Http_->AbortRequest();
  CloseTempFile();
  // Failed in any case, also for an idle slot.
  Observer.OnSlotStatus(Slot_, TSlotStatus::Failed);
  State_ = TClientState::Idle;
  if (wasInTransfer && !Destroying) Reporter.ClientBecameIdle(*this);
}

bool THttpClient::IsInterimResponse() const { return IsInterimResponse(*Http_); }

bool THttpClient::IsInterimResponse(const net::THttpTransport& http) const {
  const int status = http.StatusCode();
  if (status >= 300 && status < 400 && http.FollowRelocation && !http.Location().empty()) return true;
  // A challenge the transport answers with a repetition, with the client's
  // credentials or with those the address carries.
  const bool serverCredentials =
      !http.Username.empty() || base::AddressWithoutUserInfo(Target.Address) != Target.Address;
  if (status == 401 && !http.WWWAuthInfos().empty() && serverCredentials) return true;
  if (status == 407 && !http.ProxyAuthInfos().empty() && !http.ProxyUsername.empty()) return true;
  return false;
}

void THttpClient::RestartTimeout() {
  TimeoutTimer->SetEnabled(false);
  TimeoutTimer->SetEnabled(true);
}

void THttpClient::HttpSessionConnected(std::uint16_t /*error*/) {
  if (!InAttempt) return;
  TimeoutTimer->SetEnabled(false);
  Observer.OnSlotStatus(Slot_, TSlotStatus::Connected);
  TimeoutTimer->SetEnabled(true);
}

void THttpClient::HttpHeaderBegin() {
  if (!InAttempt) return;
  // The time-out also covers a server that sends a header and then nothing.
  RestartTimeout();
}

void THttpClient::HttpDocBegin() {
  if (!InAttempt) return;
  RestartTimeout();
  DocIsInterim = IsInterimResponse();
  if (DocIsInterim) return;
  const int status = Http_->StatusCode();
  if (status == 416 && ResumeFrom > 0) return;  // judged when the request is done
  if (status >= 200 && status < 300 &&
      stream::StreamKindOfContentType(Http_->ContentType()) == stream::TStreamKind::Hls) {
    // A playlist, not a file: the stream engine reads it again.
    StreamPending = true;
    Http_->RcvdStream = nullptr;
    Http_->AbortRequest();
    return;
  }
  if (!RefusalLine().empty()) {
    // Not a byte of an error page or a web page reaches the file.
    Refused = true;
    Http_->RcvdStream = nullptr;
    return;
  }
  const std::vector<std::string>& lines = Http_->RcvdHeader();
  ExpectedLength = Http_->ContentLength();
  if (RangeFrom >= 0 && status == 206) {
    const auto range = ParseContentRange(HeaderValue(lines, "Content-Range"));
    // Not the part asked for, or the part of a file of another length than
    // the one begun (or than what is on disk): nothing of it can be placed.
    const bool otherFile = range && range->Total >= 0 &&
                           (range->Total < ResumeFrom ||
                            (Entry.Resume.TotalLength >= 0 && range->Total != Entry.Resume.TotalLength));
    if (!range || range->First != RangeFrom || otherFile) {
      RestartFromZero();
      return;
    }
    if (range->Total >= 0) ExpectedLength = range->Total;
    else if (ExpectedLength >= 0) ExpectedLength += RangeFrom;
    if (range->Total >= 0) Entry.Resume.TotalLength = range->Total;
  } else {
    // The whole file (ranges ignored, or it changed since): from its start.
    if (FileStream && FileStream->Size() > 0) {
      FileStream->SetSize(0);
      FileStream->Seek(0);
    }
    ResumeFrom = 0;
    Tail.clear();
    RecordValidators(Entry.Resume, status, lines, ExpectedLength);
    // Kept with the file too, where the file system allows it; without it a
    // later run compares the tail instead.
    const std::string kept = ValidatorsText(Entry.Resume);
    if (::lsetxattr(Target.TempPath.c_str(), kValidatorsAttribute, kept.data(), kept.size(), 0) != 0)
      ::lremovexattr(Target.TempPath.c_str(), kValidatorsAttribute);  // never an older file's
  }
  LengthUnchecked = ExpectedLength < 0 && base::LowerCase(Http_->TransferEncoding()).find("chunked") == std::string::npos;
  FinalDocStarted = true;
  // The answer whose body the file holds names it.
  AnswerNaming = {Http_->ContentType(), HeaderValue(lines, "Content-Disposition")};
  ContinueBytes = true;  // what this answer writes is the entry's own from now on
  // The bytes go straight to the file unless the tail is checked first.
  Http_->RcvdStream = Tail.empty() ? FileStream.get() : nullptr;
  State_ = TClientState::Transferring;
  StartTick = static_cast<std::int64_t>(platform::TickCountMs());
  ReceivedBytes = 0;
  StartPosition = FileStream ? FileStream->Position() : 0;
  // Split before the status goes out: the status has the entry recorded,
  // and a record without the parts would take the file's holes for bytes.
  if (SplitAllowed()) SplitAt(ResumeFrom);
  Observer.OnSlotStatus(Slot_, TSlotStatus::Transferring);
}

bool THttpClient::CheckTail(const char*& buffer, std::size_t& len) {
  const std::size_t n = std::min(len, Tail.size() - TailCompared);
  if (std::memcmp(buffer, Tail.data() + TailCompared, n) != 0) return false;
  TailCompared += n;
  buffer += n;
  len -= n;
  if (TailCompared == Tail.size()) {
    // What is on disk is this file's beginning: the rest is appended, the
    // next fragments by the transport itself.
    Tail.clear();
    FileStream->Seek(ResumeFrom);
    StartPosition = ResumeFrom;
    Http_->RcvdStream = FileStream.get();
  }
  return true;
}

void THttpClient::HttpDocData(const char* buffer, std::size_t len) {
  // The time-out restarted for these bytes as they were received.
  if (!InAttempt || DocIsInterim || Refused || !FinalDocStarted) return;
  if (!Tail.empty()) {
    if (!CheckTail(buffer, len)) {
      RestartFromZero();
      return;
    }
    if (!Tail.empty()) return;  // still comparing
    // The rest of this fragment came before the file took the bytes; a
    // short write shows in the check below.
    if (len > 0) FileStream->Write(buffer, len);
  }
  if (ReceivedBytes == 0 && ResumeFrom == 0 && stream::BodyLooksLikeHls(std::string_view(buffer, len))) {
    // A playlist under a type that does not say so: what reached the file
    // is no part of the stream.
    if (FileStream) FileStream->SetSize(0);
    StreamPending = true;
    Http_->RcvdStream = nullptr;
    Http_->AbortRequest();
    return;
  }
  ReceivedBytes += static_cast<std::int64_t>(len);
  // The fragment is in the file; a short write (disk full, file too large)
  // would leave a hole that nobody sees.
  if (FileStream && FileStream->Position() - StartPosition != ReceivedBytes) {
    Reporter.NotifyError("Error: Unable to write output file: " + Target.TempPath);
    InAttempt = false;
    Http_->AbortRequest();
    FailAttempt(TFailureKind::Local, "");
    return;
  }
  const std::int64_t elapsed = static_cast<std::int64_t>(platform::TickCountMs()) - StartTick;
  const std::int64_t onDisk = ResumeFrom + ReceivedBytes;
  if (elapsed != 0) {
    const double speed = TransferSpeed(ReceivedBytes, elapsed);
    Observer.OnSlotTimeLeft(Slot_, TimeLeftText(ExpectedLength, onDisk, speed));
    Observer.OnSlotSpeed(Slot_, SpeedText(speed));
  }
  Observer.OnSlotProgress(Slot_, ProgressText(ExpectedLength, onDisk));
}

void THttpClient::HttpDocEnd() {
  if (Destroying || !InAttempt) return;
  // A relocation's or challenge's document ends here; the next one follows.
  // The final document's end is judged once the request is done.
  if (DocIsInterim) DocIsInterim = false;
}

void THttpClient::RestartFromZero() {
  RestartPending = true;
  Http_->RcvdStream = nullptr;
  Http_->AbortRequest();  // its done report starts the file again
}

void THttpClient::StartOverFromZero() {
  InAttempt = false;
  if (FileStream) {
    FileStream->SetSize(0);
    FileStream->Seek(0);
  }
  Entry.Resume = base::TResumeState{Target.TempPath, {}, {}, -1};
  BeginAttempt();
}

void THttpClient::HttpRequestDone(std::uint16_t error) {
  if (Destroying || !InTransfer || !InAttempt) return;
  const std::string address = base::AddressWithoutUserInfo(Target.Address);
  if (RestartPending) {
    StartOverFromZero();
    return;
  }
  if (StreamPending) {
    // Handed over once the transport's report has returned.
    InAttempt = false;
    TimeoutTimer->SetEnabled(false);
    Loop.PostGuardedTask(Alive, [this] {
      if (!InTransfer || !StreamPending) return;
      StreamPending = false;
      CloseTempFile();
      // The playlist's own ".$$$" was opened empty for it; one with data
      // (an earlier file's, resumed) stays.
      struct stat st {};
      if (::lstat(Target.TempPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(Target.TempPath.c_str());
      Entry.Resume = {};
      StartStream();
    });
    return;
  }
  const int status = Http_->StatusCode();
  if (error == 0 && status == 416 && ResumeFrom > 0) {
    // Nothing left to send: whole when the server's length is what is on
    // disk, else the file is not the one begun.
    const auto range = ParseContentRange(HeaderValue(Http_->RcvdHeader(), "Content-Range"));
    if (range && range->First < 0 && range->Total == ResumeFrom) {
      InAttempt = false;
      EndTransfer(true);
      return;
    }
    StartOverFromZero();
    return;
  }
  InAttempt = false;
  // An error page or a web page: one line whatever became of its body, and
  // no file.
  if (Refused || error == 0) {
    const std::string refusal = RefusalLine();
    if (!refusal.empty()) {
      Refused = true;
      if (status >= 400)
        FailAttempt(ClassifyFailure(0, status), "HTTP " + std::to_string(status) + " " + Http_->ReasonPhrase(), true);
      else
        FailAttempt(TFailureKind::Permanent, refusal, true);
      return;
    }
  }
  if (error != 0) {
    // Once the body has begun, the reason phrase is the server's ("OK").
    if (error == net::kHttpErrBodyIncomplete || (FinalDocStarted && error != net::kHttpErrAborted))
      FailAttempt(TFailureKind::Passing, "Incomplete download");
    else if (error != net::kHttpErrAborted)
      FailAttempt(ClassifyFailure(error, 0), Http_->ReasonPhrase());
    else
      FailAttempt(TFailureKind::Stopped, "");
    return;
  }
  if (status >= 300 && status < 400 && !FinalDocStarted && !Http_->Location().empty()) {
    FailAttempt(TFailureKind::Permanent, "Too many relocations");
    return;
  }
  if (FinalDocStarted && (!Tail.empty() || (ExpectedLength >= 0 && ResumeFrom + ReceivedBytes > ExpectedLength))) {
    // The answer ended before what is on disk was confirmed, or the file
    // would be longer than the server says it is: not the file begun.
    StartOverFromZero();
    return;
  }
  if (ExpectedLength >= 0 && ResumeFrom + ReceivedBytes < ExpectedLength) {
    FailAttempt(TFailureKind::Passing, "Incomplete download");
    return;
  }
  if (!FinalDocStarted && FileStream && FileStream->Size() > 0) {
    // A final answer without a body (204, or an empty 200) is an empty
    // document: what an earlier answer left is not it.
    FileStream->SetSize(0);
    RecordValidators(Entry.Resume, status, Http_->RcvdHeader(), 0);
    AnswerNaming = {Http_->ContentType(), HeaderValue(Http_->RcvdHeader(), "Content-Disposition")};
  }
  if (LengthUnchecked)
    Reporter.NotifyError("Warning: No length given, completeness could not be checked - " + address);
  EndTransfer(true);
}

void THttpClient::FailAttempt(TFailureKind kind, const std::string& reason, bool discard) {
  InAttempt = false;
  TimeoutTimer->SetEnabled(false);
  const std::string address = base::AddressWithoutUserInfo(Target.Address);
  // A refusal's whole line ("... is a web page, not a media file") is given
  // as it is.
  const bool wholeLine = reason.rfind("Error: ", 0) == 0;
  if (kind == TFailureKind::Passing && Attempt < Retries) {
    ++Attempt;
    Reporter.NotifyError(TransferErrorLine(
        reason + ", retrying (" + std::to_string(Attempt) + " of " + std::to_string(Retries) + ")", address));
    std::optional<std::int64_t> retryAfter;
    const int status = Http_->StatusCode();
    if (status == 429 || status == 503 || status == 408)
      retryAfter = ParseRetryAfter(HeaderValue(Http_->RcvdHeader(), "Retry-After"), std::time(nullptr));
    Http_->RcvdStream = nullptr;
    Observer.OnSlotProgress(Slot_, "Retry " + std::to_string(Attempt) + " of " + std::to_string(Retries));
    RetryTimer->SetInterval(RetryWaitMs(Attempt, retryAfter, RetryWaits));
    RetryTimer->SetEnabled(true);
    return;
  }
  if (wholeLine)
    Reporter.NotifyError(reason);
  else if (!reason.empty())
    Reporter.NotifyError(TransferErrorLine(
        kind == TFailureKind::Passing && Retries > 0 ? reason + ", retries spent (" + std::to_string(Retries) + ")"
                                                     : reason,
        address));
  EndTransfer(false, discard, kind);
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

void THttpClient::EndTransfer(bool ok, bool discard, TFailureKind failure, bool alreadyThere) {
  TimeoutTimer->SetEnabled(false);
  RetryTimer->SetEnabled(false);
  if (Split) {
    StopParts();
    RecordParts(true);
  }
  InTransfer = false;
  InAttempt = false;
  Http_->RcvdStream = nullptr;
  FileStream.reset();  // closes the file; the hold goes once it has its name
  if (discard) {
    // Removed while still held, and only when nothing was written to it:
    // a file with data in it may be resumed and is never thrown away.
    struct stat st {};
    if (::lstat(Target.TempPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
      ::unlink(Target.TempPath.c_str());
  }
  if (ok && !alreadyThere) {
    // The target's name, whatever the ".$$$" file was called.
    TDownloadTarget named = Target;
    named.TempPath = Target.TargetPath + std::string(kTempSuffix);
    // Named by the answer whose body the file holds; a file finished by a
    // 416 (whole already) by its address alone, since an error answer's
    // type says nothing about the file.
    const auto [type, disposition] = AnswerNaming ? *AnswerNaming : std::pair<std::string, std::string>{};
    std::string finalPath = FinishedPath(named, type, disposition);
    // Overwriting replaces the old file in the one rename below, so that a
    // failed transfer never costs it. Otherwise a file that took the name
    // meanwhile (another slot's, or one named by its Content-Type) stays.
    if (DuplicatePolicy != TDuplicatePolicy::OverwriteExistingFile && platform::FileExists(finalPath))
      finalPath = UniqueFileName(finalPath);
    if (std::rename(Target.TempPath.c_str(), finalPath.c_str()) != 0) {
      Reporter.NotifyError("Error: Unable to rename " + Target.TempPath + " to " + finalPath);
      ok = false;
    } else {
      FinishedFile = std::move(finalPath);
    }
  }
  CloseTempFile();
  LastFailure = ok ? TFailureKind::Stopped : failure;
  Observer.OnSlotStatus(Slot_, ok ? TSlotStatus::Finished : TSlotStatus::Failed);
  State_ = TClientState::Idle;
  Reporter.ClientBecameIdle(*this);
}

void THttpClient::TimeoutTimerTick() {
  TimeoutTimer->SetEnabled(false);
  if (!InTransfer || !InAttempt) {
    AbortDownload();
    return;
  }
  // The log says why the attempt ended, with the time-out in force.
  const std::string reason = "Timed out, no data for " + SecondsText(TimeoutTimer->Interval()) + " s";
  InAttempt = false;
  Http_->AbortRequest();
  FailAttempt(TFailureKind::Passing, reason);
}

// Fetching in parts ---------------------------------------------------------

namespace {

// The least part a file is cut into when the split begins.
constexpr std::int64_t kLeastFirstPart = 64 * 1024;

bool HasBytesToken(const std::string& acceptRanges) {
  const std::string value = base::LowerCase(acceptRanges);
  std::size_t at = 0;
  while (at <= value.size()) {
    const std::size_t comma = value.find(',', at);
    if (base::Trim(value.substr(at, comma == std::string::npos ? std::string::npos : comma - at)) == "bytes")
      return true;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return false;
}

bool HasContentCoding(const std::string& coding) {
  const std::string value = base::LowerCase(base::Trim(coding));
  return !value.empty() && value != "identity";
}

}  // namespace

void THttpClient::RestartStall(TConnection& c) {
  if (!c.Requesting) return;
  c.StallTimer->SetEnabled(false);
  c.StallTimer->SetEnabled(true);
}

bool THttpClient::SplitAllowed() const {
  if (NoSplit || Connections < 2 || !Tail.empty() || !FileStream) return false;
  const std::int64_t total = Entry.Resume.TotalLength;
  if (total < 0 || total != ExpectedLength || total < SplitThreshold) return false;
  const int status = Http_->StatusCode();
  if (status == 206) {
    const auto range = ParseContentRange(HeaderValue(Http_->RcvdHeader(), "Content-Range"));
    if (!range || range->Total != total) return false;
  } else if (status != 200 || !HasBytesToken(Http_->AcceptRanges())) {
    return false;
  }
  // The parts' answers must be the same bytes, and be asked for as such.
  return !HasContentCoding(Http_->ContentEncoding()) && !IfRangeValue(Entry.Resume).empty();
}

void THttpClient::SplitAt(std::int64_t from) {
  const std::int64_t total = Entry.Resume.TotalLength;
  const std::int64_t count = std::min<std::int64_t>(Connections, (total - from) / kLeastFirstPart);
  if (count < 2) return;
  Parts.clear();
  for (const base::TResumePart& range : SplitRange(from, total, static_cast<int>(count))) Parts.push_back({range});
  // The file must say it is in parts before it is one: a later run without
  // the record would otherwise take its holes for bytes.
  if (!RecordParts(true)) {
    // The attribute is as it was: one connection, as without parts.
    Parts.clear();
    Entry.Resume.Parts.clear();
    return;
  }
  Split = true;
  InAttempt = false;  // the single request's rules no longer apply
  TimeoutTimer->SetEnabled(false);
  Http_->RcvdStream = nullptr;  // each part places its own bytes
  TConnection& first = AddConnection();
  first.Part = 0;
  Parts[0].Taken = true;
  first.RangeFrom = from;
  first.RangeTo = total - 1;
  first.Requesting = true;
  first.Answered = true;
  first.StallTimer->SetEnabled(true);
  for (std::size_t i = 1; i < Parts.size(); ++i) {
    TConnection& c = AddConnection();
    c.Part = static_cast<int>(i);
    Parts[i].Taken = true;
    StartPartRequest(c);
  }
}

bool THttpClient::ResumeParts() {
  const std::int64_t size = FileStream ? FileStream->Size() : -1;
  if (IfRangeValue(Entry.Resume).empty() || !PartsFit(Entry.Resume.Parts, Entry.Resume.TotalLength, size))
    return false;
  Split = true;
  FinalDocStarted = false;
  Refused = false;
  Parts.clear();
  for (const base::TResumePart& range : Entry.Resume.Parts) Parts.push_back({range});
  InAttempt = false;
  TimeoutTimer->SetEnabled(false);
  Http_->RcvdStream = nullptr;
  // As many connections as parts, up to the setting; connections beyond
  // the parts take halves of them.
  const int count = std::max(Connections, 1);
  for (int i = 0; i < count && InTransfer && Split; ++i) {
    TConnection& c = AddConnection();
    NextPartFor(c);
  }
  return true;
}

THttpClient::TConnection& THttpClient::AddConnection() {
  auto owned = std::make_unique<TConnection>();
  TConnection& c = *owned;
  if (!Conns.empty()) {
    c.OwnHttp = std::make_unique<net::THttpTransport>(Loop);
    net::THttpTransport& http = *c.OwnHttp;
    net::CopyTransportConfiguration(*Http_, http);
    http.OnSessionConnected = [this, &c](net::THttpTransport&, std::uint16_t) { RestartStall(c); };
    http.OnHeaderBegin = [this, &c](net::THttpTransport&) { RestartStall(c); };
    http.OnDataReceived = [this, &c](net::THttpTransport&, std::size_t) { RestartStall(c); };
    http.OnDocBegin = [this, &c](net::THttpTransport&) { PartDocBegin(c); };
    http.OnDocData = [this, &c](net::THttpTransport&, const char* buffer, std::size_t len) {
      PartDocData(c, buffer, len);
    };
    http.OnDocEnd = [&c](net::THttpTransport&) { c.Interim = false; };
    http.OnRequestDone = [this, &c](net::THttpTransport&, net::THttpRequestKind, std::uint16_t error) {
      PartRequestDone(c, error);
    };
    http.OnBeforeHeaderSend = [this, &c](net::THttpTransport&, const std::string& method,
                                         std::vector<std::string>& lines) { PartRangeFields(c, method, lines); };
    if (ConnectionSetup) c.Setup = ConnectionSetup(http);
  }
  c.StallTimer = std::make_unique<platform::Timer>(Loop, TimeoutTimer->Interval(), [this, &c] { PartStalled(c); });
  c.RetryTimer = std::make_unique<platform::Timer>(Loop, RetryWaits.BaseMs, [this, &c] {
    c.RetryTimer->SetEnabled(false);
    if (InTransfer && Split && c.Part >= 0) StartPartRequest(c);
  });
  Conns.push_back(std::move(owned));
  return c;
}

void THttpClient::NextPartFor(TConnection& c) {
  if (c.Part >= 0) Parts[static_cast<std::size_t>(c.Part)].Taken = false;
  c.Part = -1;
  // A recorded part that no connection works on yet comes first.
  for (std::size_t i = 0; i < Parts.size(); ++i) {
    if (!Parts[i].Taken && Parts[i].Range.Next < Parts[i].Range.End) {
      c.Part = static_cast<int>(i);
      Parts[i].Taken = true;
      StartPartRequest(c);
      return;
    }
  }
  // Else the later half of the part that has the most left.
  std::size_t largest = Parts.size();
  std::int64_t most = 0;
  for (std::size_t i = 0; i < Parts.size(); ++i) {
    const std::int64_t left = Parts[i].Range.End - Parts[i].Range.Next;
    if (Parts[i].Taken && left > most) {
      most = left;
      largest = i;
    }
  }
  if (largest < Parts.size() && most / 2 >= LeastTakenPart) {
    base::TResumePart& from = Parts[largest].Range;
    const std::int64_t cut = from.End - most / 2;
    const base::TResumePart taken{cut, cut, from.End};
    from.End = cut;  // that part's connection stops there
    Parts.push_back({taken});
    c.Part = static_cast<int>(Parts.size() - 1);
    Parts.back().Taken = true;
    RecordParts(false);
    StartPartRequest(c);
    return;
  }
  if (MissingBytes() == 0) {
    // Every byte is in the file.
    RecordParts(false);
    EndTransfer(true);
  }
}

void THttpClient::StartPartRequest(TConnection& c) {
  const base::TResumePart& part = Parts[static_cast<std::size_t>(c.Part)].Range;
  net::THttpTransport& http = HttpOf(c);
  c.RangeFrom = part.Next;
  c.RangeTo = part.End - 1;
  c.Requesting = true;
  c.Answered = false;
  c.Interim = false;
  c.Refused = false;
  c.Ending = false;
  http.URL = Target.Address;
  http.RcvdStream = nullptr;
  c.StallTimer->SetEnabled(false);
  c.StallTimer->SetEnabled(true);
  try {
    http.StartGet();
  } catch (const std::exception&) {
    // The running stall time-out fails the part.
    Reporter.NotifyError("Error: Get Async " + EntryWithoutUserInfo(Entry));
  }
}

void THttpClient::PartRangeFields(const TConnection& c, const std::string& method,
                                  std::vector<std::string>& lines) const {
  if (!c.Requesting || method == "CONNECT") return;
  lines.push_back("Range: bytes=" + std::to_string(c.RangeFrom) + "-" + std::to_string(c.RangeTo));
  lines.push_back("If-Range: " + IfRangeValue(Entry.Resume));
}

void THttpClient::PartDocBegin(TConnection& c) {
  if (!InTransfer || !c.Requesting) return;
  RestartStall(c);
  net::THttpTransport& http = HttpOf(c);
  c.Interim = IsInterimResponse(http);
  if (c.Interim) return;
  const int status = http.StatusCode();
  if (status >= 400) {
    c.Refused = true;  // judged when the request is done; nothing is written
    return;
  }
  const std::vector<std::string>& lines = http.RcvdHeader();
  const auto range = ParseContentRange(HeaderValue(lines, "Content-Range"));
  // The validator the file began with, where the answer names one (a 206
  // to our If-Range already says the server's file is that one).
  const std::string tag = HeaderValue(lines, "ETag");
  const std::string date = HeaderValue(lines, "Last-Modified");
  const bool sameValidator = !Entry.Resume.EntityTag.empty() ? tag.empty() || tag == Entry.Resume.EntityTag
                                                             : date.empty() || date == Entry.Resume.LastModified;
  // Exactly the bytes asked for, of the file begun; anything else means the
  // server's file is not that one any more.
  const bool ours = status == 206 && range && range->First == c.RangeFrom && range->Last == c.RangeTo &&
                    range->Total == Entry.Resume.TotalLength && sameValidator &&
                    !HasContentCoding(http.ContentEncoding());
  if (!ours) {
    PartsStartOver();
    return;
  }
  c.Answered = true;
  if (!FinalDocStarted) {
    // The first answer of a resumed file in parts.
    FinalDocStarted = true;
    ContinueBytes = true;
    AnswerNaming = {http.ContentType(), HeaderValue(lines, "Content-Disposition")};
    State_ = TClientState::Transferring;
    StartTick = static_cast<std::int64_t>(platform::TickCountMs());
    ReceivedBytes = 0;
    Observer.OnSlotStatus(Slot_, TSlotStatus::Transferring);
  }
}

void THttpClient::PartDocData(TConnection& c, const char* buffer, std::size_t len) {
  if (!InTransfer || !c.Requesting || !c.Answered || c.Interim || c.Refused || c.Ending) return;
  base::TResumePart& part = Parts[static_cast<std::size_t>(c.Part)].Range;
  const std::int64_t room = part.End - part.Next;
  const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(len), room));
  if (n > 0) {
    if (FileStream->WriteAt(part.Next, buffer, n) != n) {
      // What this fragment left is not counted: the record stays behind it.
      Reporter.NotifyError("Error: Unable to write output file: " + Target.TempPath);
      StopParts();
      EndTransfer(false, false, TFailureKind::Local);
      return;
    }
    part.Next += static_cast<std::int64_t>(n);
    ReceivedBytes += static_cast<std::int64_t>(n);
    RecordParts(false);
    ReportPartsProgress();
  }
  if (part.Next >= part.End) {
    // The part is written; the rest of this answer is another part's.
    c.Ending = true;
    HttpOf(c).AbortRequest();  // its done report gives the connection more work
  }
}

void THttpClient::PartRequestDone(TConnection& c, std::uint16_t error) {
  if (Destroying || !InTransfer || !Split || !c.Requesting) return;
  c.Requesting = false;
  c.StallTimer->SetEnabled(false);
  const base::TResumePart& part = Parts[static_cast<std::size_t>(c.Part)].Range;
  if (part.Next >= part.End) {
    NextPartFor(c);
    return;
  }
  net::THttpTransport& http = HttpOf(c);
  const int status = http.StatusCode();
  if (c.Refused || (error == 0 && !c.Answered && status >= 400)) {
    FailPart(c, ClassifyFailure(0, status), "HTTP " + std::to_string(status) + " " + http.ReasonPhrase());
    return;
  }
  if (error == 0 && !c.Answered) {
    if (status >= 300 && status < 400 && !http.Location().empty())
      FailPart(c, TFailureKind::Permanent, "Too many relocations");
    else
      PartsStartOver();  // an answer without the part's bytes
    return;
  }
  if (error == net::kHttpErrBodyIncomplete || error == 0 || c.Answered)
    FailPart(c, TFailureKind::Passing, "Incomplete download");
  else if (error == net::kHttpErrAborted)  // ended from outside, a connect time-out
    FailPart(c, TFailureKind::Passing, "Connection aborted");
  else
    FailPart(c, ClassifyFailure(error, 0), http.ReasonPhrase());
}

void THttpClient::PartStalled(TConnection& c) {
  c.StallTimer->SetEnabled(false);
  if (!InTransfer || !Split || !c.Requesting) return;
  c.Requesting = false;  // the abort's done report is not this failure's
  HttpOf(c).AbortRequest();
  FailPart(c, TFailureKind::Passing, "Timed out, no data for " + SecondsText(c.StallTimer->Interval()) + " s");
}

void THttpClient::FailPart(TConnection& c, TFailureKind kind, const std::string& reason) {
  c.Requesting = false;
  c.StallTimer->SetEnabled(false);
  TPartState& state = Parts[static_cast<std::size_t>(c.Part)];
  const std::string address = base::AddressWithoutUserInfo(Target.Address);
  const std::string which = "part " + std::to_string(state.Range.Next) + "-" + std::to_string(state.Range.End - 1);
  if (kind == TFailureKind::Passing && state.Attempt < Retries) {
    ++state.Attempt;
    Reporter.NotifyError(TransferErrorLine(reason + ", " + which + " retrying (" + std::to_string(state.Attempt) +
                                               " of " + std::to_string(Retries) + ")",
                                           address));
    std::optional<std::int64_t> retryAfter;
    net::THttpTransport& http = HttpOf(c);
    const int status = http.StatusCode();
    if (status == 429 || status == 503 || status == 408)
      retryAfter = ParseRetryAfter(HeaderValue(http.RcvdHeader(), "Retry-After"), std::time(nullptr));
    c.RetryTimer->SetInterval(RetryWaitMs(state.Attempt, retryAfter, RetryWaits));
    c.RetryTimer->SetEnabled(true);
    return;
  }
  const bool spent = kind == TFailureKind::Passing && Retries > 0;
  Reporter.NotifyError(TransferErrorLine(
      reason + ", " + which + (spent ? " retries spent (" + std::to_string(Retries) + ")" : std::string()), address));
  StopParts();
  EndTransfer(false, false, kind);
}

void THttpClient::StopParts() {
  for (auto& owned : Conns) {
    TConnection& c = *owned;
    c.Requesting = false;
    c.StallTimer->SetEnabled(false);
    c.RetryTimer->SetEnabled(false);
    net::THttpTransport& http = HttpOf(c);
    if (http.Busy()) http.AbortRequest();
  }
}

void THttpClient::PartsStartOver() {
  StopParts();
  Split = false;
  NoSplit = true;  // a file that changes under us is fetched whole, once
  Parts.clear();
  StartOverFromZero();
}

bool THttpClient::RecordParts(bool keepWithFile) {
  std::vector<base::TResumePart> missing;
  for (const TPartState& state : Parts)
    if (state.Range.Next < state.Range.End) missing.push_back(state.Range);
  std::sort(missing.begin(), missing.end(),
            [](const base::TResumePart& a, const base::TResumePart& b) { return a.Begin < b.Begin; });
  Entry.Resume.Parts = std::move(missing);
  if (!keepWithFile || Target.TempPath.empty()) return true;
  const std::string kept = ValidatorsText(Entry.Resume);
  return ::lsetxattr(Target.TempPath.c_str(), kValidatorsAttribute, kept.data(), kept.size(), 0) == 0;
}

std::int64_t THttpClient::MissingBytes() const {
  std::int64_t missing = 0;
  for (const TPartState& state : Parts) missing += state.Range.End - state.Range.Next;
  return missing;
}

void THttpClient::ReportPartsProgress() {
  const std::int64_t total = Entry.Resume.TotalLength;
  const std::int64_t onDisk = total - MissingBytes();
  const std::int64_t elapsed = static_cast<std::int64_t>(platform::TickCountMs()) - StartTick;
  if (elapsed != 0) {
    const double speed = TransferSpeed(ReceivedBytes, elapsed);
    Observer.OnSlotTimeLeft(Slot_, TimeLeftText(total, onDisk, speed));
    Observer.OnSlotSpeed(Slot_, SpeedText(speed));
  }
  Observer.OnSlotProgress(Slot_, ProgressText(total, onDisk));
}

// Streams ----------------------------------------------------------------------

namespace {

// An engine's or a join's line as a log line's reason: without its full stop.
std::string Reason(std::string line) {
  while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

bool THttpClient::StartStream() {
  Streaming = true;
  StreamStarted = false;
  StreamReplaces = false;
  Http_->RcvdStream = nullptr;
  Target = ComputeStreamTarget(Entry, OutputDir);
  // The tracks recorded with the entry are its own, numbered name included.
  const std::string& recorded = Entry.Resume.TempPath;
  if (!recorded.empty() && IsOwnTempPath(recorded) && platform::FileExists(recorded)) {
    Target.TempPath = recorded;
  } else {
    Entry.Resume = {};
    const bool finishedExists = platform::FileExists(Target.TargetPath);
    if (DuplicatePolicy == TDuplicatePolicy::DontDownload && finishedExists) {
      SkippedExisting = true;
      PrepareFailed = true;
      Reporter.NotifyError("Warning: File exist, option set to not download the file if it already exists.");
      AbortWith(TFailureKind::Permanent);
      return false;
    }
    if (DuplicatePolicy == TDuplicatePolicy::RenameNewFile && finishedExists)
      Target.TempPath = UniqueFileName(Target.TargetPath) + std::string(kTempSuffix);
    // A stream of the same name in another slot (two playlists in folders
    // of one name): this one writes tracks of its own.
    if (HeldByAnotherTransfer(Target.TempPath)) Target.TempPath = FreshTempPath();
  }
  Target.TargetPath = Target.TempPath.substr(0, Target.TempPath.size() - kTempSuffix.size());
  const std::string folder = FolderOf(Target.TempPath);
  if (!platform::FolderExists(folder)) {
    if (::mkdir(folder.c_str(), 0755) != 0 && !(errno == EEXIST && platform::FolderExists(folder))) {
      PrepareFailed = true;
      Reporter.NotifyError("Error: Create Dir. Failed for " + Target.TempPath);
      AbortWith(TFailureKind::Local);
      return false;
    }
    Reporter.NotifyFolderCreated();
  }
  Entry.Resume.TempPath = Target.TempPath;
  StreamOutput = Target.TargetPath;

  THlsDownloadSetup setup;
  setup.PlaylistAddress = Target.Address;
  setup.MaxHeight = StreamMaxHeight;
  setup.Connections = StreamConnections;
  setup.VideoPath = Target.TempPath;
  setup.AudioPath = ChangePathExtension(Target.TargetPath, ".audio") + std::string(kTempSuffix);
  setup.Retries = Retries;
  setup.RetryWaits = RetryWaits;
  setup.StallMs = TimeoutTimer->Interval();
  setup.ConnectionSetup = ConnectionSetup;
  Hls = std::make_unique<THlsDownload>(Loop, *Http_, std::move(setup));
  Hls->OnProgress = [this](const THlsProgress& progress) { StreamProgress(progress); };
  Hls->OnDone = [this](bool ok, const std::string& problem) { StreamDone(ok, problem); };
  Aborted = false;
  Hls->Start();
  return InTransfer;
}

void THttpClient::StreamProgress(const THlsProgress& progress) {
  if (!InTransfer || !Streaming) return;
  const std::int64_t now = static_cast<std::int64_t>(platform::TickCountMs());
  if (!StreamStarted) {
    // The playlist answered: the stream is under way.
    StreamStarted = true;
    Observer.OnSlotStatus(Slot_, TSlotStatus::Connected);
    if (!InTransfer) return;
    State_ = TClientState::Transferring;
    StartTick = now;
    StreamBaseBytes = progress.Bytes;
    Observer.OnSlotStatus(Slot_, TSlotStatus::Transferring);
    if (!InTransfer) return;
  }
  // The whole length estimated from what is written: by the media time when
  // the playlist gives it, else by the segments.
  std::int64_t expected = -1;
  const double bytes = static_cast<double>(progress.Bytes);
  if (progress.SecondsTotal > 0 && progress.SecondsDone > 0)
    expected = std::llround(bytes * progress.SecondsTotal / progress.SecondsDone);
  else if (progress.SegmentsTotal > 0 && progress.SegmentsDone > 0)
    expected = std::llround(bytes * static_cast<double>(progress.SegmentsTotal) /
                            static_cast<double>(progress.SegmentsDone));
  if (expected >= 0 && expected < progress.Bytes) expected = progress.Bytes;
  const std::int64_t elapsed = now - StartTick;
  if (elapsed != 0) {
    const double speed = TransferSpeed(progress.Bytes - StreamBaseBytes, elapsed);
    Observer.OnSlotTimeLeft(Slot_, TimeLeftText(expected, progress.Bytes, speed));
    Observer.OnSlotSpeed(Slot_, SpeedText(speed));
  }
  Observer.OnSlotProgress(Slot_, ProgressText(expected, progress.Bytes));
}

void THttpClient::StreamDone(bool ok, const std::string& problem) {
  if (!InTransfer || !Streaming || !Hls) return;
  const std::string address = base::AddressWithoutUserInfo(Target.Address);
  if (!ok) {
    // The tracks and their journals stay for the next start.
    Reporter.NotifyError(TransferErrorLine(Reason(problem), address));
    EndStream(false, Hls->FailureKind());
    return;
  }
  const std::vector<std::string> tracks = Hls->TrackPaths();
  TStreamJoinSetup join;
  join.VideoPath = tracks.empty() ? Hls->VideoPath() : tracks[0];
  join.AudioPath = tracks.size() > 1 ? tracks[1] : std::string();
  join.OutputPath = StreamOutput;
  join.FfmpegPath = FfmpegPath;
  if (platform::FileExists(StreamOutput)) {
    // The join replaces nothing: it writes a name of its own, which then
    // goes over the old file when the policy says so.
    join.OutputPath = UniqueFileName(StreamOutput);
    StreamReplaces = DuplicatePolicy == TDuplicatePolicy::OverwriteExistingFile;
  }
  Join = std::make_unique<TStreamJoin>(Loop, std::move(join));
  Join->OnDone = [this](bool joined, const std::string& line, const std::string& path) {
    JoinDone(joined, line, path);
  };
  Join->Start();
}

void THttpClient::JoinDone(bool ok, const std::string& line, const std::string& path) {
  if (!InTransfer || !Streaming) return;
  const std::string address = base::AddressWithoutUserInfo(Target.Address);
  if (!ok) {
    // The finished tracks stay; a later start joins them again.
    Reporter.NotifyError(TransferErrorLine(Reason(line), address));
    EndStream(false, TFailureKind::Local);
    return;
  }
  std::string kept = path;
  if (StreamReplaces && line.empty()) {
    if (std::rename(path.c_str(), StreamOutput.c_str()) == 0)
      kept = StreamOutput;
    else
      Reporter.NotifyError("Error: Unable to rename " + path + " to " + StreamOutput);
  }
  // Kept without joining (no ffmpeg): the line says where and why.
  if (!line.empty()) Reporter.NotifyError("Warning: " + Reason(line) + " - " + address);
  FinishedFile = kept;
  EndStream(true, TFailureKind::Stopped);
}

void THttpClient::EndStream(bool ok, TFailureKind failure) {
  TimeoutTimer->SetEnabled(false);
  RetryTimer->SetEnabled(false);
  InTransfer = false;
  InAttempt = false;
  if (ok) Entry.Resume = {};
  LastFailure = ok ? TFailureKind::Stopped : failure;
  Observer.OnSlotStatus(Slot_, ok ? TSlotStatus::Finished : TSlotStatus::Failed);
  State_ = TClientState::Idle;
  Reporter.ClientBecameIdle(*this);
}

void THttpClient::RetireStream() {
  if (!Hls && !Join) return;
  // A report already on its way must not reach a later transfer.
  if (Hls) {
    Hls->OnDone = nullptr;
    Hls->OnProgress = nullptr;
    RetiredStream.push_back(std::shared_ptr<THlsDownload>(std::move(Hls)));
  }
  if (Join) {
    Join->OnDone = nullptr;
    RetiredStream.push_back(std::shared_ptr<TStreamJoin>(std::move(Join)));
  }
  Loop.PostGuardedTask(Alive, [this] { RetiredStream.clear(); });
}

}  // namespace download
