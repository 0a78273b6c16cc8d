#include "session/DownloadSession.h"

#include <algorithm>
#include <optional>

#include "base/ErrorLog.h"
#include "base/SiteFolderName.h"
#include "base/TextRoutines.h"
#include "download/DownloadTarget.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/FileSystem.h"
#include "platform/Trash.h"
#include "settings/OptionRules.h"

namespace session {

TDownloadSession::TDownloadSession(platform::EventLoop& loop, const settings::TApplicationOptions& options,
                                   TSessionSetup setup)
    : loop_(loop), options_(options), setup_(setup) {
  const int slots = settings::SlotCount(options_);
  slotEntries_.resize(static_cast<std::size_t>(slots));
  slotTexts_.resize(static_cast<std::size_t>(slots));
  slotTextTimer_ = std::make_unique<platform::Timer>(loop_, std::max(setup_.slotTextIntervalMs, 1),
                                                     [this] { TellHeldSlotTexts(); });
  // The collaborators are private bases: named here, where they are reachable.
  scan::AddressBox& addressBox = *this;
  scan::DownloadRequestSink& downloads = *this;
  scan::DownloadFolderLister& folders = *this;
  scan::QueueHeader& queueHeader = *this;
  scan::QuitState& quit = *this;
  download::TDownloadObserver& engineObserver = *this;
  scanner_ = std::make_unique<scan::PageScanner>(
      loop_, scan::PageScannerLinks{addressBox, downloads, setup_.errorLog, setup_.prompt, folders, queueHeader, quit},
      setup_.siteQueueIntervalMs);
  scanner_->ApplySettings(options_);
  manager_ = std::make_unique<download::THttpClientManager>(loop_, slots, engineObserver, scanner_->ActiveExtensions(),
                                                            options_, setup_.timeouts, setup_.dispatchIntervalMs);
  pool_ = std::make_shared<net::TConnectionPool>(loop_);
  manager_->SetConnectionPool(pool_);
  manager_->SetProxy(ProxyServer());
  manager_->SetRetries(options_.Retries);
  // BandwidthThrottling and Bandwidth stay unapplied: SpeedLimit is the limit.
  speedLimiter_ = std::make_shared<net::TSpeedLimiter>(settings::SpeedLimitBytes(options_), setup_.speedLimitClock);
  manager_->SetSpeedLimiter(speedLimiter_);
  manager_->SetSplitting(options_.ConnectionsPerFile, options_.SplitThresholdMB);
  manager_->SetResumeUnrecorded(setup_.resumeUnrecorded);
  if (!setup_.keptQueuePath.empty()) RestoreKeptQueue();
}

TDownloadSession::~TDownloadSession() {
  Shutdown();
  // The scanner goes first: its tick feeds the manager. The manager's last
  // notifications (aborted transfers) reach no observer any more.
  observers_.clear();
  scanner_.reset();
  manager_.reset();
}

void TDownloadSession::AddObserver(TSessionObserver& observer) {
  if (std::find(observers_.begin(), observers_.end(), &observer) == observers_.end())
    observers_.push_back(&observer);
}

void TDownloadSession::RemoveObserver(TSessionObserver& observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), &observer), observers_.end());
}

template <typename Call>
void TDownloadSession::Tell(Call call) {
  // A copy: an observer may remove itself (or another) while being told.
  const std::vector<TSessionObserver*> observers = observers_;
  for (TSessionObserver* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) call(*observer);
  }
}

// Settings ---------------------------------------------------------------------

void TDownloadSession::ApplyOptions(const settings::TApplicationOptions& options) {
  if (shutDown_) return;
  settings::TApplicationOptions next = options;
  // The slots and their folder were made at start-up.
  next.MaxThreads = options_.MaxThreads;
  next.OutputDir = options_.OutputDir;
  options_ = next;
  scanner_->ApplySettings(options_);
  manager_->AddExtensions(scanner_->ActiveExtensions());
  manager_->SetProxy(ProxyServer());
  manager_->SetDuplicatePolicy(options_.OverwriteExistingFile);
  manager_->SetRetries(options_.Retries);
  speedLimiter_->SetRate(speedLimitOverride_.value_or(settings::SpeedLimitBytes(options_)));
  manager_->SetSplitting(options_.ConnectionsPerFile, options_.SplitThresholdMB);
  manager_->SetStreamOptions(options_.StreamMaxHeight, options_.StreamConnections);
  Tell([this](TSessionObserver& o) { o.OnOptionsChanged(options_); });
}

