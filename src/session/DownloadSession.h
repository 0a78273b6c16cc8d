// The download session both programs hold: it owns the page scanner and the
// download manager, holds the settings in force, runs the site queue, keeps
// the unfinished entries and the run state in a file when given one
// (QueueKeeper.h) and tells its observers what happens. The desktop
// program's windows and velmora-get's printer are observers; neither wires
// the scanner to the manager. The session outlives every window, so a
// handler that runs late (a dialog closed after Quit, a page finishing)
// still finds it: after Shutdown() every call that would start work does
// nothing.
//
// Settings flow one way: read once at start-up, handed to the session, edited
// on a copy and applied with ApplyOptions. The slot count and the output
// folder are taken at creation (changing them needs a restart); the rest is
// applied at once. Loop thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ProxyServer.h"
#include "base/QueueEntry.h"
#include "download/HttpClient.h"
#include "download/HttpClientManager.h"
#include "net/ConnectionPool.h"
#include "net/SpeedLimiter.h"
#include "scan/PageScanner.h"
#include "scan/ScanCollaborators.h"
#include "session/QueueKeeper.h"
#include "session/SessionObserver.h"
#include "settings/ApplicationOptions.h"

namespace base {
class ErrorLogSink;
}
namespace platform {
class EventLoop;
class Trash;
class Timer;
}

