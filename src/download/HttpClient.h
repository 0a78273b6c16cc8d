// THttpClient: one download slot. It downloads one queue entry at a time into
// OutputDir/<site folder>/<file name>, writing "<file name>.$$$" (its own,
// held locked while written) that is renamed when the transfer has ended
// well (under the name the answer's Content-Disposition offers when the
// address gave no name with an extension; FinishedPath), and reports to the
// observer: status Connected per connection,
// Transferring, then time left, speed and progress per fragment, and exactly
// one Finished or Failed per transfer. A transfer without data for the stall
// time-out (30 s) is aborted.
//
// Nothing is fetched twice: an entry whose ".$$$" file holds bytes asks for
// the rest ("Range: bytes=N-") with the validator recorded when its body
// began ("If-Range"); without one, the last 64 KiB on disk are fetched again
// and compared first. A 206 from N is appended, a 200 (ranges ignored, or
// the file changed) starts the file again, a 416 for a file already whole
// finishes it. A failure that may pass (refused or reset connection, stall,
// cut body, 5xx, 408, 429) is retried as often as SetRetries says, after
// growing waits or the server's Retry-After, resuming each time; each
// failure is a log line, the last one says the retries are spent. Addresses are
// http or https; a failure is one log line (TransferErrorLine), a TLS one
// "Error: TLS: <reason> - <address>". An answer that is no file is refused:
// an HTTP error status ("Error: HTTP 404 Not Found - <address>"), and for
// any entry but a direct one a web page ("Error: <address> is a web page,
// not a media file"); its body is not written and its empty ".$$$" file is
// removed. A ".$$$" file that holds data (a body cut short) always stays, to
// be resumed. Loop thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/QueueEntry.h"
#include "download/DownloadNotifications.h"
#include "download/DownloadTarget.h"
#include "download/RetryRules.h"
#include "net/HttpTransport.h"
#include "net/Stream.h"

namespace platform {
class EventLoop;
class Timer;
}  // namespace platform

namespace download {

// Idle: free for the manager. Assigned: given an entry, not yet receiving.
// Transferring: the body is arriving.
enum class TClientState { Idle, Assigned, Transferring };

// Duplicate-file policies (the OverwriteExistingFile setting).
enum class TDuplicatePolicy : std::uint8_t { RenameNewFile = 0, OverwriteExistingFile = 1, DontDownload = 2 };

struct TClientTimeouts {
  int StallMs = 30000;  // no session event or data for this long: abort
  TRetryWaits RetryWaits;  // the waits before retries
};

class THttpClient;

// What a client reports through its manager.
class TDownloadReporter {
 public:
  virtual ~TDownloadReporter() = default;
  virtual void NotifyError(std::string_view text) = 0;
  virtual void NotifyFolderCreated() = 0;
  // The client has returned to Idle after a transfer.
  virtual void ClientBecameIdle(THttpClient& client) = 0;
};

class THttpClient {
 public:
  THttpClient(platform::EventLoop& loop, int slot, std::string outputDir, TDownloadObserver& observer,
              TDownloadReporter& reporter, std::uint8_t duplicatePolicy, bool bandwidthThrottling, int bandwidth,
              TClientTimeouts timeouts = {});
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  void SetProxy(const base::TProxyServer& proxy);
  void SetServerCredentials(const std::string& user, const std::string& password);
  // The duplicate-file policy from the next transfer on; values outside 0..2
  // rename.
  void SetDuplicatePolicy(std::uint8_t policy);
  // https without verifying certificates (velmora-get --insecure only).
  void SetTlsInsecure(bool insecure);
  // Connections kept between transfers, shared with other slots.
  void SetConnectionPool(std::shared_ptr<net::TConnectionPool> pool) { Http_->UsePool(std::move(pool)); }
  // The speed limiter the transport shares with the session's other
  // transfers (nullptr: none).
  void SetSpeedLimiter(std::shared_ptr<net::TSpeedLimiter> limiter);
  // How often a failure that may pass is tried again (0: never).
  void SetRetries(int retries) { Retries = retries < 0 ? 0 : retries; }
  // Whether a ".$$$" file of the entry's name that no record claims is
  // continued rather than started again, and a finished file of the name is
  // taken as done without a request (as velmora-get -c does).
  void SetResumeUnrecorded(bool resume) { ResumeUnrecorded = resume; }

  // Starts a transfer of `entry`; false when it could not start (the Failed
  // status has then been sent, or follows by time-out).
  bool StartDownload(const base::TQueueEntry& entry);
  // Ends the transfer in progress as failed (status Failed in any case).
  void AbortDownload();

  TClientState State() const { return State_; }
  void SetState(TClientState state) { State_ = state; }
  int Slot() const { return Slot_; }
  // The entry of the transfer in progress or last ended, with what it
  // recorded to resume it.
  const base::TQueueEntry& CurrentEntry() const { return Entry; }
  const std::string& TargetPath() const { return Target.TargetPath; }
  const std::string& TempPath() const { return Target.TempPath; }
  // Where the last transfer that finished left its file: the ".$$$" name
  // with its final extension, numbered when the name was taken.
  const std::string& FinishedFilePath() const { return FinishedFile; }
  // Whether the last transfer failed before anything was stored, with a log
  // line that says why: its file could not be prepared (or exists, under the
  // "don't download" policy) or its answer was refused (an error status, a
  // web page). Nothing else is worth saying about it.
  bool FailureExplained() const { return PrepareFailed || Refused; }
  // Whether the last transfer failed for a reason that may pass (its
  // retries spent) or on our side (its file could not be made or written):
  // its entry is worth keeping for a later try.
  bool FailureKeepsEntry() const {
    return LastFailure == TFailureKind::Passing || LastFailure == TFailureKind::Local;
  }
  // Whether the last transfer failed before it had a ".$$$" file of its own.
  bool PreparationFailed() const { return PrepareFailed; }
  // Why the last transfer failed, as a retry sees it; Stopped when it did
  // not fail or was ended from outside, and while its Failed status is sent
  // for a file that could not be prepared (FailureExplained tells that one).
  TFailureKind LastFailureKind() const { return LastFailure; }
  net::THttpTransport& Http() { return *Http_; }