base::TProxyServer TDownloadSession::ProxyServer() const { return settings::ProxyServerOf(options_); }

void TDownloadSession::SetServerCredentials(const std::string& user, const std::string& password) {
  manager_->SetServerCredentials(user, password);
}

void TDownloadSession::SetTlsInsecure(bool insecure) { manager_->SetTlsInsecure(insecure); }

void TDownloadSession::SetBrowserSession(const std::string& userAgent,
                                         const download::THttpClient::TCookieSource& cookies) {
  manager_->SetBrowserSession(userAgent, cookies);
  browserAgent_ = userAgent;
  browserCookies_ = cookies;
}

void TDownloadSession::OverrideSpeedLimit(std::uint64_t bytesPerSecond) {
  speedLimitOverride_ = bytesPerSecond;
  speedLimiter_->SetRate(bytesPerSecond);
}

// The page -----------------------------------------------------------------------

void TDownloadSession::SetBrowserPage(std::vector<std::string> lines) {
  if (shutDown_) return;
  scanner_->SetBrowserPage(std::move(lines));
}

std::size_t TDownloadSession::ScanBrowserPage(const std::vector<std::string>& pageMedia) {
  if (shutDown_) return 0;
  // Counted by the scan itself: the tick may hand entries over while the scan
  // processes pending events.
  const std::size_t taken = scanner_->ScanBrowserPage(pageMedia);
  // The program may have ended meanwhile.
  if (shutDown_ || taken == 0) return 0;
  QueueChanged();  // kept even while they wait for the tick
  // Posted, not called: the press's handler returns first, and a tick that
  // is showing its prompt is not entered again.
  scanner_->TickSoon();
  return taken;
}

void TDownloadSession::SiteQueueTick() {
  if (shutDown_) return;
  scanner_->SiteQueueTick();
}

void TDownloadSession::ApplyBrowserSession(net::THttpTransport& http) const {
  if (!browserAgent_.empty()) http.Agent = browserAgent_;
  http.CookieSource = browserCookies_;
  http.Reference = AddressText();
}

std::string TDownloadSession::AddressText() const { return addressSource_ ? addressSource_() : addressText_; }

// The downloader ---------------------------------------------------------------------

void TDownloadSession::Start() {
  if (shutDown_) return;
  // Entries whose retries were spent get another run.
  if (!manager_->IsRunning() && !failed_.empty()) {
    std::vector<base::TQueueEntry> again(failed_.begin(), failed_.end());
    failed_.clear();
    manager_->AddAll(std::move(again));
  }
  manager_->Start();
  scanner_->SetSiteQueueTimerEnabled(manager_->IsRunning());
  Tell([this](TSessionObserver& o) { o.OnRunStateChanged(manager_->IsRunning()); });
  QueueChanged();
}

void TDownloadSession::Stop() {
  if (shutDown_) return;
  manager_->Stop();
  scanner_->SetSiteQueueTimerEnabled(false);
  Tell([](TSessionObserver& o) { o.OnRunStateChanged(false); });
  QueueChanged();
}

void TDownloadSession::Pause() {
  if (shutDown_) return;
  manager_->Pause();
  Tell([](TSessionObserver& o) { o.OnPausedChanged(true); });
}

void TDownloadSession::Resume() {
  if (shutDown_) return;
  manager_->Resume();
  Tell([](TSessionObserver& o) { o.OnPausedChanged(false); });
}

void TDownloadSession::AddEntry(base::TQueueEntry entry) { Add(std::move(entry)); }

