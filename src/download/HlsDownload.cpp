/*
 * Downloads an HLS or DASH stream into one or two track files, video and audio, over several
 * connections at once. Start reads the playlist on the lead connection. PlaylistRead follows a
 * master playlist to one variant and its audio rendition, or passes a DASH manifest to
 * ManifestRead. AddTrack turns each media playlist into segments and resumes the track file from
 * its journal or creates it. StartTracks then makes the segment connections: GiveWork hands out
 * keys, initialisation sections and segments, and Drain writes the fetched ones in order, saving
 * the journal after each. Finish stops everything and posts OnDone once.
 */
#include "download/HlsDownload.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>

#include "base/TextRoutines.h"
#include "base/UriResolve.h"
#include "download/ResumeRules.h"
#include "download/SegmentCipher.h"
#include "net/TransportConfiguration.h"
#include "stream/DashChoice.h"
#include "stream/DashTrack.h"
#include "stream/SegmentIndex.h"
#include "stream/StreamKind.h"

namespace download {

namespace {

std::string Shown(const std::string& address) { return base::AddressWithoutUserInfo(address); }

// Two maps with the same URI but different byte ranges get different ids, so each is fetched and
// kept separately: "init.mp4" with range 500+100 becomes "init.mp4 @500+100".
std::string MapIdOf(const stream::THlsMap& map) {
  if (!map.Range) return map.Uri;
  return map.Uri + " @" + std::to_string(map.Range->Offset) + "+" + std::to_string(map.Range->Length);
}

std::string SystemText(int error) { return std::strerror(error); }

}  // namespace

THlsDownload::THlsDownload(platform::EventLoop& loop, const net::THttpTransport& configuration,
                           THlsDownloadSetup setup)
    : loop_(loop), configuration_(configuration), setup_(std::move(setup)) {
  // At least one segment connection is always made.
  setup_.Connections = std::max(setup_.Connections, 1);
  // The audio path is derived so that a ".$$$" suffix stays last: "clip.mp4.$$$" becomes
  // "clip.mp4.audio.$$$", while "clip.mp4" becomes "clip.mp4.audio".
  if (setup_.AudioPath.empty()) {
    const std::string& video = setup_.VideoPath;
    const std::string suffix = ".$$$";
    if (video.size() > suffix.size() && video.compare(video.size() - suffix.size(), suffix.size(), suffix) == 0)
      setup_.AudioPath = video.substr(0, video.size() - suffix.size()) + ".audio" + suffix;
    else
      setup_.AudioPath = video + ".audio";
  }
}

THlsDownload::~THlsDownload() {
  // running_ is cleared before Halt, so handlers that fire while the connections are aborted find
  // the download stopped.
  running_ = false;
  Halt();
}

std::vector<std::string> THlsDownload::TrackPaths() const {
  std::vector<std::string> paths;
  for (const auto& t : tracks_) paths.push_back(t->Path);
  return paths;
}

THlsProgress THlsDownload::Progress() const {
  THlsProgress p;
  bool first = true;
  for (const auto& t : tracks_) {
    p.SegmentsDone += t->Written;
    p.SegmentsTotal += t->Segments.size();
    p.Bytes += t->Bytes;
    // The seconds done are the smallest among the tracks: a video at 40 s and an audio at 36 s
    // report 36 s. The total comes from the first track only.
    p.SecondsDone = first ? t->Seconds : std::min(p.SecondsDone, t->Seconds);
    first = false;
  }
  if (!tracks_.empty()) p.SecondsTotal = tracks_.front()->TotalSeconds;
  return p;
}

void THlsDownload::Start() {
  // A restart after Stop or Finish clears every table, so segments and resources are rebuilt from
  // the playlists, and the journals decide where each file continues.
  if (running_) return;
  running_ = true;
  chain_ = stream::TMasterChain();
  tracks_.clear();
  connections_.clear();
  keys_.clear();
  maps_.clear();
  audioAddress_.clear();
  lead_ = MakeConnection();
  FetchPlaylist(setup_.PlaylistAddress);
}

void THlsDownload::Stop() {
  running_ = false;
  Halt();
  // A done report already posted is not delivered either.
  alive_ = std::make_shared<int>(0);
}

// --- requests ----------------------------------------------------------

std::unique_ptr<THlsDownload::TConnection> THlsDownload::MakeConnection() {
  // The handlers capture the raw TConnection pointer. The pointer stays valid because the
  // connection stays inside the returned unique_ptr.
  auto owned = std::make_unique<TConnection>();
  TConnection* c = owned.get();
  c->Http = std::make_unique<net::THttpTransport>(loop_);
  net::THttpTransport& http = *c->Http;
  net::CopyTransportConfiguration(configuration_, http);
  // The stall timer is re-armed only while a request is in flight, so it measures time without any
  // event or data.
  const auto restartStall = [c] {
    c->StallTimer->SetEnabled(false);
    c->StallTimer->SetEnabled(c->Requesting);
  };
  http.OnSessionConnected = [restartStall](net::THttpTransport&, std::uint16_t) { restartStall(); };
  http.OnDataReceived = [restartStall](net::THttpTransport&, std::size_t) { restartStall(); };
  http.OnLocationChange = [c](net::THttpTransport& sender) {
    c->FinalUri = base::ResolveUri(c->FinalUri, sender.Location());
  };
  // The Range header is rebuilt for every request from AskFrom. With a range of 1000+500 and 200
  // bytes already kept, AskFrom is 1200 and the header is "bytes=1200-1499". Without a range, a
  // nonzero AskFrom asks for the rest of the file. A proxy CONNECT gets no Range header.
  http.OnBeforeHeaderSend = [c](net::THttpTransport&, const std::string& method, std::vector<std::string>& lines) {
    if (!c->Requesting || method == "CONNECT") return;
    if (c->Range)
      lines.push_back("Range: bytes=" + std::to_string(c->AskFrom) + "-" +
                      std::to_string(c->Range->Offset + c->Range->Length - 1));
    else if (c->AskFrom > 0)
      lines.push_back("Range: bytes=" + std::to_string(c->AskFrom) + "-");
  };
  http.OnRequestDone = [this, c](net::THttpTransport&, net::THttpRequestKind, std::uint16_t error) {
    RequestDone(*c, error);
  };
  http.OnDocData = [this, c](net::THttpTransport&, const char*, std::size_t) { CheckBodySize(*c); };
  c->StallTimer = std::make_unique<platform::Timer>(loop_, setup_.StallMs, [this, c] { Stalled(*c); });
  // The retry timer fires once and then disables itself. It asks again only if the download still
  // runs and the fetch has not been dropped.
  c->RetryTimer = std::make_unique<platform::Timer>(loop_, setup_.RetryWaits.BaseMs, [this, c] {
    c->RetryTimer->SetEnabled(false);
    if (running_ && c->Busy) Request(*c);
  });
  // Last, so that what it adds goes around the handlers set above.
  if (setup_.ConnectionSetup) c->Setup = setup_.ConnectionSetup(http);
  return owned;
}

// A new fetch forgets the bytes and attempts of the previous one. Retries go through Request
// directly and keep Got.
void THlsDownload::Fetch(TConnection& c, TFetchKind kind, const std::string& uri,
                         std::optional<stream::THlsByteRange> range) {
  c.Busy = true;
  c.Kind = kind;
  c.Uri = uri;
  c.Range = range;
  c.Got.clear();
  c.Attempt = 0;
  Request(c);
}

void THlsDownload::Request(TConnection& c) {
  net::THttpTransport& http = *c.Http;
  if (http.Busy()) {
    // The answer to an aborted request is still on its way out; ask again
    // once the transport is ready.
    c.RetryTimer->SetInterval(10);
    c.RetryTimer->SetEnabled(true);
    return;
  }
  // The request continues after the bytes kept from earlier attempts. For example, with no range
  // and 3000 bytes kept it asks from byte 3000.
  c.AskFrom = (c.Range ? c.Range->Offset : 0) + c.Got.size();
  c.EnoughOf200 = false;
  c.TooLarge = false;
  c.FinalUri = c.Uri;
  // Body holds only this answer, while Got collects the bytes across attempts.
  c.Body.SetSize(0);
  c.Body.Seek(0);
  http.URL = c.Uri;
  http.RcvdStream = &c.Body;
  c.Requesting = true;
  c.StallTimer->SetEnabled(false);
  c.StallTimer->SetEnabled(true);
  try {
    http.StartGet();
  } catch (const std::exception& e) {
    c.Requesting = false;
    c.StallTimer->SetEnabled(false);
    FailFetch(c, TFailureKind::Permanent, e.what());
  }
}

// The most an answer of each kind may hold: a key is 16 bytes, a playlist
// of the most segments read is far below its limit, and no segment or
// initialisation section of a real stream comes near its own.
std::uint64_t THlsDownload::AnswerLimit(TFetchKind kind) {
  switch (kind) {
    case TFetchKind::Key: return 64;
    case TFetchKind::Playlist: return 64ull << 20;
    case TFetchKind::Map: return 64ull << 20;
    case TFetchKind::Segment: break;
  }
  return 1ull << 30;
}

void THlsDownload::CheckBodySize(TConnection& c) {
  if (!c.Requesting || c.EnoughOf200 || c.TooLarge) return;
  net::THttpTransport& http = *c.Http;
  // A negative size from the stream is clamped to 0.
  const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(c.Body.Size(), 0));
  // A server that ignores the range sends the whole file: it is read only
  // as far as the range reaches.
  if (c.Range && http.StatusCode() == 200 && size >= c.Range->Offset + c.Range->Length) {
    // For example, a range of 1000+500 answered with a 200 is aborted once Body holds 1500 bytes.
    // Absorb then drops the first AskFrom bytes of it.
    c.EnoughOf200 = true;
    http.AbortRequest();
    return;
  }
  // The limit counts the bytes kept from earlier attempts as well as this answer.
  if (c.Got.size() + size > AnswerLimit(c.Kind)) {
    c.TooLarge = true;
    http.AbortRequest();
  }
}

