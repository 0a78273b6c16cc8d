#include "download/PlaylistProbes.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include "base/UriResolve.h"
#include "download/HttpClient.h"
#include "net/BrowserHeaders.h"
#include "net/HttpTransport.h"
#include "net/Stream.h"
#include "platform/EventLoop.h"
#include "stream/DashChoice.h"
#include "stream/DashManifest.h"
#include "stream/StreamChoice.h"
#include "stream/StreamKind.h"

namespace download {

namespace {

// "2:05", "1:02:05".
std::string DurationText(double seconds) {
  const long long whole = std::llround(seconds);
  char text[48];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

// The length the media would have, where it can be known: a live playlist's
// window says nothing of how long the stream runs.
double KnownSeconds(const stream::THlsPlaylist& media) { return media.Live() ? 0 : media.TotalDuration(); }

// As the download tells a manifest from a playlist: an HLS body wins, then
// any of the body, the type and the address saying DASH.
bool IsDashAnswer(const std::string& body, const std::string& contentType, const std::string& finalAddress) {
  if (stream::BodyLooksLikeHls(body)) return false;
  return stream::BodyLooksLikeDash(body) || stream::StreamKindOfContentType(contentType) == stream::TStreamKind::Dash ||
         stream::StreamKindOfAddress(finalAddress) == stream::TStreamKind::Dash;
}

// A master's drop-down: every variant, with the estimate of the chosen one's
// duration.
void AddVariantOptions(TPlaylistProbeResult& result) {
  const std::vector<stream::THlsVariant>& variants = result.Playlist.Variants;
  if (!result.Readable || result.Dash || !result.Playlist.Master || variants.size() < 2) return;
  for (const stream::THlsVariant& variant : variants)
    result.Options.push_back({stream::DescribeVariant(variant, result.TotalSeconds), variant.Uri});
}

}  // namespace

std::string PlaylistTypeText(const TPlaylistProbeResult& result) {
  if (ManifestRefused(result)) return result.Problem;
  if (!result.Readable) return ProbeTypeText(result.Head);
  if (result.Dash) return "DASH stream: " + result.Description;
  const stream::THlsPlaylist& playlist = result.Playlist;
  if (playlist.Master) {
    if (result.Choice >= playlist.Variants.size()) return "HLS stream";
    return "HLS stream: " + stream::DescribeVariant(playlist.Variants[result.Choice], result.TotalSeconds);
  }
  if (playlist.Live()) return "HLS stream, live";
  return "HLS stream, " + DurationText(result.TotalSeconds);
}

std::string PlaylistSizeText(const TPlaylistProbeResult& result) {
  if (ManifestRefused(result)) return "";
  if (!result.Readable) return ProbeSizeText(result.Head);
  return result.Dash || result.Playlist.Master ? "" : "unknown";
}

// One transport and what it works on. `busy` is false between probes and
// after Cancel, so that a late event of the transport is not taken as an
// answer. A master's probe goes on with its variant's playlist on the same
// slot (`variant` set), carrying what the master gave in `result`.
struct TPlaylistProbes::Slot {
  std::unique_ptr<net::THttpTransport> http;
  std::unique_ptr<platform::Timer> timer;
  net::TMemoryStream body;
  std::size_t row = 0;
  std::string finalAddress;  // after relocations, what references resolve against
  bool busy = false;
  bool timedOut = false;
  bool tooLarge = false;
  bool variant = false;
  TProbeResult answerOfTooLarge;
  TPlaylistProbeResult result;
};

TPlaylistProbes::TPlaylistProbes(platform::EventLoop& loop, base::TProxyServer proxy, int maxHeight,
                                 ResultEvent onResult, std::size_t maxRunning, int answerTimeoutMs)
    : loop_(loop),
      proxy_(std::move(proxy)),
      maxHeight_(maxHeight),
      language_(THttpClient::SystemLanguage()),
      onResult_(std::move(onResult)),
      maxRunning_(maxRunning == 0 ? 1 : maxRunning),
      answerTimeoutMs_(answerTimeoutMs) {}

TPlaylistProbes::~TPlaylistProbes() { Cancel(); }

std::size_t TPlaylistProbes::Running() const {
  std::size_t running = 0;
  for (const auto& slot : slots_) running += slot->busy ? 1 : 0;
  return running;
}

void TPlaylistProbes::Add(std::size_t row, std::string address) {
  queue_.push_back({row, std::move(address)});
  if (Running() >= maxRunning_) return;
  StartNext(FreeSlot());
}

TPlaylistProbes::Slot& TPlaylistProbes::FreeSlot() {
  for (auto& slot : slots_)
    if (!slot->busy) return *slot;
  auto slot = std::make_unique<Slot>();
  Slot* raw = slot.get();
  // Set up as a download client sets up its transport, so that the server
  // and the proxy see the request a download would make.
  raw->http = std::make_unique<net::THttpTransport>(loop_);
  net::THttpTransport& http = *raw->http;
  http.Name = "PlaylistProbe";
  net::SetDownloadDefaults(http);
  http.SetProxyServer(proxy_);
  if (requestSetup_) requestSetup_(http);
  http.RcvdStream = &raw->body;
  http.OnDataReceived = [raw](net::THttpTransport&, std::size_t) {
    if (raw->busy) {
      raw->timer->SetEnabled(false);
      raw->timer->SetEnabled(true);
    }
  };
  http.OnLocationChange = [raw](net::THttpTransport& sender) {
    raw->finalAddress = base::ResolveUri(raw->finalAddress, sender.Location());
  };
  // A body past the bound is no playlist or manifest worth offering, and is
  // not read to its end.
  const auto checkSize = [raw](net::THttpTransport& sender) {
    if (!raw->busy || raw->tooLarge) return;
    if (sender.ContentLength() > kMaxBytes || raw->body.Size() > kMaxBytes) {
      raw->tooLarge = true;
      // Taken now: the abort leaves the transport its own status.
      raw->answerOfTooLarge = ProbeAnswer(sender, 0, false, 0);
      sender.AbortRequest();
    }
  };
  http.OnDocBegin = checkSize;
  http.OnDocData = [checkSize](net::THttpTransport& sender, const char*, std::size_t) { checkSize(sender); };
  http.OnRequestDone = [this, raw](net::THttpTransport&, net::THttpRequestKind, std::uint16_t error) {
    RequestDone(*raw, error);
  };
  raw->timer = std::make_unique<platform::Timer>(loop_, answerTimeoutMs_, [this, raw] { TimedOut(*raw); });
  slots_.push_back(std::move(slot));
  return *raw;
}

bool TPlaylistProbes::Request(Slot& slot, const std::string& address, std::string& failure) {
  slot.busy = true;
  slot.timedOut = false;
  slot.tooLarge = false;
  slot.finalAddress = address;
  slot.body.SetSize(0);
  slot.body.Seek(0);
  slot.http->URL = address;
  slot.http->TlsCaFile = tlsCaFile_;
  slot.http->UsePool(pool_);
  slot.http->SpeedLimiter = speedLimiter_;
  slot.timer->SetEnabled(true);
  try {
    slot.http->StartGet();
    return true;
  } catch (const std::exception& e) {
    slot.timer->SetEnabled(false);
    slot.busy = false;
    failure = e.what();
    return false;
  }
}

void TPlaylistProbes::StartNext(Slot& slot) {
  while (!queue_.empty()) {
    Probe probe = std::move(queue_.front());
    queue_.pop_front();
    slot.row = probe.row;
    slot.variant = false;
    slot.result = {};
    std::string failure;
    if (Request(slot, probe.address, failure)) return;
    TPlaylistProbeResult failed;
    failed.Head.Failure = failure;
    const std::shared_ptr<bool> alive = alive_;
    onResult_(probe.row, failed);
    if (!*alive) return;
  }
}

void TPlaylistProbes::RequestDone(Slot& slot, std::uint16_t error) {
  if (!slot.busy) return;  // an aborted probe's late end
  slot.timer->SetEnabled(false);
  slot.busy = false;
  if (slot.variant)
    VariantDone(slot, error);
  else
    PlaylistDone(slot, error);
}

void TPlaylistProbes::PlaylistDone(Slot& slot, std::uint16_t error) {
  TPlaylistProbeResult result;
  const net::THttpTransport& http = *slot.http;
  if (slot.tooLarge) {
    // The answer itself came: the row shows what it announced, as for any
    // file, only without the variants.
    result.Head = slot.answerOfTooLarge;
    result.Problem = "the answer is larger than " + std::to_string(kMaxBytes) + " bytes";
  } else {
    result.Head = ProbeAnswer(http, error, slot.timedOut, answerTimeoutMs_);
  }
  if (!result.Head.Answered || slot.tooLarge) {
    Report(slot, std::move(result));
    return;
  }
  const std::string body = slot.body.Text();
  if (IsDashAnswer(body, result.Head.Type, slot.finalAddress)) {
    ManifestRead(body, slot.finalAddress, result);
    Report(slot, std::move(result));
    return;
  }
  stream::THlsReadResult read = stream::ReadHlsPlaylist(body, slot.finalAddress);
  if (!read.Ok) {
    result.Problem = read.Problem;
    Report(slot, std::move(result));
    return;
  }
  result.Head.Size = -1;
  result.Playlist = std::move(read.Playlist);
  if (!result.Playlist.Master) {
    result.Readable = true;
    result.TotalSeconds = KnownSeconds(result.Playlist);
    Report(slot, std::move(result));
    return;
  }
  const stream::TStreamChoice choice = stream::ChooseVariant(result.Playlist, maxHeight_);
  if (!choice.Ok) {
    // The download would fail on the same master: nothing to choose from.
    result.Problem = choice.Problem;
    Report(slot, std::move(result));
    return;
  }
  result.Readable = true;
  result.Choice = choice.Variant;
  // The duration comes from the variant the download would fetch; without
  // it the variants are still offered, only without estimates.
  const std::string variantAddress = result.Playlist.Variants[choice.Variant].Uri;
  slot.variant = true;
  slot.result = std::move(result);
  std::string failure;
  if (!Request(slot, variantAddress, failure)) Report(slot, std::move(slot.result));
}

void TPlaylistProbes::ManifestRead(const std::string& body, const std::string& finalAddress,
                                   TPlaylistProbeResult& result) const {
  result.Dash = true;
  const stream::TDashReadResult read = stream::ReadDashManifest(body, finalAddress);
  if (!read.Ok) {
    result.Problem = read.Problem;
    return;
  }
  const stream::TDashManifest& manifest = read.Manifest;
  // The download's own choice, and its refusals.
  const stream::TDashChoice choice = stream::ChooseDashRepresentations(manifest, maxHeight_, language_);
  if (!choice.Ok) {
    result.Problem = choice.Problem;
    return;
  }
  if (!choice.Video && !choice.Audio) {
    result.Problem = stream::kDashEmptyProblem;
    return;
  }
  result.Readable = true;
  result.Head.Size = -1;
  result.TotalSeconds = manifest.Duration;
  result.Description = stream::DescribeDashChoice(manifest, choice, manifest.Duration);
  // Each video Representation as the download would take it when preferred:
  // the audio it would join to it named too. One the preference cannot reach
  // (encrypted, or sharing an earlier one's id) is no choice.
  std::vector<TStreamOption> options;
  std::size_t defaultOption = 0;
  for (std::size_t i = 0; i < manifest.Representations.size(); ++i) {
    const stream::TDashRepresentation& r = manifest.Representations[i];
    if (r.Content != stream::TDashContent::Video || r.Protected) continue;
    const stream::TDashChoice picked = stream::ChooseDashRepresentations(manifest, maxHeight_, language_, r.Id);
    if (!picked.Ok || picked.Video != i) continue;
    if (choice.Video == i) defaultOption = options.size();
    options.push_back({stream::DescribeDashChoice(manifest, picked, manifest.Duration), r.Id});
  }
  if (options.size() < 2) return;
  result.Options = std::move(options);
  result.Choice = defaultOption;
}

void TPlaylistProbes::VariantDone(Slot& slot, std::uint16_t error) {
  TPlaylistProbeResult result = std::move(slot.result);
  const TProbeResult answer = ProbeAnswer(*slot.http, error, slot.timedOut, answerTimeoutMs_);
  if (answer.Answered && !slot.tooLarge) {
    const stream::THlsReadResult read = stream::ReadHlsPlaylist(slot.body.Text(), slot.finalAddress);
    if (read.Ok && !read.Playlist.Master) result.TotalSeconds = KnownSeconds(read.Playlist);
  }
  Report(slot, std::move(result));
}

void TPlaylistProbes::TimedOut(Slot& slot) {
  slot.timer->SetEnabled(false);
  if (!slot.busy) return;
  slot.timedOut = true;
  slot.http->AbortRequest();
}

void TPlaylistProbes::Report(Slot& slot, TPlaylistProbeResult result) {
  // Only now, with the chosen variant's duration known.
  AddVariantOptions(result);
  // Held here, not in the slot: the handler may destroy the slot.
  slot.variant = false;
  slot.result = {};
  const std::shared_ptr<bool> alive = alive_;
  onResult_(slot.row, result);
  if (!*alive) return;
  StartNext(slot);
}

void TPlaylistProbes::Cancel() {
  *alive_ = false;
  alive_ = std::make_shared<bool>(true);
  queue_.clear();
  // Destroying a transport closes its connection; one that is in the middle
  // of reporting (the handler cancelled) may be destroyed from its event.
  for (auto& slot : slots_) {
    slot->busy = false;
    slot->timer->SetEnabled(false);
  }
  slots_.clear();
}

}  // namespace download
