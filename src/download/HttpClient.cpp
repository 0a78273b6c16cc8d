#include "download/HttpClient.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/TextRoutines.h"
#include "net/BrowserHeaders.h"
#include "download/ClientFiles.h"
#include "download/ResumeRules.h"
#include "download/StreamJournal.h"
#include "download/TransferTexts.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/FileSystem.h"
#include "settings/OptionRules.h"
#include "stream/StreamKind.h"

#include <algorithm>

namespace download {

using namespace client_files;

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

std::string THttpClient::GrowingFile() const {
  if (!InTransfer || Split) return {};
  if (Streaming) return StreamStarted ? Target.TempPath : std::string();
  return FileStream && State_ == TClientState::Transferring ? Target.TempPath : std::string();
}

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
  // Every request of the entry, its relocations, further connections and
  // stream segments included, goes as the page's own would.
  Http_->Reference = entry.Referer;
  Http_->Agent = entry.BrowserSession && !BrowserAgent.empty() ? BrowserAgent : std::string(net::kBrowserAgent);
  Http_->CookieSource = entry.BrowserSession ? BrowserCookies : nullptr;
  // A stream by its address, or one recorded as begun (a playlist that was
  // found behind an address without ".m3u8"): its tracks have a journal.
  if (stream::StreamKindOfAddress(entry.Address) != stream::TStreamKind::None ||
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
      stream::StreamKindOfContentType(Http_->ContentType()) != stream::TStreamKind::None) {
    // A playlist or manifest, not a file: the stream engine reads it again.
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
  if (ReceivedBytes == 0 && ResumeFrom == 0 &&
      (stream::BodyLooksLikeHls(std::string_view(buffer, len)) ||
       stream::BodyLooksLikeDash(std::string_view(buffer, len)))) {
    // A playlist or manifest under a type that does not say so: what
    // reached the file is no part of the stream.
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

}  // namespace download