void THlsDownload::RequestDone(TConnection& c, std::uint16_t error) {
  // Reports of requests aborted by Stalled or Halt arrive with Requesting already cleared and are
  // ignored here.
  if (!c.Requesting) return;
  c.Requesting = false;
  c.StallTimer->SetEnabled(false);
  if (!running_) return;
  const net::THttpTransport& http = *c.Http;
  if (std::exchange(c.TooLarge, false)) {
    c.Body.SetSize(0);
    c.Got.clear();
    FailFetch(c, TFailureKind::Permanent,
              "the answer is larger than " + std::to_string(AnswerLimit(c.Kind)) + " bytes, more than it can be");
    return;
  }
  // An answer ended once it held the range: as if it had ended there.
  const bool enough = std::exchange(c.EnoughOf200, false);
  if (enough) error = 0;
  const int status = enough ? 200 : http.StatusCode();
  const bool answered = status >= 200 && status <= 299;
  // A complete non-2xx answer: ClassifyFailure decides from the status whether FailFetch retries
  // it.
  if (error == 0 && !answered) {
    FailFetch(c, ClassifyFailure(0, status), "HTTP " + std::to_string(status) + " " + http.ReasonPhrase());
    return;
  }
  // A 2xx answer that was cut short keeps what arrived. The retry then asks only for the rest,
  // from the new AskFrom.
  if (answered && (error == 0 || error == net::kHttpErrBodyIncomplete)) {
    std::string problem;
    const bool whole = Absorb(c, status, problem) && problem.empty();
    if (!problem.empty()) {
      FailFetch(c, TFailureKind::Passing, problem);
      return;
    }
    // The whole body of an answer without a range is the resource.
    if (whole || (error == 0 && !c.Range)) {
      c.Busy = false;
      c.Attempt = 0;
      if (c.OnFetched) c.OnFetched(c);
      return;
    }
    // The answer ended cleanly yet short of the range, so asking again would give the same result.
    if (error == 0) {
      FailFetch(c, TFailureKind::Permanent, "the answer ends before the byte range does");
      return;
    }
    FailFetch(c, TFailureKind::Passing, "the answer was cut short");
    return;
  }
  if (error == net::kHttpErrAborted) {
    FailFetch(c, TFailureKind::Passing, "the request was aborted");
    return;
  }
  std::string reason = http.ReasonPhrase();
  // A status of 0 means no answer header came before the connection closed.
  if (error == net::kHttpErrBodyIncomplete && status == 0)
    reason = "the connection closed before an answer came";
  else if (reason.empty())
    reason = "error " + std::to_string(error);
  FailFetch(c, ClassifyFailure(error, 0), reason);
}