namespace session {

struct TSessionSetup {
  // Where the scanner's own failures go (a site folder that cannot be made).
  base::ErrorLogSink& errorLog;
  // The download selection prompt (LeechPrompt=1).
  scan::DownloadPrompt& prompt;
  // Tests shorten these.
  download::TClientTimeouts timeouts = {};
  int dispatchIntervalMs = download::kDispatchIntervalMs;
  int siteQueueIntervalMs = scan::kSiteQueueIntervalMs;
  // The dispatch pass handles pending events before each hand-out, so that a
  // window stays responsive while a long queue is dispatched; a program with
  // nothing to repaint leaves it off.
  bool processEventsInDispatch = true;
  // A ".$$$" file of an entry's name that no record claims is continued
  // rather than started again (velmora-get -c, the desktop program).
  bool resumeUnrecorded = false;
  // A slot's progress, speed and time-left texts change with every fragment
  // of a body; observers are told each at most this often (the first at
  // once, the latest one at the end of the pause). 0 tells every one.
  int slotTextIntervalMs = 200;
  // The file the unfinished entries and the run state are kept in from one
  // run to the next (QueueKeeper.h); empty: nothing is kept.
  // Where a removed entry's partial file goes; null: the user's home trash.
  const platform::Trash* trash = nullptr;
  std::string keptQueuePath = {};
  // Changes reach that file at most this often.
  int keptQueueWriteIntervalMs = kQueueWriteIntervalMs;
  // The speed limiter's clock (monotonic ms); empty: the system's.
  net::TSpeedLimiter::NowFunction speedLimitClock = {};
};

class TDownloadSession final : private download::TDownloadObserver,
                               private scan::AddressBox,
                               private scan::DownloadRequestSink,
                               private scan::DownloadFolderLister,
                               private scan::QueueHeader,
                               private scan::QuitState {
 public:
  TDownloadSession(platform::EventLoop& loop, const settings::TApplicationOptions& options, TSessionSetup setup);
  ~TDownloadSession() override;
  TDownloadSession(const TDownloadSession&) = delete;
  TDownloadSession& operator=(const TDownloadSession&) = delete;

  // Observers are told in the order they were added; one that goes away
  // removes itself first.
  void AddObserver(TSessionObserver& observer);
  void RemoveObserver(TSessionObserver& observer);

  // Settings ------------------------------------------------------------------
  const settings::TApplicationOptions& Options() const { return options_; }
  // Takes new settings (the slot count and output folder stay as they were)
  // and tells the observers.
  void ApplyOptions(const settings::TApplicationOptions& options);
  // The proxy in force, for whatever else fetches as the downloads do.
  base::TProxyServer ProxyServer() const;
  // velmora-get's own: server credentials and https without verification.
  void SetServerCredentials(const std::string& user, const std::string& password);
  void SetTlsInsecure(bool insecure);
  // The desktop program's browser: its User-Agent and the Cookie field it
  // would send to an address, for the requests of entries from the browser.
  void SetBrowserSession(const std::string& userAgent, const download::THttpClient::TCookieSource& cookies);
  // Gives a request of the session's own (the prompt's probes) the browser's
  // session as a download from the page shown would have it.
  void ApplyBrowserSession(net::THttpTransport& http) const;
  // The connections kept between requests, shared by the downloads and by
  // whatever else fetches for the session (pages, the prompt's probes).
  const std::shared_ptr<net::TConnectionPool>& ConnectionPool() const { return pool_; }
  // The one speed limit of every transfer the session makes, the slots' and
  // whatever else fetches for it (SpeedLimit of the settings, in force at
  // once when they change).
  const std::shared_ptr<net::TSpeedLimiter>& SpeedLimiter() const { return speedLimiter_; }
  // velmora-get's --limit-rate: bytes per second (0: none), in place of the
  // settings' limit from now on.
  void OverrideSpeedLimit(std::uint64_t bytesPerSecond);

  // The page ----------------------------------------------------------------
  // The address links are completed against: `source` when set (the
  // browser's address box), else the text last set.
  void SetAddressSource(std::function<std::string()> source) { addressSource_ = std::move(source); }
  void SetAddressText(std::string text) { addressText_ = std::move(text); }
  // The title of the page shown, which names the page's streams.
  void SetPageTitleSource(std::function<std::string()> source) { titleSource_ = std::move(source); }
  std::string PageAddress() const { return AddressText(); }
  // The HTML of the page last completed, one string per line.
  void SetBrowserPage(std::vector<std::string> lines);
  const std::vector<std::string>& BrowserPage() const { return scanner_->BrowserPage(); }
  // "Download!": queues the page's media links (and `pageMedia`, what the
  // browser saw the page load). Returns how many entries the site queue took.
  // When it took any and the downloader runs, the site queue's tick follows
  // as soon as the loop is free rather than at the timer's next turn.
  std::size_t ScanBrowserPage(const std::vector<std::string>& pageMedia = {});
  // The site queue's tick, also callable at once (velmora-get).
  void SiteQueueTick();
  bool IsMediaLink(std::string_view link) const { return scanner_->IsMediaLink(link); }
  const std::vector<std::string>& ActiveExtensions() const { return scanner_->ActiveExtensions(); }

  // The downloader and its queue --------------------------------------------
  void Start();
  void Stop();
  void Pause();
  void Resume();
  bool IsRunning() const { return manager_->IsRunning(); }
  bool IsPaused() const { return manager_->IsPaused(); }
  // The run state the kept queue brought from the last run (the session
  // started the downloader when it ran); empty when none was kept.
  std::optional<bool> RestoredRunState() const { return restoredRunState_; }
  // Queues an entry as it is (velmora-get's direct addresses).
  void AddEntry(base::TQueueEntry entry);
  // Queues an address the user gave (dropped, pasted or typed) as "Download!"
  // queues a link of a page: named after its file, with the extension test
  // to pass. False, and nothing queued, for a text that is no http or https
  // address of a file.
  bool QueueAddress(std::string_view address);
  // Removes the entries at these queue positions (0 = oldest). The ".$$$"
  // file a removed entry had begun goes to the desktop's trash, unless
  // another unfinished entry names it too.
  void Remove(const std::vector<int>& positions);
  const std::deque<base::TQueueEntry>& Queue() const { return manager_->PendingEntries(); }
  int SlotCount() const { return manager_->SlotCount(); }
  // The entry a slot is transferring, or null.
  const base::TQueueEntry* SlotEntry(int slot) const;
  // True when nothing waits in the site queue or the download queue and
  // every slot is idle.
  bool IsIdle() const;
  // Every entry not yet finished, in the order it would be resumed: the
  // slots' transfers (with what they recorded to resume them), the queue,
  // the links waiting in the site queue, then the entries whose retries
  // were spent.
  std::vector<base::TQueueEntry> UnfinishedEntries() const;
  // Entries whose transfers failed after their retries; the next Start
  // queues them again (they are kept, not dropped).
  const std::deque<base::TQueueEntry>& FailedEntries() const { return failed_; }

  // The end ---------------------------------------------------------------------
  // Stops the ticks and aborts every transfer (each slot reports Failed); the
  // queue stays. Afterwards nothing starts again. Called once the program
  // decides to end; the destructor calls it too.
  void Shutdown();
  bool IsShutDown() const { return shutDown_; }

  // Inspection for tests and benchmarks.
  scan::PageScanner& Scanner() { return *scanner_; }
  download::THttpClientManager& Manager() { return *manager_; }

 private:
  template <typename Call>
  void Tell(Call call);

  // download::TDownloadObserver
  void OnSlotStarted(int slot) override;
  void OnSlotSpeed(int slot, std::string text) override;
  void OnSlotStatus(int slot, download::TSlotStatus status) override;
  void OnQueueAdded(const base::TQueueEntry& entry) override;
  void OnQueueHeadDropped() override;
  void OnDispatchPass() override;
  void OnSlotProgress(int slot, std::string text) override;
  void OnSlotTimeLeft(int slot, std::string text) override;
  void OnQueueRemoved(int position) override;
  void OnQueueInserted(int position, const base::TQueueEntry& entry) override;
  void OnFolderCreated() override;
  void OnDownloadError(std::string_view text) override;
  // scan collaborators
  std::string AddressText() const override;
  std::string PageTitle() const override { return titleSource_ ? titleSource_() : std::string(); }
  void Add(base::TQueueEntry entry) override;
  void AddAll(std::vector<base::TQueueEntry> entries) override;
  void ListDownloadFolders() override;
  void UpdateQueueHeader() override;
  bool QuitRequested() const override { return shutDown_; }

  // The three texts of a slot that change per fragment.
  enum TSlotText { kProgressText, kSpeedText, kTimeLeftText, kSlotTextKinds };
  struct TSlotTexts {
    std::int64_t toldMs[kSlotTextKinds] = {kNeverTold, kNeverTold, kNeverTold};
    std::optional<std::string> held[kSlotTextKinds];
  };
  static constexpr std::int64_t kNeverTold = INT64_MIN / 2;
  // Tells the text now or holds it until the slot's pause for it has passed.
  void TellSlotText(int slot, TSlotText kind, std::string text);
  void TellSlotTextNow(int slot, TSlotText kind, const std::string& text);
  void TellHeldSlotTexts();
  // A transfer began or ended: what it held back is no longer worth telling.
  void ForgetSlotTexts(int slot);
  // The unfinished entries changed (queue, slots, failed ones, run state).
  void QueueChanged();
  // Queues what the kept queue holds and takes its run state.
  void RestoreKeptQueue();
  void TrashPartialFiles(const std::vector<std::string>& paths);

  platform::EventLoop& loop_;
  settings::TApplicationOptions options_;
  TSessionSetup setup_;
  std::vector<TSessionObserver*> observers_;
  std::function<std::string()> addressSource_;
  std::function<std::string()> titleSource_;
  std::string browserAgent_;
  download::THttpClient::TCookieSource browserCookies_;
  std::string addressText_;
  // What each slot transfers, as the manager handed it out; the manager's
  // queue is mirrored here to know it (its notifications say only "the
  // oldest entry").
  std::deque<base::TQueueEntry> queued_;
  std::vector<std::optional<base::TQueueEntry>> slotEntries_;
  std::deque<base::TQueueEntry> failed_;
  std::vector<TSlotTexts> slotTexts_;
  std::unique_ptr<platform::Timer> slotTextTimer_;
  std::shared_ptr<net::TConnectionPool> pool_;
  std::unique_ptr<scan::PageScanner> scanner_;
  std::unique_ptr<download::THttpClientManager> manager_;
  std::shared_ptr<net::TSpeedLimiter> speedLimiter_;
  std::optional<std::uint64_t> speedLimitOverride_;
  std::unique_ptr<TQueueKeeper> keeper_;
  std::optional<bool> restoredRunState_;
  bool shutDown_ = false;
};

}  // namespace session
