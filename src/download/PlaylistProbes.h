// TPlaylistProbes: fetches (GET) each queued HLS playlist or DASH manifest,
// at most `maxRunning` at once, and reports per row what it holds, so that
// the prompt can offer a stream's choices before anything is downloaded. For
// an HLS master it also fetches the media playlist of the variant
// ChooseVariant picks under `maxHeight`, to learn the stream's duration for
// the size estimates; a manifest holds all it needs. An answer counts as a
// manifest as the download decides it: not an HLS body, and a DASH body,
// Content-Type or final address. The requests go out as THeadProbes' do (the
// download clients' headers, the proxy, kept connections, the speed limit,
// relocations followed); no body over kMaxBytes is read: such a playlist or
// manifest is reported unreadable. Each row is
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

// One line of a stream's drop-down: what it shows, and what picking it hands
// to the download as the preferred variant (an HLS variant's address, a DASH
// Representation's id).
struct TStreamOption {
  std::string Text;
  std::string Value;
  bool operator==(const TStreamOption&) const = default;
};

struct TPlaylistProbeResult {
  // The answer as a HEAD probe would report it. For a readable playlist or
  // manifest Size is -1: its own length says nothing of the stream's.
  TProbeResult Head;
  // The body read as an HLS playlist (Playlist holds it) or, with Dash, as
  // a DASH manifest the download would accept.
  bool Readable = false;
  // The answer is a DASH manifest: Playlist is unused, and when not Readable
  // the manifest was refused (encrypted, live, not DASH after all) for Problem.
  bool Dash = false;
  stream::THlsPlaylist Playlist;
  // The index of the default among Options: for a master the variant
  // ChooseVariant picks, for a manifest the video Representation
  // ChooseDashRepresentations picks without a preference.
  std::size_t Choice = 0;
  // The media's length in seconds (a master's: that of the chosen variant,
  // a manifest's: its Periods'); 0 when unknown: live, or the variant's
  // playlist could not be read.
  double TotalSeconds = 0;
  // A manifest's default choice, as DescribeDashChoice words it.
  std::string Description;
  // The drop-down's lines, one per variant or unprotected video
  // Representation, each worded as the download would fetch it if picked;
  // empty when there are fewer than two to choose from.
  std::vector<TStreamOption> Options;
  std::string Problem;  // why an answered playlist or manifest is not Readable (too large, not HLS, refused)
};

// The type column's text of a probed playlist: "HLS stream, 2:05" for a
// finished media playlist, "HLS stream, live" for a live one, "HLS stream: "
// and the chosen variant's description for a master, "DASH stream: " and the
// default choice's for a manifest; a refused manifest's Problem; for
// anything else not readable, what a HEAD probe would show.
std::string PlaylistTypeText(const TPlaylistProbeResult& result);
// The size column's text: "" for a master or a manifest (the descriptions
// carry the estimates) and for a refused manifest (as for a failed probe),
// "unknown" for a media playlist, else a HEAD probe's.
std::string PlaylistSizeText(const TPlaylistProbeResult& result);
// A manifest that answered but that the download would refuse.
inline bool ManifestRefused(const TPlaylistProbeResult& result) { return result.Dash && !result.Readable; }

class TPlaylistProbes {
 public:
  static constexpr std::size_t kMaxRunning = 4;
  // A playlist is a few kilobytes; a manifest that lists every segment of a
  // film one by one (SegmentList) runs to a few megabytes.
  static constexpr std::int64_t kMaxBytes = 4 << 20;
  using ResultEvent = std::function<void(std::size_t row, const TPlaylistProbeResult& result)>;

  TPlaylistProbes(platform::EventLoop& loop, base::TProxyServer proxy, int maxHeight, ResultEvent onResult,
                  std::size_t maxRunning = kMaxRunning, int answerTimeoutMs = THeadProbes::kAnswerTimeoutMs);
  ~TPlaylistProbes();  // cancels
  TPlaylistProbes(const TPlaylistProbes&) = delete;
  TPlaylistProbes& operator=(const TPlaylistProbes&) = delete;

  // As THeadProbes' setters: for probes started after the call.
  void SetTlsCaFile(std::string file) { tlsCaFile_ = std::move(file); }
  void SetConnectionPool(std::shared_ptr<net::TConnectionPool> pool) { pool_ = std::move(pool); }
  // Called for each transport once it is set up, to add what the downloads
  // of the rows would send (the browser's session); null: nothing.
  void SetRequestSetup(std::function<void(net::THttpTransport&)> setup) { requestSetup_ = std::move(setup); }
  void SetSpeedLimiter(std::shared_ptr<net::TSpeedLimiter> limiter) { speedLimiter_ = std::move(limiter); }
  // The language a manifest's audio is chosen in (a tag or a locale);
  // THttpClient::SystemLanguage() unless set, as the download uses.
  void SetLanguage(std::string language) { language_ = std::move(language); }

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
  // Reads the manifest `body`, fetched from `finalAddress`, into `result`:
  // its choices, or why the download would refuse it.
  void ManifestRead(const std::string& body, const std::string& finalAddress, TPlaylistProbeResult& result) const;
  void TimedOut(Slot& slot);
  // Reports `result` and, unless the handler cancelled, starts the next probe on `slot`.
  void Report(Slot& slot, TPlaylistProbeResult result);

  platform::EventLoop& loop_;
  base::TProxyServer proxy_;
  int maxHeight_;
  std::string language_;
  ResultEvent onResult_;
  std::size_t maxRunning_;
  int answerTimeoutMs_;
  std::string tlsCaFile_;
  std::shared_ptr<net::TConnectionPool> pool_;
  std::shared_ptr<net::TSpeedLimiter> speedLimiter_;
  std::function<void(net::THttpTransport&)> requestSetup_;
  std::deque<Probe> queue_;
  std::vector<std::unique_ptr<Slot>> slots_;
  // Replaced on Cancel: a handler that finds its token false has been cancelled.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace download