// Absorb moves Body into Got. A 206 must start at AskFrom, and a 200 loses its first AskFrom
// bytes. It returns true only when a range is complete, and cuts off bytes past its end: a range
// of length 500 with 520 bytes kept is resized to 500. Without a range it returns false, and the
// caller decides from the error.
bool THlsDownload::Absorb(TConnection& c, int status, std::string& problem) {
  std::string body = c.Body.Text();
  c.Body.SetSize(0);
  if (status == 206) {
    const auto range = ParseContentRange(HeaderValue(c.Http->RcvdHeader(), "Content-Range"));
    if (!range || range->First != static_cast<std::int64_t>(c.AskFrom)) {
      // Bytes of another place; what was kept is asked for again whole.
      c.Got.clear();
      problem = "the server answered with another byte range";
      return false;
    }
  } else {
    // A whole resource though part of it was asked for.
    body.erase(0, std::min<std::uint64_t>(c.AskFrom, body.size()));
  }
  c.Got += body;
  if (!c.Range) return false;
  if (c.Got.size() < c.Range->Length) return false;
  c.Got.resize(c.Range->Length);
  return true;
}

void THlsDownload::Stalled(TConnection& c) {
  c.StallTimer->SetEnabled(false);
  if (!c.Requesting || !running_) return;
  c.Requesting = false;  // the abort's done report is not this failure's
  net::THttpTransport& http = *c.Http;
  const int status = http.StatusCode();
  // The bytes of a 2xx answer are kept, so the retry after the stall asks only for what is
  // missing.
  if (status >= 200 && status <= 299) {
    std::string problem;
    Absorb(c, status, problem);
  }
  if (http.Busy()) http.AbortRequest();
  // For example, 30000 ms reads "30 s" and 2500 ms reads "2500 ms".
  const std::string wait = setup_.StallMs % 1000 == 0 ? std::to_string(setup_.StallMs / 1000) + " s"
                                                      : std::to_string(setup_.StallMs) + " ms";
  FailFetch(c, TFailureKind::Passing, "no data for " + wait);
}

std::string THlsDownload::FetchName(const TConnection& c) const {
  switch (c.Kind) {
    case TFetchKind::Playlist: return "The playlist " + Shown(c.Uri);
    case TFetchKind::Key: return "The key " + Shown(c.Uri);
    case TFetchKind::Map: return "The initialisation section " + Shown(c.Uri);
    case TFetchKind::Segment: break;
  }
  const TSegment& s = c.Track->Segments[c.Index];
  return "Segment " + std::to_string(s.Sequence) + " of the " + c.Track->Role + " (" + Shown(c.Uri) + ")";
}

