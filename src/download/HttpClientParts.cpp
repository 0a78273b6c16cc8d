// A slot's file fetched over several connections at once: the split, each
// part's requests, the halves taken from slow parts, and the record of the
// parts that lets a later transfer resume each.
#include "download/HttpClient.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/TextRoutines.h"
#include "net/TransportConfiguration.h"
#include "download/ClientFiles.h"
#include "download/ResumeRules.h"
#include "download/TransferTexts.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/FileSystem.h"

#include <algorithm>

namespace download {

using namespace client_files;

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

}  // namespace download
