// THttpClientManager: the download queue and a fixed set of download slots
// (THttpClient). Every 10 ms, while running and not paused, a dispatch pass
// hands the oldest queued entry to the first idle slot. Every change of the
// queue is announced to the observer, in the order of the changes; what the
// slots report goes to the same observer. Loop thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/ProxyServer.h"
#include "base/QueueEntry.h"
#include "download/DownloadNotifications.h"
#include "download/HttpClient.h"
#include "settings/ApplicationOptions.h"

namespace platform {
class EventLoop;
class Timer;
}  // namespace platform

namespace download {

enum class TRunState { Stopped, Running };

inline constexpr int kDispatchIntervalMs = 10;

class THttpClientManager final : public TDownloadReporter {
 public:
  // `slotCount` clients, client i created with (i, OutputDir, observer,
  // OverwriteExistingFile, BandwidthThrottling, Bandwidth) of `options`.
  // The dispatch interval is 10 ms; tests may stretch it.
  THttpClientManager(platform::EventLoop& loop, int slotCount, TDownloadObserver& observer,
                     const std::vector<std::string>& allowedExtensions,
                     const settings::TApplicationOptions& options, TClientTimeouts timeouts = {},
                     int dispatchIntervalMs = kDispatchIntervalMs);
  ~THttpClientManager() override;
  THttpClientManager(const THttpClientManager&) = delete;
  THttpClientManager& operator=(const THttpClientManager&) = delete;

  void SetProxy(const base::TProxyServer& proxy);
  // Server credentials for every slot (velmora-get's --user).
  void SetServerCredentials(const std::string& user, const std::string& password);
  // Every slot's https without verifying certificates (velmora-get
  // --insecure only; the desktop program never calls it).
  void SetTlsInsecure(bool insecure);
  // The browser's User-Agent and cookies, for every slot's entries from the
  // browser (THttpClient::SetBrowserSession).
  void SetBrowserSession(const std::string& userAgent, const THttpClient::TCookieSource& cookies);
  // The kept connections every slot takes from and leaves in.
  void SetConnectionPool(const std::shared_ptr<net::TConnectionPool>& pool);
  // Every slot's duplicate-file policy (OverwriteExistingFile), from the
  // next transfer on.
  void SetDuplicatePolicy(std::uint8_t policy);
  // Appends to the allowed extensions; existing ones stay.
  void AddExtensions(const std::vector<std::string>& extensions);
  // Every slot's retry count for failures that may pass.
  void SetRetries(int retries);
  // The one speed limiter every slot's transport shares (nullptr: none).
  void SetSpeedLimiter(const std::shared_ptr<net::TSpeedLimiter>& limiter);
  // Every slot's connections per file and split threshold (in mebibytes),
  // from each slot's next file on.
  void SetSplitting(int connectionsPerFile, int thresholdMB);
  // Every slot's stream settings: the height cap (0: none) and the
  // connections of one stream.
  void SetStreamOptions(int maxHeight, int connections);
  // Every slot continues ".$$$" files no record claims (velmora-get -c).
  void SetResumeUnrecorded(bool resume);
  void Start();
  // Stops handing out and aborts every slot (each reports Failed); the queue
  // stays, and the interrupted transfers go back to its front, in slot
  // order, with what they recorded to be resumed (OnQueueInserted).
  void Stop();
  void Pause();
  void Resume();
  bool IsRunning() const { return RunState == TRunState::Running; }
  bool IsPaused() const { return Paused; }

  // Appends an entry and announces it. An entry that TakesAnyExtension() is
  // handed out whatever its extension, or without one; the others only with
  // an allowed one.
  void Add(base::TQueueEntry entry);
  // Appends and announces each entry, in order, and hands them out from the
  // next pass of the loop on rather than at the dispatch timer's next turn.
  void AddAll(std::vector<base::TQueueEntry> entries);
  // Removes the entries at the given queue positions (0 = oldest), highest
  // first, announcing each. Positions outside the queue are ignored.
  void Remove(const std::vector<int>& positions);

  // TDownloadReporter, for the clients.
  void NotifyError(std::string_view text) override;
  void NotifyFolderCreated() override;
  void ClientBecameIdle(THttpClient& client) override;

  // Inspection.
  const std::deque<base::TQueueEntry>& PendingEntries() const { return Pending; }
  int SlotCount() const { return static_cast<int>(Clients.size()); }
  THttpClient& Client(int slot) { return *Clients[static_cast<std::size_t>(slot)]; }
  // True when the queue is empty and every slot idle.
  bool IsIdle() const;
  // Whether `entry` may be downloaded: one that takes any extension, a
  // YouTube entry, an HLS stream by its address, or one whose address's
  // extension (query cut off) is allowed.
  bool IsAllowedEntry(const base::TQueueEntry& entry) const;

  // The dispatch pass (the timer's tick).
  void OnDispatchTimer();

 private:
  // Posts a dispatch pass unless one is on its way.
  void DispatchSoon();

  platform::EventLoop& Loop;
  bool Paused = false;
  std::vector<std::string> AllowedExtensions;
  settings::TApplicationOptions AppOptions;
  TDownloadObserver& Observer;
  std::deque<base::TQueueEntry> Pending;
  std::vector<std::unique_ptr<THttpClient>> Clients;
  std::unique_ptr<platform::Timer> DispatchTimer;
  TRunState RunState = TRunState::Stopped;
  bool InPass = false;
  bool PassPosted = false;
  std::shared_ptr<bool> Alive = std::make_shared<bool>(true);
};

}  // namespace download
