// velmora-get's observer of the download session: it counts how every
// transfer ended, prints the engine's error lines and fills the progress
// display. A Failed status for a slot with no transfer of its own (the
// downloader's stop) counts for nothing; a file the "skip" policy left alone
// counts as skipped, not failed. It also counts the files asked for and
// ended, and the bytes finished, for the progress display's total line.
// Each failure's kind (GetFailure.h) is learnt from its slot's client when
// its Failed status comes; the engine's line that came just before is then
// said in velmora-get's words where they are plainer (a refused connection,
// a name not found, a full disk), and a failure is one line: the engine's
// "Aborted" after it is not repeated.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "get/GetFailure.h"
#include "get/GetProgress.h"
#include "session/SessionObserver.h"

namespace session {
class TDownloadSession;
}

namespace get {

class RequestHooks;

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
  // Called for each failed transfer that had its ".$$$" file, once its line
  // is out, with that file's path.
  std::function<void(const std::string& tempPath)> OnFailed;
  // The hooks of a slot's transport, for its connect time-out; may be unset.
  std::function<const RequestHooks*(int slot)> SlotHooks;
  // "HOST:PORT" of the proxy in use, "" without one.
  std::string proxy;

  // Prints the line held back for its failure's status; call when the run
  // ends.
  void Flush();
  // The kinds of the failed transfers so far.
  const std::set<FailureKind>& Kinds() const { return kinds_; }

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
  // The kind of the failure slot `slot` just reported, and its line.
  FailureKind FailureOf(int slot, const base::TQueueEntry& entry);
  // An engine's retry line in velmora-get's words where they are plainer.
  std::string RetryLine(std::string_view text);

  GetProgress& progress_;
  session::TDownloadSession* session_ = nullptr;
  bool skipWarned_ = false;  // the skip policy's warning came; its Failed follows
  GetTotals totals_;         // for the progress display's total line
  int finished_ = 0;
  int failed_ = 0;
  int skipped_ = 0;
  std::set<FailureKind> kinds_;
  // The engine's last error line, not yet printed: the Failed status that may
  // follow words it anew.
  std::string pending_;
  int pendingErrno_ = 0;  // errno when it came: a write failure's cause
  std::string dropLine_;  // the engine's "Aborted" line for a failure already said
};

}  // namespace get