// Passing failures are retried up to setup_.Retries times. The wait comes from RetryWaitMs, which
// uses Retry-After for statuses 429, 503 and 408. Every other failure, and one whose retries are
// used up, fails the whole download and names the fetch.
void THlsDownload::FailFetch(TConnection& c, TFailureKind kind, const std::string& reason) {
  if (!running_) return;
  if (kind == TFailureKind::Passing && c.Attempt < setup_.Retries) {
    ++c.Attempt;
    std::optional<std::int64_t> retryAfter;
    const int status = c.Http->StatusCode();
    if (status == 429 || status == 503 || status == 408)
      retryAfter = ParseRetryAfter(HeaderValue(c.Http->RcvdHeader(), "Retry-After"), std::time(nullptr));
    c.RetryTimer->SetInterval(RetryWaitMs(c.Attempt, retryAfter, setup_.RetryWaits));
    c.RetryTimer->SetEnabled(true);
    return;
  }
  const bool spent = kind == TFailureKind::Passing && setup_.Retries > 0;
  Fail(FetchName(c) + ": " + reason + (spent ? ", after " + std::to_string(setup_.Retries) + " retries" : "") + ".",
       kind);
}

// --- playlists -----------------------------------------------------------

void THlsDownload::FetchPlaylist(const std::string& address) {
  // The lead connection fetches every playlist in turn. Its OnFetched is replaced at each step, so
  // one connection drives the whole chain of playlists.
  lead_->OnFetched = [this](TConnection& c) { PlaylistRead(c); };
  Fetch(*lead_, TFetchKind::Playlist, address, std::nullopt);
}

bool THlsDownload::IsDashAnswer(const TConnection& c) const {
  // Only the first document can be a manifest; a playlist's body says so
  // before its type or address can.
  if (chain_.Depth() != 0 || !tracks_.empty() || stream::BodyLooksLikeHls(c.Got)) return false;
  return stream::BodyLooksLikeDash(c.Got) ||
         stream::StreamKindOfContentType(HeaderValue(c.Http->RcvdHeader(), "Content-Type")) ==
             stream::TStreamKind::Dash ||
         stream::StreamKindOfAddress(c.FinalUri) == stream::TStreamKind::Dash;
}

// The main track is written to VideoPath even when the manifest offers only audio. A second track
// is added only when both video and audio were chosen.
void THlsDownload::ManifestRead(TConnection& c) {
  const stream::TDashReadResult read = stream::ReadDashManifest(c.Got, c.FinalUri);
  if (!read.Ok) {
    Fail(Shown(c.FinalUri) + ": " + read.Problem);
    return;
  }
  const stream::TDashManifest& manifest = read.Manifest;
  const stream::TDashChoice choice =
      stream::ChooseDashRepresentations(manifest, setup_.MaxHeight, setup_.Language, setup_.PreferredVariant);
  if (!choice.Ok) {
    Fail(Shown(c.FinalUri) + ": " + choice.Problem);
    return;
  }
  if (!choice.Video && !choice.Audio) {
    Fail(Shown(c.FinalUri) + ": " + stream::kDashEmptyProblem);
    return;
  }
  // Tracks are told apart by the Representation; the manifest's own address
  // stays what the journal names, however it was relocated.
  manifestAddress_ = c.Uri;
  dashTracks_.clear();
  const std::size_t main = choice.Video ? *choice.Video : *choice.Audio;
  dashTracks_.push_back({choice.Video ? "video" : "audio", manifest.Representations[main], setup_.VideoPath});
  if (choice.Video && choice.Audio)
    dashTracks_.push_back({"audio", manifest.Representations[*choice.Audio], setup_.AudioPath});
  ReadDashIndexes(0);
}

// Indexes are read one at a time on the lead connection. Each one's OnFetched calls this again
// from the next track, and once none is left every track is added and started.
void THlsDownload::ReadDashIndexes(std::size_t from) {
  for (std::size_t i = from; i < dashTracks_.size(); ++i) {
    const stream::TDashRepresentation& r = dashTracks_[i].Representation;
    if (!r.SingleFile || !r.IndexRange || r.Segments.size() != 1) continue;
    // One large file: its index tells where its fragments are, so that it
    // is fetched in pieces over several connections, as segments are.
    lead_->OnFetched = [this, i](TConnection& c) {
      stream::TDashRepresentation& indexed = dashTracks_[i].Representation;
      // Without a readable index the file is fetched whole, as it is named.
      stream::SplitByIndex(indexed, stream::ReadSegmentIndex(c.Got, indexed.IndexRange->Offset));
      ReadDashIndexes(i + 1);
    };
    Fetch(*lead_, TFetchKind::Map, r.Segments.front().Part.Uri,
          stream::THlsByteRange{r.IndexRange->Length, r.IndexRange->Offset});
    return;
  }
  for (const TDashTrack& t : dashTracks_) {
    AddTrack(t.Role, manifestAddress_ + "#" + t.Representation.Id, t.Path,
             stream::DashTrackPlaylist(t.Representation));
    // AddTrack may fail the download, and then nothing more may be started.
    if (!running_) return;
  }
  dashTracks_.clear();
  StartTracks();
}