 private:
  bool PrepareTarget(const base::TQueueEntry& entry);
  // AbortDownload, with the reason the Failed status is to carry.
  void AbortWith(TFailureKind failure);
  // Whether `path`, recorded with the entry, can be its ".$$$" file: a
  // ".$$$" name in the target's own folder.
  bool IsOwnTempPath(const std::string& path) const;
  // Opens the ".$$$" file, its bytes kept until an answer replaces or
  // continues them; the site folder is made when missing.
  bool OpenTempFile();
  // One request of the transfer: the first, a retry, or a fresh start after
  // the server's file changed.
  void BeginAttempt();
  // The attempt failed: retried when `kind` may pass and retries are left,
  // else the transfer ends as failed. `reason` is the log line's reason
  // ("" when a line was already sent).
  void FailAttempt(TFailureKind kind, const std::string& reason, bool discard = false);
  // The server's file is not the one the ".$$$" file began: the answer
  // under way is aborted, and its done report starts over.
  void RestartFromZero();
  // Empties the ".$$$" file, forgets the validators and asks again.
  void StartOverFromZero();
  // Compares body bytes with the tail already on disk; false on a mismatch.
  bool CheckTail(const char*& buffer, std::size_t& len);
  // The ".$$$" file is held with exclusive access while it is written, so
  // that no other slot (or program) deletes, truncates or renames it.
  void HoldTempFile();
  void CloseTempFile();
  // The one end of a transfer: closes the file, renames it when `ok` (or
  // removes it when `discard` and it is empty), sends the status and
  // returns to Idle. `failure` says why a failed one failed; `alreadyThere`
  // ends one whose finished file was there before it began.
  void EndTransfer(bool ok, bool discard = false, TFailureKind failure = TFailureKind::Permanent,
                   bool alreadyThere = false);
  // A ".$$$" name of a numbered file name that nothing uses yet.
  std::string FreshTempPath() const;
  // Why the final answer is not stored (its log line), or "" when it is.
  std::string RefusalLine() const;
  // A response that only leads to another request (a relocation followed, or
  // an authentication challenge) never reaches the file's name or progress.
  bool IsInterimResponse() const;

  void HttpSessionConnected(std::uint16_t error);
  void HttpHeaderBegin();
  void HttpDocBegin();
  void HttpDocData(const char* buffer, std::size_t len);
  void HttpDocEnd();
  void HttpRequestDone(std::uint16_t error);
  void TimeoutTimerTick();
  void RestartTimeout();
  void AddRangeFields(const std::string& method, std::vector<std::string>& lines) const;

  std::unique_ptr<net::TFileStream> FileStream;
  int TempHoldFd = -1;  // the lock on FileStream's file
  std::unique_ptr<platform::Timer> TimeoutTimer;
  std::unique_ptr<platform::Timer> RetryTimer;
  TRetryWaits RetryWaits;
  int Retries = 0;
  int Attempt = 0;  // retries made for this transfer
  bool ResumeUnrecorded = false;
  TFailureKind LastFailure = TFailureKind::Stopped;
  bool Destroying = false;
  bool Aborted = false;
  TDuplicatePolicy DuplicatePolicy;
  TDownloadObserver& Observer;
  TDownloadReporter& Reporter;
  std::int64_t StartTick = 0;
  std::string OutputDir;
  std::int64_t ExpectedLength = -1;
  std::int64_t ReceivedBytes = 0;
  TDownloadTarget Target;
  TClientState State_ = TClientState::Idle;
  int Slot_;
  std::unique_ptr<net::THttpTransport> Http_;

  base::TQueueEntry Entry;       // the entry of the transfer in progress
  std::string FinishedFile;      // see FinishedFilePath()
  bool InTransfer = false;       // between StartDownload and its one end report
  bool DocIsInterim = false;     // the document now arriving is not the final one
  bool FinalDocStarted = false;  // the final document's body began
  bool Refused = false;          // the final answer is not stored (RefusalLine)
  bool PrepareFailed = false;    // the file could not be prepared (PrepareTarget)
  bool SkippedExisting = false;  // ... because the "don't download" policy met the file
  std::int64_t StartPosition = 0;  // FileStream's position when the final body began
  bool InAttempt = false;        // a request of this transfer runs and its events count
  std::int64_t ResumeFrom = 0;   // bytes of the ".$$$" file when the attempt began
  std::int64_t RangeFrom = -1;   // the Range asked for; -1: none
  std::string IfRange;           // the If-Range value sent with it
  std::vector<char> Tail;        // the bytes on disk the answer's first bytes must equal
  std::size_t TailCompared = 0;
  bool RestartPending = false;   // the attempt was aborted to start from zero
  bool ContinueBytes = false;    // the ".$$$" file's bytes are this entry's to continue
  bool LengthUnchecked = false;  // the final body ran until the close, length unknown
  // The Content-Type and Content-Disposition of the answer whose body began,
  // which name the finished file; none before a body began.
  std::optional<std::pair<std::string, std::string>> AnswerNaming;
};

}  // namespace download
