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
// be resumed.
//
// A large file is fetched over several connections at once. When the final
// answer being stored gives the whole length (a 200's Content-Length, a
// 206's Content-Range total), the server takes ranges (Accept-Ranges: bytes,
// or a 206), the body has no content coding, a validator can be sent in
// If-Range, and the file is at least the split threshold, what is still
// missing is cut into up to ConnectionsPerFile parts. The running request is
// the first part and stops (its request aborted, no failure) once it has
// written its part; every other part is a request of its own transport,
// configured as the slot's (net::CopyTransportConfiguration), for
// "bytes=a-b" with If-Range, written at its place in the same ".$$$" file.
// A part's answer that is not a 206 for exactly its range of a file of the
// same length and validators means the file changed: the transfer starts
// from zero over one connection. A connection whose part is written takes
// half of the largest part still missing when that half is at least the
// least part worth taking; the other part's end moves back. Each part has
// its own stall time-out and retries, resuming from what it wrote; retries
// spent fail the transfer, its parts recorded. The observer sees one
// transfer: the parts' bytes summed in progress and speed, one Finished or
// Failed. The entry's resume state records the missing parts (never ahead
// of what was written), and a later transfer resumes each. The file keeps
// them too (in its attribute, with the validators), so that a record made
// before the split, or none at all, never takes its holes for bytes; a file
// whose attribute cannot be written is not split.
//
// An HLS stream (an address whose path ends ".m3u8", or a first answer that
// is a playlist by its Content-Type or its first line "#EXTM3U") goes to a
// THlsDownload configured from the slot's transport (its kept connections,
// speed limit, proxy, credentials and connection setup), with the stream
// settings. It is stored as "<name>.mp4" in the site folder: the entry's
// name when it is not the playlist's own file name, else the folder that
// holds the playlist ("/shows/harbour/index.m3u8": "harbour.mp4"). Its
// tracks are "<name>.mp4.$$$" and "<name>.audio.$$$" with their journals
// while they are fetched, then joined by TStreamJoin (without ffmpeg the
// tracks are kept as they are, with a line that says so). The observer sees
// it as a file: Connected and Transferring once the playlist is read,
// progress per segment written (the length estimated from the media time or
// the segments), one Finished or Failed. AbortDownload stops the engine and
// keeps its files and journals; the entry, started again, continues from
// them. Loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/QueueEntry.h"
#include "download/DownloadNotifications.h"
#include "download/DownloadTarget.h"
#include "download/HlsDownload.h"
#include "download/StreamJoin.h"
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
  // What an entry from the browser sends: the browser's User-Agent ("": the
  // program's own) and the Cookie field the browser would send to an
  // address (null: none). Other entries send the program's own User-Agent
  // and no cookies.
  using TCookieSource = std::function<std::string(const std::string& address, const std::string& page)>;
  void SetBrowserSession(std::string userAgent, TCookieSource cookies) {
    BrowserAgent = std::move(userAgent);
    BrowserCookies = std::move(cookies);
  }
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
  // How many connections one file may use (1: never split; clamped to
  // 1..16), from the next transfer on.
  void SetConnectionsPerFile(int connections);
  // The least whole length a file is split at, in bytes (at least 1).
  void SetSplitThreshold(std::int64_t bytes) { NextSplitThreshold = bytes < 1 ? 1 : bytes; }
  // The least half of a running part a connection that finished takes over.
  void SetLeastTakenPart(std::int64_t bytes) { LeastTakenPart = bytes < 1 ? 1 : bytes; }
  // Called for the transport of every further connection of a file, once
  // it is configured as the slot's, to add what the slot's own transport was
  // given through its events (header fields of the user's, traces, a connect
  // time-out). What it returns is kept with the connection and dropped
  // before the transport.
  using TConnectionSetup = std::function<std::shared_ptr<void>(net::THttpTransport& http)>;
  void SetConnectionSetup(TConnectionSetup setup) { ConnectionSetup = std::move(setup); }

  // The height cap (0: none) and the connections of the next stream.
  void SetStreamOptions(int maxHeight, int connections);
  // The ffmpeg that joins a stream's tracks; "" (the default): the one
  // beside the program, else on PATH. A path that names no program means
  // there is none, and the tracks are kept as they are.
  void SetFfmpegPath(std::string path) { FfmpegPath = std::move(path); }
  // Whether the transfer in progress or last ended is a stream.
  bool IsStream() const { return Streaming; }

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
  // The file a player can open while this transfer writes it from its start
  // on, in order: a stream's main track once its playlist was read, or a
  // file fetched over one connection. "" when nothing is under way, or the
  // file is fetched in parts (it has holes until the end).
  std::string GrowingFile() const;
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
  // Whether the last transfer was fetched in parts (to its end, not started
  // again over one connection).
  bool WasSplit() const { return Split; }
  // The user's language from the locale's variables, for a manifest's audio
  // (the download prompt words its choices in the same).
  static std::string SystemLanguage();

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

  // Fetching in parts. A connection works on one part at a time; the first
  // connection is the slot's own transport.
  struct TConnection {
    std::unique_ptr<net::THttpTransport> OwnHttp;  // none for the first connection
    std::shared_ptr<void> Setup;                   // ConnectionSetup's, goes before OwnHttp
    std::unique_ptr<platform::Timer> StallTimer;
    std::unique_ptr<platform::Timer> RetryTimer;
    int Part = -1;                  // index into Parts; -1: none
    std::int64_t RangeFrom = 0;     // the range its request asked for
    std::int64_t RangeTo = 0;       // (the last byte, included)
    bool Requesting = false;        // a request of this transfer runs
    bool Answered = false;          // its answer was checked: body bytes are placed
    bool Interim = false;           // the document now arriving is not the final one
    bool Refused = false;           // an error status: its body is not written
    bool Ending = false;            // aborted on purpose: its done report is no failure
  };
  struct TPartState {
    base::TResumePart Range;
    int Attempt = 0;          // retries made for this part
    bool Taken = false;       // a connection works on it
  };
  // Whether the answer whose body begins on the slot's transport allows
  // fetching in parts (see the header comment).
  bool SplitAllowed() const;
  // Cuts what is missing of the file after `from` into parts; the running
  // request becomes the first.
  void SplitAt(std::int64_t from);
  // Starts the recorded parts of the entry; false when they cannot be
  // trusted and the file is started again.
  bool ResumeParts();
  TConnection& AddConnection();
  net::THttpTransport& HttpOf(TConnection& c) { return c.OwnHttp ? *c.OwnHttp : *Http_; }
  // Gives `c` work: a part nobody works on, else half of the largest one.
  // Ends the transfer well once every part is written.
  void NextPartFor(TConnection& c);
  void StartPartRequest(TConnection& c);
  void PartRangeFields(const TConnection& c, const std::string& method, std::vector<std::string>& lines) const;
  void PartDocBegin(TConnection& c);
  void PartDocData(TConnection& c, const char* buffer, std::size_t len);
  void PartRequestDone(TConnection& c, std::uint16_t error);
  void PartStalled(TConnection& c);
  void FailPart(TConnection& c, TFailureKind kind, const std::string& reason);
  // Ends every part's request (their done reports no longer count).
  void StopParts();
  // The file changed on the server: every part stops, and the transfer
  // starts from zero over one connection.
  void PartsStartOver();
  // Copies the missing parts into the entry's resume state (and the file's
  // attribute when `keepWithFile`).
  // False when the file's attribute could not be written.
  bool RecordParts(bool keepWithFile);
  void RestartStall(TConnection& c);
  std::int64_t MissingBytes() const;
  void ReportPartsProgress();
  bool IsInterimResponse(const net::THttpTransport& http) const;

  // Streams.
  // The entry's playlist goes to the stream engine; false when it could
  // not start (its Failed status sent).
  bool StartStream();
  void StreamProgress(const THlsProgress& progress);
  // Whether a stream of `address` may write its tracks at `tempPath`: no
  // track is there, or only tracks whose journal names this same address.
  static bool TracksFreeFor(const std::string& tempPath, const std::string& address);
  // Starts the join on the tracks as they grow once their first bytes show
  // it can read them, and passes on what they gained.
  void FeedJoin();
  // The join of these tracks into the stream's file; sets StreamReplaces.
  TStreamJoinSetup JoinSetup(const std::vector<std::string>& tracks);
  void StreamDone(bool ok, const std::string& problem);
  void JoinDone(bool ok, const std::string& line, const std::string& path);
  // The one end of a stream: the status, and Idle.
  void EndStream(bool ok, TFailureKind failure);
  // The engine and the join go once no event of theirs is running.
  void RetireStream();

  platform::EventLoop& Loop;
  TConnectionSetup ConnectionSetup;
  int StreamMaxHeight = 0;
  std::string BrowserAgent;
  TCookieSource BrowserCookies;
  int StreamConnections = 4;
  std::string FfmpegPath;
  bool Streaming = false;          // this transfer is a stream
  bool StreamPending = false;      // the first answer was a playlist: its done report hands it over
  bool StreamStarted = false;      // the playlist was read: Connected and Transferring sent
  std::int64_t StreamBaseBytes = 0;  // in the tracks when this run began
  std::string StreamOutput;        // the ".mp4" wanted
  std::unique_ptr<THlsDownload> Hls;
  std::unique_ptr<TStreamJoin> Join;
  bool StreamReplaces = false;     // the join's output goes over the file of the wanted name
  bool FeedDecided = false;        // whether the join reads the tracks as they grow is settled
  std::vector<std::shared_ptr<void>> RetiredStream;
  int NextConnections = 4;        // the settings, taken up by the next transfer
  std::int64_t NextSplitThreshold = 16 * 1024 * 1024;
  std::int64_t LeastTakenPart = 1024 * 1024;
  int Connections = 4;            // this transfer's
  std::int64_t SplitThreshold = 16 * 1024 * 1024;
  bool Split = false;             // this transfer is fetched in parts
  bool NoSplit = false;           // this transfer started from zero: one connection
  std::vector<TPartState> Parts;
  std::vector<std::unique_ptr<TConnection>> Conns;  // kept until the next transfer
  std::vector<std::unique_ptr<TConnection>> Retired;  // an earlier transfer's, dropped from the loop
  std::shared_ptr<bool> Alive = std::make_shared<bool>(true);

  std::unique_ptr<net::TFileStream> FileStream;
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