void THlsDownload::PlaylistRead(TConnection& c) {
  if (IsDashAnswer(c)) {
    ManifestRead(c);
    return;
  }
  const stream::THlsReadResult read = stream::ReadHlsPlaylist(c.Got, c.FinalUri);
  if (!read.Ok) {
    Fail(Shown(c.FinalUri) + ": " + read.Problem);
    return;
  }
  const stream::THlsPlaylist& playlist = read.Playlist;
  if (playlist.Master) {
    // Enter returns a problem text when following this master playlist is refused. The failure
    // then names the address the user asked for.
    const std::string problem = chain_.Enter(c.FinalUri);
    if (!problem.empty()) {
      Fail(Shown(setup_.PlaylistAddress) + ": " + problem);
      return;
    }
    const stream::TStreamChoice choice = stream::ChooseVariant(playlist, setup_.MaxHeight, setup_.PreferredVariant);
    if (!choice.Ok) {
      Fail(Shown(c.FinalUri) + ": " + choice.Problem);
      return;
    }
    // The chosen audio rendition is only remembered here; it is fetched after the variant's media
    // playlist has been read.
    audioAddress_ = choice.Audio ? playlist.Renditions[*choice.Audio].Uri : std::string();
    FetchPlaylist(playlist.Variants[choice.Variant].Uri);
    return;
  }
  if (playlist.Drm) {
    Fail(Shown(c.FinalUri) + ": The stream is encrypted for a DRM system, not downloadable.");
    return;
  }
  // The journal records the address as it was requested, not where a relocation led.
  mediaAddress_ = c.Uri;
  AddTrack("video", c.Uri, setup_.VideoPath, playlist);
  if (!running_) return;
  if (audioAddress_.empty()) {
    StartTracks();
    return;
  }
  // The lead connection's callback is switched to reading the audio rendition's playlist.
  lead_->OnFetched = [this](TConnection& audio) {
    const stream::THlsReadResult audioRead = stream::ReadHlsPlaylist(audio.Got, audio.FinalUri);
    if (!audioRead.Ok) {
      Fail(Shown(audio.FinalUri) + ": " + audioRead.Problem);
      return;
    }
    if (audioRead.Playlist.Master) {
      Fail(Shown(audio.FinalUri) + ": The audio rendition is a master playlist, not a media playlist.");
      return;
    }
    if (audioRead.Playlist.Drm) {
      Fail(Shown(audio.FinalUri) + ": The stream is encrypted for a DRM system, not downloadable.");
      return;
    }
    AddTrack("audio", audio.Uri, setup_.AudioPath, audioRead.Playlist);
    if (running_) StartTracks();
  };
  Fetch(*lead_, TFetchKind::Playlist, audioAddress_, std::nullopt);
}

void THlsDownload::AddTrack(const std::string& role, const std::string& mediaAddress, const std::string& path,
                            const stream::THlsPlaylist& playlist) {
  // The track is put into tracks_ before it is filled, so it stays owned even when Append or
  // OpenTrackFile fails the download.
  auto owned = std::make_unique<TTrack>();
  TTrack& t = *owned;
  tracks_.push_back(std::move(owned));
  t.Role = role;
  t.MediaAddress = mediaAddress;
  t.Path = path;
  t.JournalPath = StreamJournalPath(path);
  t.Live = playlist.Live();
  // A playlist that is not live is complete from the start, so its track is already marked ended.
  t.Ended = !t.Live;
  t.TargetDuration = playlist.TargetDuration;
  std::string refused;
  Append(t, playlist, refused);
  if (!refused.empty()) {
    Fail(Shown(mediaAddress) + ": " + refused);
    return;
  }
  OpenTrackFile(t);
}

// The first call takes every listed segment. Later calls, from rereads, skip sequences below
// NextSequence: with NextSequence 105 and a reread that lists 102 to 108, only 105 to 108 are
// added.
std::size_t THlsDownload::Append(TTrack& t, const stream::THlsPlaylist& playlist, std::string& refused) {
  std::size_t added = 0;
  const bool first = t.Segments.empty() && t.NextSequence == 0;
  for (const stream::THlsSegment& from : playlist.Segments) {
    // Numbers at the top of their range would wrap, and a recording would
    // take the same segments again and again.
    if (from.Sequence > std::numeric_limits<std::uint64_t>::max() - stream::kMaxSegments) {
      refused = "The " + t.Role + "'s sequence numbers are too large to count on.";
      return added;
    }
    if (!first && from.Sequence < t.NextSequence) continue;
    // What waits to be written stays bounded, however fast a live list runs.
    if (t.Segments.size() - t.Written >= stream::kMaxSegments) {
      refused = "The " + t.Role + "'s playlist lists more segments than can wait to be written (" +
                std::to_string(stream::kMaxSegments) + ").";
      return added;
    }
    TSegment s;
    s.Uri = from.Uri;
    s.Range = from.Range;
    s.Duration = from.Duration;
    s.Sequence = from.Sequence;
    // An empty byte range has nothing to fetch, as a gap has not.
    s.Gap = from.Gap || (from.Range && from.Range->Length == 0);
    s.Iv = from.Iv;
    // Maps and keys are kept in tables by id, so a resource that several segments or tracks share
    // is fetched once. Only AES-128 keys are recorded; other segments have an empty KeyUri and are
    // written as fetched.
    if (from.Map >= 0) {
      const stream::THlsMap& map = playlist.Maps[static_cast<std::size_t>(from.Map)];
      s.MapId = MapIdOf(map);
      TResource& resource = maps_[s.MapId];
      resource.Uri = map.Uri;
      resource.Range = map.Range;
    }
    if (from.Key >= 0) {
      const stream::THlsKey& key = playlist.Keys[static_cast<std::size_t>(from.Key)];
      if (key.Method == stream::THlsKeyMethod::Aes128) {
        s.KeyUri = key.Uri;
        keys_[key.Uri].Uri = key.Uri;
      }
    }
    t.NextSequence = s.Sequence + 1;
    t.TotalSeconds += s.Duration;
    t.Segments.push_back(std::move(s));
    ++added;
  }
  return added;
}