bool TDownloadSession::QueueAddress(std::string_view address) {
  if (shutDown_) return false;
  const std::string link(base::Trim(address));
  if (base::SiteFolderName(link).empty() || link.find_first_of(" \t\r\n") != std::string::npos) return false;
  // As the site queue names a page's link: no credentials, and no comma,
  // which would split the request's text.
  std::string name = base::UrlFileName(base::AddressWithoutUserInfo(link));
  std::replace(name.begin(), name.end(), ',', '_');
  if (name.empty()) return false;
  Add(base::TQueueEntry{std::move(name), link, base::TEntryOrigin::PageLink, {}});
  return true;
}

void TDownloadSession::Add(base::TQueueEntry entry) {
  if (shutDown_) return;
  manager_->Add(std::move(entry));
}

void TDownloadSession::AddAll(std::vector<base::TQueueEntry> entries) {
  if (shutDown_) return;
  manager_->AddAll(std::move(entries));
}

void TDownloadSession::Remove(const std::vector<int>& positions) {
  if (shutDown_) return;
  std::vector<std::string> partial;
  for (const int position : positions) {
    if (position < 0 || position >= static_cast<int>(Queue().size())) continue;
    const std::string& path = Queue()[static_cast<std::size_t>(position)].Resume.TempPath;
    if (!path.empty()) partial.push_back(path);
  }
  manager_->Remove(positions);
  TrashPartialFiles(partial);
}

void TDownloadSession::TrashPartialFiles(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  const std::vector<base::TQueueEntry> unfinished = UnfinishedEntries();
  std::optional<platform::Trash> homeTrash;
  if (!setup_.trash) homeTrash.emplace(platform::Trash::HomeTrashFolder());
  const platform::Trash& trash = setup_.trash ? *setup_.trash : *homeTrash;
  for (const std::string& path : paths) {
    // Only what a transfer wrote, and only while no other entry would
    // resume it; the kept file is text a user can edit.
    if (!std::string_view(path).ends_with(download::kTempSuffix) || !platform::FileExists(path) || platform::FolderExists(path)) continue;
    if (std::any_of(unfinished.begin(), unfinished.end(),
                    [&](const base::TQueueEntry& entry) { return entry.Resume.TempPath == path; }))
      continue;
    const platform::TTrashResult result = trash.MoveToTrash(path);
    if (!result.Moved) setup_.errorLog.AddLogLine("Error: Unable to move " + path + " to the trash: " + result.Error);
  }
}

const base::TQueueEntry* TDownloadSession::SlotEntry(int slot) const {
  if (slot < 0 || slot >= static_cast<int>(slotEntries_.size())) return nullptr;
  const auto& entry = slotEntries_[static_cast<std::size_t>(slot)];
  return entry ? &*entry : nullptr;
}

bool TDownloadSession::IsIdle() const { return manager_->IsIdle() && scanner_->GetSiteQueue().Empty(); }

void TDownloadSession::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // Kept before the stop: the slots' transfers with what they recorded to
  // resume them, and the run state as the user left it.
  if (keeper_) {
    keeper_->WriteNow();
    keeper_->Close();
  }
  scanner_->SetSiteQueueTimerEnabled(false);
  // Aborts what runs; every slot reports Failed while the observers are
  // still there to clear their rows.
  manager_->Stop();
}

// Notifications from the engine --------------------------------------------------------

void TDownloadSession::OnSlotStarted(int slot) {
  base::TQueueEntry entry;
  if (!queued_.empty()) {
    entry = std::move(queued_.front());
    queued_.pop_front();
  }
  if (slot >= 0 && slot < static_cast<int>(slotEntries_.size())) slotEntries_[static_cast<std::size_t>(slot)] = entry;
  ForgetSlotTexts(slot);
  Tell([&](TSessionObserver& o) { o.OnSlotStarted(slot, entry); });
  QueueChanged();
}

void TDownloadSession::OnSlotSpeed(int slot, std::string text) { TellSlotText(slot, kSpeedText, std::move(text)); }

