/*
 * Runs a download queue over a fixed set of client slots on one event loop. Entries enter Pending
 * through Add or AddAll. A dispatch pass, from the repeating timer or posted early by
 * DispatchSoon, pops the queue head, checks its extension and hands it to the first idle client,
 * or drops it and tells the observer. Setting calls fan out to every existing client. Nothing is
 * handed out until Start; Stop aborts the clients and puts their interrupted entries back at the
 * queue front.
 */
#include "download/HttpClientManager.h"

#include <algorithm>
#include <cstdlib>

#include "base/TextRoutines.h"
#include "download/YouTubeEntry.h"
#include "platform/EventLoop.h"
#include "settings/OptionRules.h"
#include "stream/StreamKind.h"

namespace download {

namespace {

// The extension of a text: from its last "." after its last "/" and ":",
// lower-cased; empty when there is none.
std::string TextExtension(std::string_view text) {
  // The slash and colon checks stop a dot in a directory or host from counting: "site.com:8080"
  // and "dir.x/file" give empty, while "a.b/clip.FLV" gives ".flv", dot included.
  const auto dot = text.rfind('.');
  if (dot == std::string_view::npos) return {};
  const auto slash = text.rfind('/');
  const auto colon = text.rfind(':');
  if (slash != std::string_view::npos && slash > dot) return {};
  if (colon != std::string_view::npos && colon > dot) return {};
  return base::LowerCase(text.substr(dot));
}
}  // namespace

THttpClientManager::THttpClientManager(platform::EventLoop& loop, int slotCount, TDownloadObserver& observer,
                                       const std::vector<std::string>& allowedExtensions,
                                       const settings::TApplicationOptions& options, TClientTimeouts timeouts,
                                       int dispatchIntervalMs)
    : Loop(loop), AllowedExtensions(allowedExtensions), AppOptions(options), Observer(observer) {
  // The timer calls back into this object, so the destructor disables it before the clients go.
  // Start enables it.
  DispatchTimer = std::make_unique<platform::Timer>(loop, dispatchIntervalMs, [this] { OnDispatchTimer(); });
  // Lower-cased to match TextExtension's output, which keeps the leading dot, so list entries must
  // be written like ".flv" to ever match.
  for (auto& ext : AllowedExtensions) ext = base::LowerCase(ext);
  // A negative slotCount leaves the manager with no clients, so no pass ever finds an idle slot.
  Clients.reserve(static_cast<std::size_t>(std::max(slotCount, 0)));
  for (int i = 0; i < slotCount; ++i) {
    Clients.push_back(std::make_unique<THttpClient>(loop, i, AppOptions.OutputDir, observer, *this,
                                                    AppOptions.OverwriteExistingFile,
                                                    AppOptions.BandwidthThrottling != 0, AppOptions.Bandwidth,
                                                    timeouts));
  }
  // These setters only reach clients already in Clients, so they run after every client is built.
  SetSplitting(AppOptions.ConnectionsPerFile, AppOptions.SplitThresholdMB);
  SetStreamOptions(AppOptions.StreamMaxHeight, AppOptions.StreamConnections);
}

THttpClientManager::~THttpClientManager() {
  *Alive = false;
  DispatchTimer->SetEnabled(false);
  for (auto& client : Clients) {
    client->AbortDownload();
    client.reset();
  }
}

void THttpClientManager::SetProxy(const base::TProxyServer& proxy) {
  for (auto& client : Clients) client->SetProxy(proxy);
}

void THttpClientManager::SetConnectionPool(const std::shared_ptr<net::TConnectionPool>& pool) {
  for (auto& client : Clients) client->SetConnectionPool(pool);
}

void THttpClientManager::SetTlsInsecure(bool insecure) {
  for (auto& client : Clients) client->SetTlsInsecure(insecure);
}

void THttpClientManager::SetBrowserSession(const std::string& userAgent, const THttpClient::TCookieSource& cookies) {
  for (auto& client : Clients) client->SetBrowserSession(userAgent, cookies);
}

void THttpClientManager::SetServerCredentials(const std::string& user, const std::string& password) {
  for (auto& client : Clients) client->SetServerCredentials(user, password);
}

void THttpClientManager::SetDuplicatePolicy(std::uint8_t policy) {
  for (auto& client : Clients) client->SetDuplicatePolicy(policy);
}

void THttpClientManager::AddExtensions(const std::vector<std::string>& extensions) {
  for (const auto& ext : extensions) AllowedExtensions.push_back(base::LowerCase(ext));
}

void THttpClientManager::SetRetries(int retries) {
  for (auto& client : Clients) client->SetRetries(retries);
}

void THttpClientManager::SetSpeedLimiter(const std::shared_ptr<net::TSpeedLimiter>& limiter) {
  for (auto& client : Clients) client->SetSpeedLimiter(limiter);
}

void THttpClientManager::SetSplitting(int connectionsPerFile, int thresholdMB) {
  // Computed in 64 bits before multiplying: 20 MB becomes 20971520 bytes, and large values cannot
  // overflow int.
  const std::int64_t threshold = static_cast<std::int64_t>(settings::ClampSplitThresholdMB(thresholdMB)) * 1024 * 1024;
  for (auto& client : Clients) {
    client->SetConnectionsPerFile(settings::ClampConnectionsPerFile(connectionsPerFile));
    client->SetSplitThreshold(threshold);
  }
}

void THttpClientManager::SetStreamOptions(int maxHeight, int connections) {
  for (auto& client : Clients) client->SetStreamOptions(maxHeight, connections);
}

void THttpClientManager::SetResumeUnrecorded(bool resume) {
  for (auto& client : Clients) client->SetResumeUnrecorded(resume);
}

void THttpClientManager::Start() {
  // Calling Start again does nothing. It does not clear Paused and does not dispatch at once; the
  // first pass comes at the next tick.
  if (RunState == TRunState::Running) return;
  RunState = TRunState::Running;
  DispatchTimer->SetEnabled(true);
}

void THttpClientManager::Stop() {
  RunState = TRunState::Stopped;
  DispatchTimer->SetEnabled(false);
  std::vector<base::TQueueEntry> interrupted;
  for (auto& client : Clients) {
    // Read before the abort, so only slots that were actually transferring get their entry
    // requeued.
    const bool busy = client->State() != TClientState::Idle;
    // Taken before the abort: it carries the ".$$$" file and its validators.
    base::TQueueEntry entry = client->CurrentEntry();
    client->AbortDownload();
    if (busy) interrupted.push_back(std::move(entry));
  }
  // Inserting the i-th entry at index i keeps slot order ahead of older queued entries. The index
  // reported to the observer is where that entry now sits.
  for (std::size_t i = 0; i < interrupted.size(); ++i) {
    const auto at = Pending.begin() + static_cast<std::ptrdiff_t>(i);
    Pending.insert(at, std::move(interrupted[i]));
    Observer.OnQueueInserted(static_cast<int>(i), Pending[i]);
  }
}

// Running transfers continue; only new hand-outs stop.
void THttpClientManager::Pause() {
  Paused = true;
  DispatchTimer->SetEnabled(false);
}

void THttpClientManager::Resume() {
  Paused = false;
  DispatchTimer->SetEnabled(true);
}

void THttpClientManager::Add(base::TQueueEntry entry) {
  // Unlike AddAll, this does not post a pass; the entry waits for the next tick.
  Pending.push_back(std::move(entry));
  Observer.OnQueueAdded(Pending.back());
}

void THttpClientManager::AddAll(std::vector<base::TQueueEntry> entries) {
  for (base::TQueueEntry& entry : entries) {
    Pending.push_back(std::move(entry));
    Observer.OnQueueAdded(Pending.back());
  }
  DispatchSoon();
}

void THttpClientManager::Remove(const std::vector<int>& positions) {
  const bool running = RunState == TRunState::Running;
  if (running) DispatchTimer->SetEnabled(false);
  // Highest first so each erase leaves lower positions valid. For {1,3}, 3 goes then 1; ascending
  // order would remove what was position 4. Duplicates are collapsed so one entry is not removed
  // twice.
  std::vector<int> highestFirst = positions;
  std::sort(highestFirst.begin(), highestFirst.end(), std::greater<>());
  highestFirst.erase(std::unique(highestFirst.begin(), highestFirst.end()), highestFirst.end());
  for (int position : highestFirst) {
    if (position < 0 || position >= static_cast<int>(Pending.size())) continue;
    Pending.erase(Pending.begin() + position);
    Observer.OnQueueRemoved(position);
  }
  if (running) DispatchTimer->SetEnabled(true);
}

void THttpClientManager::NotifyError(std::string_view text) { Observer.OnDownloadError(text); }

void THttpClientManager::NotifyFolderCreated() { Observer.OnFolderCreated(); }

void THttpClientManager::ClientBecameIdle(THttpClient&) {
  // Start the next transfer at once instead of at the next tick.
  DispatchSoon();
}

void THttpClientManager::DispatchSoon() {
  // At most one posted task at a time; PassPosted is cleared when it runs.
  if (RunState != TRunState::Running || Paused || Pending.empty() || PassPosted) return;
  PassPosted = true;
  Loop.PostGuardedTask(Alive, [this] {
    PassPosted = false;
    // Skipped if a pass is already under way, for example one the observer's callback is inside.
    if (!InPass) OnDispatchTimer();
  });
}

bool THttpClientManager::IsIdle() const {
  if (!Pending.empty()) return false;
  for (const auto& client : Clients)
    if (client->State() != TClientState::Idle) return false;
  return true;
}

bool THttpClientManager::IsAllowedEntry(const base::TQueueEntry& entry) const {
  // Any-extension and YouTube entries, and stream addresses, are accepted before any extension
  // check.
  if (entry.TakesAnyExtension() || IsYouTubeEntryAnyCase(entry)) return true;
  // A stream is stored as a video whatever the list says of ".m3u8" or ".mpd".
  if (stream::StreamKindOfAddress(entry.Address) != stream::TStreamKind::None) return true;
  auto allowed = [this](const std::string& ext) {
    // An empty extension never matches, so an address without a usable dot is refused unless an
    // earlier rule accepted it.
    return !ext.empty() && std::find(AllowedExtensions.begin(), AllowedExtensions.end(), ext) != AllowedExtensions.end();
  };
  // The extension before the query ("clip.flv?session=7"), or that of the
  // whole entry, as before, for links that name the file in their query
  // ("get.php?file=a.flv").
  const std::string_view address = entry.Address;
  const auto query = address.find('?');
  if (query != std::string_view::npos && allowed(TextExtension(address.substr(0, query)))) return true;
  return allowed(TextExtension(address));
}

void THttpClientManager::OnDispatchTimer() {
  // Stops re-entry from the observer's callbacks during the pass.
  if (InPass) return;
  InPass = true;
  // A local copy keeps the flag readable even if the observer destroys the manager, whose Alive
  // member would then be gone.
  std::shared_ptr<bool> alive = Alive;
  // Off during the pass so no tick arrives mid-pass; it is re-armed at the end.
  DispatchTimer->SetEnabled(false);
  while (RunState == TRunState::Running && !Pending.empty() && !Paused) {
    Observer.OnDispatchPass();
    if (!*alive) return;  // not expected: the observer destroyed the manager
    // The observer's pass may have changed everything.
    if (RunState != TRunState::Running || Pending.empty() || Paused) break;
    THttpClient* idle = nullptr;
    for (auto& client : Clients) {
      if (client->State() == TClientState::Idle) {
        idle = client.get();
        break;
      }
    }
    // With no idle slot, the rest of the queue waits for ClientBecameIdle or the next tick.
    if (!idle) break;
    // Popped before the check: a refused entry is discarded, not requeued.
    base::TQueueEntry entry = std::move(Pending.front());
    Pending.pop_front();
    if (IsAllowedEntry(entry)) {
      Observer.OnSlotStarted(idle->Slot());
      // Marked Assigned before starting, so the next loop round does not pick this slot again
      // whatever StartDownload does to its state.
      idle->SetState(TClientState::Assigned);
      idle->StartDownload(entry);
    } else {
      Observer.OnQueueHeadDropped();
    }
  }
  InPass = false;
  // Not re-armed while paused; Resume re-enables it.
  if (!Paused) DispatchTimer->SetEnabled(true);
}

}  // namespace download
