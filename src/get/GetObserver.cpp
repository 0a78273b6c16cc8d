#include "get/GetObserver.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/TextRoutines.h"
#include "download/TransferTexts.h"
#include "get/GetRequestHooks.h"
#include "net/HttpUrl.h"
#include "session/DownloadSession.h"

namespace get {

namespace {
// The download client's warning for a file the "skip" policy leaves alone; its
// Failed status follows at once, for the slot that took the entry.
constexpr std::string_view kSkipWarning =
    "Warning: File exist, option set to not download the file if it already exists.";
}  // namespace

void GetObserver::Flush() {
  dropLine_.clear();
  if (pending_.empty()) return;
  progress_.ErrorLine(pending_);
  pending_.clear();
}

void GetObserver::OnSlotStarted(int slot, const base::TQueueEntry& entry) {
  Flush();
  progress_.SlotStarted(slot, entry.Name);
}

void GetObserver::OnQueueHeadDropped(const base::TQueueEntry& entry) {
  Flush();
  ++totals_.filesDone;
  progress_.SetTotals(totals_);
  if (OnDropped) OnDropped(entry);
}

void GetObserver::OnQueueAdded(const base::TQueueEntry&) {
  ++totals_.filesTotal;
  progress_.SetTotals(totals_);
}

FailureKind GetObserver::FailureOf(int slot, const base::TQueueEntry& entry) {
  download::THttpClient& client = session_->Manager().Client(slot);
  net::THttpTransport& http = client.Http();
  const std::string address = base::AddressWithoutUserInfo(entry.Address);
  const RequestHooks* hooks = SlotHooks ? SlotHooks(slot) : nullptr;
  const download::TFailureKind retryKind = client.LastFailureKind();

  if (hooks && hooks->ConnectTimedOut()) {
    pending_ = "Error: " + ConnectionReason(FailureKind::Connect, net::kHttpErrAborted, {}, proxy) + " after " +
               download::SecondsText(hooks->ConnectTimeoutMs()) + " s - " + address;
    return FailureKind::Connect;
  }
  // A file that could not be prepared, or written.
  if (retryKind == download::TFailureKind::Local || client.PreparationFailed()) {
    if (!pending_.empty() && pendingErrno_ != 0) pending_ += " (" + std::string(std::strerror(pendingErrno_)) + ")";
    return FailureKind::Write;
  }
  const int doneError = http.RequestDoneError();
  const bool answered = !http.RcvdHeader().empty();
  const FailureKind kind = ClassifyRequest(doneError, doneError == 0 ? http.StatusCode() : 0, answered);
  // The engine's "can't connect: Connection refused (Error #10061)" in
  // plain words; a stall keeps its own line, which says how long it waited.
  if ((kind == FailureKind::Resolve || kind == FailureKind::Connect) && doneError != net::kHttpErrAborted)
    pending_ = "Error: " + ConnectionReason(kind, doneError, net::ParseURL(http.URL).Host, proxy) + " - " + address;
  return kind;
}

void GetObserver::OnSlotStatus(int slot, download::TSlotStatus status, const base::TQueueEntry* entry) {
  switch (status) {
    case download::TSlotStatus::Connected:
      Flush();
      progress_.SlotState(slot, "Connected");
      return;
    case download::TSlotStatus::Transferring:
      Flush();
      progress_.SlotState(slot, "Transferring");
      return;
    case download::TSlotStatus::Finished:
    case download::TSlotStatus::Failed:
      break;
  }
  const bool skipped = skipWarned_;
  skipWarned_ = false;
  if (!entry) {  // the downloader's stop: no transfer of this slot's own
    Flush();
    return;
  }
  progress_.SlotEnded(slot);
  ++totals_.filesDone;
  progress_.SetTotals(totals_);
  if (status == download::TSlotStatus::Finished) {
    Flush();
    ++finished_;
    std::string path;
    if (session_) path = session_->Manager().Client(slot).FinishedFilePath();
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0) {
      totals_.bytesDone += st.st_size;
      progress_.SetTotals(totals_);
    }
    if (OnFinished) OnFinished(*entry, path);
  } else if (skipped) {
    Flush();
    ++skipped_;
    progress_.Line("Skipped: " + entry->Name + " (the file exists)");
  } else {
    ++failed_;
    if (session_) kinds_.insert(FailureOf(slot, *entry));
    const bool said = !pending_.empty();
    Flush();
    // The session's "Aborted" line follows for a failure with no line of
    // its own; one that has its line needs no second.
    if (said) dropLine_ = "Error: Aborted - " + entry->Name;
    // A client whose file could not be prepared never had a ".$$$" file of
    // its own: the one of that name may be another's.
    if (OnFailed && session_) {
      download::THttpClient& client = session_->Manager().Client(slot);
      if (!client.PreparationFailed()) OnFailed(client.TempPath());
    }
  }
}

void GetObserver::OnSlotSpeed(int slot, const std::string& text) {
  Flush();
  progress_.SlotSpeed(slot, text);
}

void GetObserver::OnSlotProgress(int slot, const std::string& text) {
  Flush();
  progress_.SlotProgress(slot, text);
}

void GetObserver::OnSlotTimeLeft(int slot, const std::string& text) {
  Flush();
  progress_.SlotTimeLeft(slot, text);
}

std::string GetObserver::RetryLine(std::string_view text) {
  // "Error: <reason>, retrying (n of m) - <address>", for the slot whose
  // transfer is of that address: its transport tells what went wrong.
  const auto retrying = text.find(", retrying (");
  const auto dash = text.rfind(" - ");
  if (!session_ || retrying == std::string_view::npos || dash == std::string_view::npos || dash < retrying)
    return std::string(text);
  const std::string_view address = text.substr(dash + 3);
  for (int slot = 0; slot < session_->Manager().SlotCount(); ++slot) {
    download::THttpClient& client = session_->Manager().Client(slot);
    if (client.State() == download::TClientState::Idle ||
        base::AddressWithoutUserInfo(client.CurrentEntry().Address) != address)
      continue;
    net::THttpTransport& http = client.Http();
    const int doneError = http.RequestDoneError();
    const FailureKind kind = ClassifyRequest(doneError, 0, !http.RcvdHeader().empty());
    if ((kind != FailureKind::Resolve && kind != FailureKind::Connect) || doneError == net::kHttpErrAborted) break;
    return "Error: " + ConnectionReason(kind, doneError, net::ParseURL(http.URL).Host, proxy) +
           std::string(text.substr(retrying, dash - retrying)) + " - " + std::string(address);
  }
  return std::string(text);
}

void GetObserver::OnDownloadError(std::string_view text) {
  const int error = errno;  // before anything here can change it
  if (!dropLine_.empty() && text == dropLine_) {
    dropLine_.clear();
    return;
  }
  Flush();
  if (text.find(", retrying (") != std::string_view::npos) {
    progress_.ErrorLine(RetryLine(text));
    return;
  }
  if (text == kSkipWarning) {
    skipWarned_ = true;
    progress_.ErrorLine(text);
    return;
  }
  pending_ = std::string(text);
  pendingErrno_ = error;
}

}  // namespace get
