// TPlaylistProbes: fetches (GET) each queued HLS playlist, at most
// `maxRunning` at once, and reports per row what it holds, so that the prompt
// can offer a master's variants before anything is downloaded. For a master
// it also fetches the media playlist of the variant ChooseVariant picks under
// `maxHeight`, to learn the stream's duration for the size estimates. The
// requests go out as THeadProbes' do (the download clients' headers, the
// proxy, kept connections, the speed limit, relocations followed); no body
// over kMaxBytes is read: such a playlist is reported unreadable. Each row is
// reported once, from the loop, in the order the answers come. After Cancel
// (or destruction) nothing more is reported and the connections still open
// are closed. The result handler may cancel or destroy the probes. Loop
// thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ProxyServer.h"
#include "download/HeadProbes.h"
#include "net/ConnectionPool.h"
#include "stream/HlsPlaylist.h"

namespace download {

struct TPlaylistProbeResult {
  // The playlist's answer as a HEAD probe would report it. For a readable
  // playlist Size is -1: the playlist's own length says nothing of the stream's.
  TProbeResult Head;
  bool Readable = false;  // the body read as an HLS playlist; Playlist holds it
  stream::THlsPlaylist Playlist;
  std::size_t Choice = 0;  // a master's: the index of the variant ChooseVariant picks
  // The media's length in seconds (a master's: that of the chosen variant);
  // 0 when unknown: live, or the variant's playlist could not be read.
  double TotalSeconds = 0;
  std::string Problem;  // why an answered playlist is not Readable (too large, not HLS)
};

// The type column's text of a probed playlist: "HLS stream, 2:05" for a
// finished media playlist, "HLS stream, live" for a live one, "HLS stream: "
// and the chosen variant's description for a master; for one that is not
// readable, what a HEAD probe would show.
std::string PlaylistTypeText(const TPlaylistProbeResult& result);
// The size column's text: "" for a master (its variants' descriptions carry
// the estimates), "unknown" for a media playlist, else a HEAD probe's.
std::string PlaylistSizeText(const TPlaylistProbeResult& result);

class TPlaylistProbes {
 public:
  static constexpr std::size_t kMaxRunning = 4;
  static constexpr std::int64_t kMaxBytes = 1 << 20;
  using ResultEvent = std::function<void(std::size_t row, const TPlaylistProbeResult& result)>;

  TPlaylistProbes(platform::EventLoop& loop, base::TProxyServer proxy, int maxHeight, ResultEvent onResult,
                  std::size_t maxRunning = kMaxRunning, int answerTimeoutMs = THeadProbes::kAnswerTimeoutMs);
  ~TPlaylistProbes();  // cancels
  TPlaylistProbes(const TPlaylistProbes&) = delete;
  TPlaylistProbes& operator=(const TPlaylistProbes&) = delete;

  // As THeadProbes' setters: for probes started after the call.
  void SetTlsCaFile(std::string file) { tlsCaFile_ = std::move(file); }
  void SetConnectionPool(std::shared_ptr<net::TConnectionPool> pool) { pool_ = std::move(pool); }
  void SetSpeedLimiter(std::shared_ptr<net::TSpeedLimiter> limiter) { speedLimiter_ = std::move(limiter); }

  // Queues a probe of the playlist at `address` for `row`; it starts at once
  // when fewer than `maxRunning` run.
  void Add(std::size_t row, std::string address);
  // Drops the queued probes and ends the running ones without a report.
  void Cancel();

  std::size_t Running() const;
  std::size_t Waiting() const { return queue_.size(); }

 private:
  struct Probe {
    std::size_t row;
    std::string address;
  };
  struct Slot;

  Slot& FreeSlot();
  void StartNext(Slot& slot);
  // Starts a GET of `address` on `slot`; false (and `failure` set) when it
  // could not be started.
  bool Request(Slot& slot, const std::string& address, std::string& failure);
  void RequestDone(Slot& slot, std::uint16_t error);
  void PlaylistDone(Slot& slot, std::uint16_t error);
  void VariantDone(Slot& slot, std::uint16_t error);
  void TimedOut(Slot& slot);
  // Reports `result` and, unless the handler cancelled, starts the next probe on `slot`.
  void Report(Slot& slot, TPlaylistProbeResult result);

  platform::EventLoop& loop_;
  base::TProxyServer proxy_;
  int maxHeight_;
  ResultEvent onResult_;
  std::size_t maxRunning_;
  int answerTimeoutMs_;
  std::string tlsCaFile_;
  std::shared_ptr<net::TConnectionPool> pool_;
  std::shared_ptr<net::TSpeedLimiter> speedLimiter_;
  std::deque<Probe> queue_;
  std::vector<std::unique_ptr<Slot>> slots_;
  // Replaced on Cancel: a handler that finds its token false has been cancelled.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace download