void THlsDownload::OpenTrackFile(TTrack& t) {
  // The file resumes only when the journal names the same playlist and media addresses. Otherwise
  // the file is created anew.
  const std::optional<TStreamJournal> journal = LoadStreamJournal(t.JournalPath);
  std::optional<std::size_t> resumeAt;
  if (journal && journal->Playlist == setup_.PlaylistAddress && journal->Media == t.MediaAddress) {
    // Segments are told apart by their sequence numbers: the journal's next
    // one is where the file continues.
    for (std::size_t i = 0; i <= t.Segments.size(); ++i) {
      const std::uint64_t sequence = i < t.Segments.size() ? t.Segments[i].Sequence : t.NextSequence;
      if (sequence == journal->NextSequence) {
        resumeAt = i;
        break;
      }
    }
    if (!resumeAt && !t.Segments.empty() && journal->NextSequence < t.Segments.front().Sequence) {
      // A live window that moved on while the download was stopped: what
      // was recorded is kept, and the recording continues with what is
      // listed now.
      resumeAt = 0;
    } else if (!resumeAt && t.Live) {
      // Numbers beyond the window: the server's count started again; the
      // recording so far is kept all the same.
      resumeAt = t.Segments.size();
    }
  }
  // The existing file must hold at least the bytes the journal counts. If it does not, the code
  // falls through and starts the file afresh.
  if (resumeAt && t.File.OpenExistingRefusingLinks(t.Path) && t.File.Size() >= journal->Bytes) {
    t.File.TryLockExclusive();  // seen as held by the other slots
    // Bytes past the journal's count are a segment that was not finished.
    t.File.SetSize(journal->Bytes);
    t.File.Seek(journal->Bytes);
    t.Written = t.NextFetch = *resumeAt;
    t.JournalSegments = journal->Segments;
    t.Bytes = journal->Bytes;
    for (std::size_t i = 0; i < t.Written; ++i) t.Seconds += t.Segments[i].Duration;
    t.HandedSeconds = t.Seconds;
    // When the window moved on and nothing listed is written yet, the first listed segment's map
    // is treated as already in the file, so it is not written again.
    if (t.Written > 0)
      t.LastMapId = t.Segments[t.Written - 1].MapId;
    else if (journal->Segments > 0 && !t.Segments.empty())
      t.LastMapId = t.Segments.front().MapId;
    return;
  }
  t.File.Close();
  if (!t.File.CreateRefusingLinks(t.Path)) {
    Fail("The file " + t.Path + " could not be made: " + SystemText(errno) + ".", TFailureKind::Local);
    return;
  }
  t.File.TryLockExclusive();  // seen as held by the other slots
  std::string error;
  // A fresh journal counts no segments and no bytes, and names the first listed sequence as the
  // next one.
  const TStreamJournal fresh{setup_.PlaylistAddress, t.MediaAddress, 0,
                             t.Segments.empty() ? t.NextSequence : t.Segments.front().Sequence, 0};
  if (!SaveStreamJournal(t.JournalPath, fresh, &error))
    Fail("The journal " + t.JournalPath + " could not be written: " + error + ".", TFailureKind::Local);
}

// Resumed tracks may already be written to the end of an ended list, so CheckDone can finish the
// download here, before Pump starts any fetch.
void THlsDownload::StartTracks() {
  for (int i = 0; i < setup_.Connections; ++i) {
    connections_.push_back(MakeConnection());
    TConnection& c = *connections_.back();
    c.OnFetched = [this](TConnection& done) {
      if (done.Kind == TFetchKind::Segment)
        SegmentFetched(done);
      else
        ResourceFetched(done);
    };
  }
  for (const auto& t : tracks_) ArmReread(*t);
  Report();
  for (const auto& t : tracks_) Drain(*t);
  CheckDone();
  Pump();
}

void THlsDownload::ArmReread(TTrack& t) {
  if (!running_ || !t.Live || t.Ended) return;
  if (!t.Reread) {
    const int interval =
        setup_.LiveRereadMs > 0 ? setup_.LiveRereadMs : static_cast<int>(std::clamp<std::uint64_t>(t.TargetDuration, 1, 3600) * 1000);
    // The timer captures the track by reference. This holds because each track lives in its own
    // unique_ptr, and Halt stops the timer.
    t.Reread = std::make_unique<platform::Timer>(loop_, interval, [this, &t] {
      t.Reread->SetEnabled(false);
      Reread(t);
    });
  }
  t.Reread->SetEnabled(true);
}