void TDownloadSession::OnSlotStatus(int slot, download::TSlotStatus status) {
  const bool ends = status == download::TSlotStatus::Finished || status == download::TSlotStatus::Failed;
  // The row is cleared at the end; a text held back would fill it again.
  if (ends) ForgetSlotTexts(slot);
  std::optional<base::TQueueEntry> entry;
  if (ends && slot >= 0 && slot < static_cast<int>(slotEntries_.size()))
    entry = std::exchange(slotEntries_[static_cast<std::size_t>(slot)], std::nullopt);
  const base::TQueueEntry* shown = ends ? (entry ? &*entry : nullptr) : SlotEntry(slot);
  Tell([&](TSessionObserver& o) { o.OnSlotStatus(slot, status, shown); });
  // Once the body began the transfer knows what resumes it.
  if (ends || status == download::TSlotStatus::Transferring) QueueChanged();
  // A failed transfer is logged by name, unless it failed before anything
  // was stored and its own line said why (an error status, a web page, a
  // file that could not be made).
  if (status == download::TSlotStatus::Failed && entry && !manager_->Client(slot).FailureExplained()) {
    const std::string line = "Error: Aborted - " + entry->Name;
    Tell([&](TSessionObserver& o) { o.OnDownloadError(line); });
  }
  // A transfer that failed for a passing reason, its retries spent, is kept
  // with what it recorded, for the next Start or the next run.
  if (status == download::TSlotStatus::Failed && entry && manager_->Client(slot).FailureKeepsEntry()) {
    failed_.push_back(manager_->Client(slot).CurrentEntry());
    QueueChanged();
  }
}

void TDownloadSession::OnQueueAdded(const base::TQueueEntry& entry) {
  queued_.push_back(entry);
  Tell([&](TSessionObserver& o) { o.OnQueueAdded(entry); });
  QueueChanged();
}

void TDownloadSession::OnQueueHeadDropped() {
  base::TQueueEntry entry;
  if (!queued_.empty()) {
    entry = std::move(queued_.front());
    queued_.pop_front();
  }
  Tell([&](TSessionObserver& o) { o.OnQueueHeadDropped(entry); });
  QueueChanged();
}

void TDownloadSession::OnDispatchPass() {
  if (setup_.processEventsInDispatch) loop_.ProcessPending();
}

void TDownloadSession::OnSlotProgress(int slot, std::string text) {
  TellSlotText(slot, kProgressText, std::move(text));
}

void TDownloadSession::OnSlotTimeLeft(int slot, std::string text) {
  TellSlotText(slot, kTimeLeftText, std::move(text));
}

void TDownloadSession::TellSlotText(int slot, TSlotText kind, std::string text) {
  if (setup_.slotTextIntervalMs <= 0 || slot < 0 || slot >= static_cast<int>(slotTexts_.size())) {
    TellSlotTextNow(slot, kind, text);
    return;
  }
  TSlotTexts& texts = slotTexts_[static_cast<std::size_t>(slot)];
  const std::int64_t now = static_cast<std::int64_t>(platform::TickCountMs());
  if (now - texts.toldMs[kind] >= setup_.slotTextIntervalMs) {
    texts.toldMs[kind] = now;
    texts.held[kind].reset();
    TellSlotTextNow(slot, kind, text);
    return;
  }
  texts.held[kind] = std::move(text);
  if (!slotTextTimer_->Enabled()) slotTextTimer_->SetEnabled(true);
}

void TDownloadSession::TellSlotTextNow(int slot, TSlotText kind, const std::string& text) {
  switch (kind) {
    case kProgressText: Tell([&](TSessionObserver& o) { o.OnSlotProgress(slot, text); }); break;
    case kSpeedText: Tell([&](TSessionObserver& o) { o.OnSlotSpeed(slot, text); }); break;
    case kTimeLeftText: Tell([&](TSessionObserver& o) { o.OnSlotTimeLeft(slot, text); }); break;
    case kSlotTextKinds: break;
  }
}

void TDownloadSession::TellHeldSlotTexts() {
  slotTextTimer_->SetEnabled(false);
  const std::int64_t now = static_cast<std::int64_t>(platform::TickCountMs());
  for (std::size_t slot = 0; slot < slotTexts_.size(); ++slot) {
    for (int kind = 0; kind < kSlotTextKinds; ++kind) {
      std::optional<std::string>& held = slotTexts_[slot].held[kind];
      if (!held) continue;
      const std::string text = std::move(*held);
      held.reset();
      // The pause restarts, so that a steady flow is told once per pause.
      slotTexts_[slot].toldMs[kind] = now;
      TellSlotTextNow(static_cast<int>(slot), static_cast<TSlotText>(kind), text);
    }
  }
}

