// velmora-get's observer of the download session: it counts how every
// transfer ended, prints the engine's error lines and fills the progress
// display. A Failed status for a slot with no transfer of its own (the
// downloader's stop) counts for nothing; a file the "skip" policy left alone
// counts as skipped, not failed. It also counts the files asked for and
// ended, and the bytes finished, for the progress display's total line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "get/GetProgress.h"
#include "session/SessionObserver.h"

namespace session {
class TDownloadSession;
}

namespace get {

class GetObserver final : public session::TSessionObserver {
 public:
  explicit GetObserver(GetProgress& progress) : progress_(progress) {}

  // The session whose slots tell the final path of a finished file; set once
  // the session exists.
  void Attach(session::TDownloadSession& session) { session_ = &session; }

  // Called with the entry and the file's final path.
  std::function<void(const base::TQueueEntry& entry, const std::string& path)> OnFinished;
  // Called for an entry the manager dropped for its extension.
  std::function<void(const base::TQueueEntry& entry)> OnDropped;

  int Finished() const { return finished_; }
  int Failed() const { return failed_; }
  int Skipped() const { return skipped_; }

  // session::TSessionObserver
  void OnSlotStarted(int slot, const base::TQueueEntry& entry) override;
  void OnSlotSpeed(int slot, const std::string& text) override;
  void OnSlotStatus(int slot, download::TSlotStatus status, const base::TQueueEntry* entry) override;
  void OnSlotProgress(int slot, const std::string& text) override;
  void OnSlotTimeLeft(int slot, const std::string& text) override;
  void OnQueueHeadDropped(const base::TQueueEntry& entry) override;
  void OnQueueAdded(const base::TQueueEntry& entry) override;
  void OnDownloadError(std::string_view text) override;

 private:
  GetProgress& progress_;
  session::TDownloadSession* session_ = nullptr;
  bool skipWarned_ = false;  // the skip policy's warning came; its Failed follows
  GetTotals totals_;         // for the progress display's total line
  int finished_ = 0;
  int failed_ = 0;
  int skipped_ = 0;
};

}  // namespace get