void THlsDownload::Reread(TTrack& t) {
  if (!running_) return;
  // Each live track gets its own reader connection on its first reread and keeps it for the later
  // ones.
  if (!t.Reader) {
    t.Reader = MakeConnection();
    t.Reader->OnFetched = [this, &t](TConnection& c) { Reread(t, c); };
  }
  Fetch(*t.Reader, TFetchKind::Playlist, t.MediaAddress, std::nullopt);
}

void THlsDownload::Reread(TTrack& t, TConnection& c) {
  const stream::THlsReadResult read = stream::ReadHlsPlaylist(c.Got, c.FinalUri);
  if (!read.Ok) {
    Fail(Shown(c.FinalUri) + ": " + read.Problem);
    return;
  }
  if (read.Playlist.Master) {
    Fail(Shown(c.FinalUri) + ": The media playlist became a master playlist.");
    return;
  }
  if (read.Playlist.Drm) {
    Fail(Shown(c.FinalUri) + ": The stream is encrypted for a DRM system, not downloadable.");
    return;
  }
  std::string refused;
  const std::size_t added = Append(t, read.Playlist, refused);
  if (!refused.empty()) {
    Fail(Shown(c.FinalUri) + ": " + refused);
    return;
  }
  // A track ends when its list stops being live, or after three rereads in a row that add no
  // segment.
  t.Unchanged = added == 0 ? t.Unchanged + 1 : 0;
  if (!read.Playlist.Live() || t.Unchanged >= 3)
    t.Ended = true;
  else
    ArmReread(t);
  Report();
  Drain(t);
  CheckDone();
  Pump();
}

// --- segments ------------------------------------------------------------

void THlsDownload::Pump() {
  // The passes repeat while Drain still writes something. Gaps that GiveWork marks as fetched can
  // free segments for writing without any request.
  bool again = true;
  while (running_ && again) {
    again = false;
    for (const auto& owned : connections_) {
      TConnection& c = *owned;
      if (c.Busy) continue;
      // When GiveWork finds no work for one idle connection, it finds none for the others either.
      if (!GiveWork(c)) break;
      // Fetch can fail the download at once when a request cannot start.
      if (!running_) return;
    }
    // Gaps are "fetched" without a request; what follows them may now be
    // written.
    for (const auto& t : tracks_) {
      const std::size_t before = t->Written;
      Drain(*t);
      if (t->Written != before) again = true;
    }
    if (again) {
      Report();
      CheckDone();
    }
  }
}

bool THlsDownload::GiveWork(TConnection& c) {
  // A track is fetched at most twice the connection count ahead of what is written: with 4
  // connections and 10 segments written, fetching stops before segment 18.
  const std::size_t window = static_cast<std::size_t>(setup_.Connections) * 2;
  while (true) {
    TTrack* best = nullptr;
    double bestStart = 0;
    for (const auto& owned : tracks_) {
      TTrack& t = *owned;
      if (t.NextFetch >= t.Segments.size() || t.NextFetch >= t.Written + window) continue;
      // The track whose next segment plays first, so the tracks keep pace.
      if (!best || t.HandedSeconds < bestStart) {
        best = &t;
        bestStart = t.HandedSeconds;
      }
    }
    if (!best) return false;
    TTrack& t = *best;
    TSegment& s = t.Segments[t.NextFetch];
    if (s.Gap) {
      s.State = TSegment::TState::Fetched;
      t.HandedSeconds += s.Duration;
      ++t.NextFetch;
      continue;
    }
    c.Track = &t;
    // A segment's key is fetched first, then its map, and then the segment itself, each on the
    // next idle connection. The segment stays at NextFetch until it is handed out, and Drain waits
    // for its key and map.
    if (!s.KeyUri.empty() && keys_[s.KeyUri].State == TResource::TState::Waiting) {
      keys_[s.KeyUri].State = TResource::TState::Fetching;
      c.ResourceId = s.KeyUri;
      Fetch(c, TFetchKind::Key, s.KeyUri, std::nullopt);
      return true;
    }
    if (!s.MapId.empty() && maps_[s.MapId].State == TResource::TState::Waiting) {
      TResource& map = maps_[s.MapId];
      map.State = TResource::TState::Fetching;
      c.ResourceId = s.MapId;
      Fetch(c, TFetchKind::Map, map.Uri, map.Range);
      return true;
    }
    s.State = TSegment::TState::Fetching;
    t.HandedSeconds += s.Duration;
    c.Index = t.NextFetch++;
    Fetch(c, TFetchKind::Segment, s.Uri, s.Range);
    return true;
  }
}

void THlsDownload::SegmentFetched(TConnection& c) {
  TSegment& s = c.Track->Segments[c.Index];
  // Drain writes the segment only once every segment before it in the track is written.
  s.Data = std::move(c.Got);
  c.Got.clear();
  s.State = TSegment::TState::Fetched;
  Drain(*c.Track);
  CheckDone();
  Pump();
}