void TDownloadSession::ForgetSlotTexts(int slot) {
  if (slot < 0 || slot >= static_cast<int>(slotTexts_.size())) return;
  slotTexts_[static_cast<std::size_t>(slot)] = TSlotTexts{};
}

void TDownloadSession::OnQueueRemoved(int position) {
  if (position >= 0 && position < static_cast<int>(queued_.size())) queued_.erase(queued_.begin() + position);
  Tell([&](TSessionObserver& o) { o.OnQueueRemoved(position); });
  QueueChanged();
}

void TDownloadSession::OnQueueInserted(int position, const base::TQueueEntry& entry) {
  if (position >= 0 && position <= static_cast<int>(queued_.size())) queued_.insert(queued_.begin() + position, entry);
  Tell([&](TSessionObserver& o) { o.OnQueueInserted(position, entry); });
  QueueChanged();
}

std::vector<base::TQueueEntry> TDownloadSession::UnfinishedEntries() const {
  std::vector<base::TQueueEntry> entries;
  for (int slot = 0; slot < manager_->SlotCount(); ++slot) {
    if (!SlotEntry(slot)) continue;
    // The client's copy carries what the transfer recorded to resume it.
    entries.push_back(manager_->Client(slot).CurrentEntry());
  }
  entries.insert(entries.end(), Queue().begin(), Queue().end());
  // Links "Download!" found that wait for the site queue's tick (the
  // downloader was stopped): kept as the entries they become.
  const std::vector<base::TQueueEntry> waiting = scanner_->SiteQueueRequests();
  entries.insert(entries.end(), waiting.begin(), waiting.end());
  entries.insert(entries.end(), failed_.begin(), failed_.end());
  return entries;
}

void TDownloadSession::QueueChanged() {
  if (keeper_) keeper_->Schedule();
}

void TDownloadSession::RestoreKeptQueue() {
  keeper_ = std::make_unique<TQueueKeeper>(loop_, setup_.keptQueuePath, setup_.keptQueueWriteIntervalMs,
                                           setup_.errorLog, [this] { return TKeptQueue{IsRunning(), UnfinishedEntries()}; });
  TQueueFileRead read = keeper_->Load();
  // A program that was killed wrote its last queue a moment before: a
  // transfer it names as begun may have finished since. Its file is there
  // and its ".$$$" is gone; queued again it would only become a numbered
  // copy. (An entry that had not begun stays, whatever files exist.)
  std::vector<base::TQueueEntry> entries;
  for (base::TQueueEntry& entry : read.Queue.Entries) {
    if (!entry.Resume.TempPath.empty() && !platform::FileExists(entry.Resume.TempPath)) {
      const std::string finished = download::ComputeDownloadTarget(entry, options_.OutputDir).TargetPath;
      if (platform::FileExists(finished)) {
        setup_.errorLog.AddLogLine("Finished before the last run ended: " + entry.Name + " - " + finished);
        continue;
      }
    }
    entries.push_back(std::move(entry));
  }
  // Through the manager, so that every observer's view shows them.
  if (!entries.empty()) manager_->AddAll(std::move(entries));
  if (!read.HasRunState) return;
  restoredRunState_ = read.Queue.Running;
  if (read.Queue.Running) Start();
}

void TDownloadSession::OnFolderCreated() { ListDownloadFolders(); }

void TDownloadSession::OnDownloadError(std::string_view text) {
  Tell([&](TSessionObserver& o) { o.OnDownloadError(text); });
}

void TDownloadSession::ListDownloadFolders() {
  Tell([](TSessionObserver& o) { o.OnFoldersChanged(); });
}

void TDownloadSession::UpdateQueueHeader() {
  Tell([](TSessionObserver& o) { o.OnQueueHeaderChanged(); });
  QueueChanged();  // the site queue took or handed over links
}

}  // namespace session
