#include "get/GetObserver.h"

#include <sys/stat.h>

#include "session/DownloadSession.h"

namespace get {

namespace {
// The download client's warning for a file the "skip" policy leaves alone; its
// Failed status follows at once, for the slot that took the entry.
constexpr std::string_view kSkipWarning =
    "Warning: File exist, option set to not download the file if it already exists.";
}  // namespace

void GetObserver::OnSlotStarted(int slot, const base::TQueueEntry& entry) { progress_.SlotStarted(slot, entry.Name); }

void GetObserver::OnQueueHeadDropped(const base::TQueueEntry& entry) {
  ++totals_.filesDone;
  progress_.SetTotals(totals_);
  if (OnDropped) OnDropped(entry);
}

void GetObserver::OnQueueAdded(const base::TQueueEntry&) {
  ++totals_.filesTotal;
  progress_.SetTotals(totals_);
}

void GetObserver::OnSlotStatus(int slot, download::TSlotStatus status, const base::TQueueEntry* entry) {
  switch (status) {
    case download::TSlotStatus::Connected:
      progress_.SlotState(slot, "Connected");
      return;
    case download::TSlotStatus::Transferring:
      progress_.SlotState(slot, "Transferring");
      return;
    case download::TSlotStatus::Finished:
    case download::TSlotStatus::Failed:
      break;
  }
  const bool skipped = skipWarned_;
  skipWarned_ = false;
  if (!entry) return;  // the downloader's stop: no transfer of this slot's own
  progress_.SlotEnded(slot);
  ++totals_.filesDone;
  progress_.SetTotals(totals_);
  if (status == download::TSlotStatus::Finished) {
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
    ++skipped_;
    progress_.Line("Skipped: " + entry->Name + " (the file exists)");
  } else {
    // Its line, the one the desktop program's log shows, follows from the
    // session.
    ++failed_;
  }
}

void GetObserver::OnSlotSpeed(int slot, const std::string& text) { progress_.SlotSpeed(slot, text); }

void GetObserver::OnSlotProgress(int slot, const std::string& text) { progress_.SlotProgress(slot, text); }

void GetObserver::OnSlotTimeLeft(int slot, const std::string& text) { progress_.SlotTimeLeft(slot, text); }

void GetObserver::OnDownloadError(std::string_view text) {
  if (text == kSkipWarning) skipWarned_ = true;
  progress_.ErrorLine(text);
}

}  // namespace get