void THlsDownload::ResourceFetched(TConnection& c) {
  TResource& resource = (c.Kind == TFetchKind::Key ? keys_ : maps_)[c.ResourceId];
  resource.Data = std::move(c.Got);
  c.Got.clear();
  resource.State = TResource::TState::Fetched;
  // AES-128 needs a key of exactly 16 bytes.
  if (c.Kind == TFetchKind::Key && resource.Data.size() != 16) {
    Fail("The key " + Shown(resource.Uri) + " is " + std::to_string(resource.Data.size()) +
         " bytes long, not 16.");
    return;
  }
  // Every track is drained, because keys and maps can be shared across tracks.
  for (const auto& t : tracks_) Drain(*t);
  CheckDone();
  Pump();
}

// Writing stops at the first segment that is not fetched, or whose new map or key is not fetched
// yet. The map is written only when it differs from the last one written. After each segment the
// journal is saved with the next sequence: after segment 41, the last listed, it names 42.
void THlsDownload::Drain(TTrack& t) {
  const std::size_t before = t.Written;
  while (running_ && t.Written < t.Segments.size()) {
    TSegment& s = t.Segments[t.Written];
    if (s.State != TSegment::TState::Fetched) break;
    if (!s.Gap) {
      const bool newMap = !s.MapId.empty() && s.MapId != t.LastMapId;
      if (newMap && maps_[s.MapId].State != TResource::TState::Fetched) break;
      if (!s.KeyUri.empty()) {
        const TResource& key = keys_[s.KeyUri];
        if (key.State != TResource::TState::Fetched) break;
        TDecryptResult plain = DecryptAes128Cbc(s.Data, key.Data, s.Iv);
        if (!plain.Ok) {
          Fail("The key does not decrypt segment " + std::to_string(s.Sequence) + " of the " + t.Role + " (" +
               Shown(s.Uri) + "): " + plain.Problem + ".");
          return;
        }
        s.Data = std::move(plain.Text);
      }
      // The initialisation section goes before the first segment that
      // follows it, so the file can be played from its start.
      if (newMap) {
        if (!WriteFile(t, maps_[s.MapId].Data)) return;
        t.LastMapId = s.MapId;
      }
      if (!WriteFile(t, s.Data)) return;
    }
    t.Seconds += s.Duration;
    ++t.Written;
    ++t.JournalSegments;
    // Swapping with an empty string frees the segment's memory, which clear would keep.
    std::string().swap(s.Data);
    const std::uint64_t next = t.Written < t.Segments.size() ? t.Segments[t.Written].Sequence : s.Sequence + 1;
    std::string error;
    if (!SaveStreamJournal(t.JournalPath, {setup_.PlaylistAddress, t.MediaAddress, t.JournalSegments, next, t.Bytes},
                           &error)) {
      Fail("The journal " + t.JournalPath + " could not be written: " + error + ".", TFailureKind::Local);
      return;
    }
  }
  if (t.Written != before) Report();
}

bool THlsDownload::WriteFile(TTrack& t, const std::string& bytes) {
  if (bytes.empty()) return true;
  // errno is cleared first, so the reported text comes from this write.
  errno = 0;
  if (t.File.Write(bytes.data(), bytes.size()) != bytes.size()) {
    // The journal still counts only the whole segments before this one.
    Fail("The file " + t.Path + " could not be written: " + SystemText(errno) + ".", TFailureKind::Local);
    return false;
  }
  t.Bytes += static_cast<std::int64_t>(bytes.size());
  return true;
}

bool THlsDownload::TrackDone(const TTrack& t) const { return t.Ended && t.Written == t.Segments.size(); }

void THlsDownload::CheckDone() {
  // A download with no track is never done here.
  if (!running_ || tracks_.empty()) return;
  for (const auto& t : tracks_)
    if (!TrackDone(*t)) return;
  Finish(true, "");
}

void THlsDownload::Report() {
  if (OnProgress && running_) OnProgress(Progress());
}

void THlsDownload::Fail(const std::string& line, TFailureKind kind) {
  // Only the first failure while running sets the kind. Finish ignores any later failures.
  if (running_) failureKind_ = kind;
  Finish(false, line);
}

// OnDone runs later from the loop, guarded by alive_. Stop replaces alive_, so a report already
// posted is then dropped.
void THlsDownload::Finish(bool ok, const std::string& line) {
  if (!running_) return;
  running_ = false;
  Halt();
  loop_.PostGuardedTask(alive_, [this, ok, line] {
    if (OnDone) OnDone(ok, line);
  });
}

void THlsDownload::Halt() {
  // Halt stops every connection, reread timer and track file, but keeps them all. Start clears
  // them before anything runs again.
  const auto halt = [](TConnection* c) {
    if (!c) return;
    // Only a request still under way is aborted: the one whose done report
    // is being handled has ended already.
    const bool underWay = c->Requesting;
    c->Requesting = false;
    c->Busy = false;
    c->StallTimer->SetEnabled(false);
    c->RetryTimer->SetEnabled(false);
    if (underWay && c->Http->Busy()) c->Http->AbortRequest();
  };
  halt(lead_.get());
  for (const auto& c : connections_) halt(c.get());
  for (const auto& t : tracks_) {
    halt(t->Reader.get());
    if (t->Reread) t->Reread->SetEnabled(false);
    t->File.Close();
  }
}

}  // namespace download
