// THlsDownload: one HLS stream fetched into one playable file per track. It
// reads the playlist (relocations followed), follows a master playlist to
// the chosen variant and, when the variant names one, to its separate audio
// rendition (at most kMaxMasterDepth masters deep), then fetches the
// segments over up to `Connections` transports configured as the given one
// (so they share its kept connections and its speed limit). A segment with a
// byte range is asked for as a Range request; a failure that may pass is
// retried with a range for what is still missing. AES-128 segments are
// decrypted with their key, each key fetched once. Each track's segments are
// written to its ".$$$" file in playlist order, each as soon as every one
// before it is written, so the file grows playably; at most 2 x Connections
// segments are held ahead of the last one written.
//
// Beside each ".$$$" a journal (download/StreamJournal.h) says how far it is
// written: a new download with the same playlist resumes after it, a journal
// that does not match starts the file over. A live playlist (no
// EXT-X-ENDLIST) is read again every target duration and its new segments
// appended, until Stop, the end tag, or three readings without a new segment.
//
// Events: OnProgress after segments are written or a playlist is read (it
// must not destroy the download); OnDone once, with success or one English
// line, posted to the loop so the owner may destroy the download in it. A
// failure keeps what was written, to be resumed. Stop ends every request and
// timer, keeps the files and their journals, and fires nothing more. Not done
// here: SAMPLE-AES and key systems (refused as DRM), subtitles, encrypted
// initialisation sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "download/RetryRules.h"
#include "download/StreamJournal.h"
#include "net/HttpTransport.h"
#include "net/Stream.h"
#include "platform/EventLoop.h"
#include "stream/DashManifest.h"
#include "stream/HlsPlaylist.h"
#include "stream/StreamChoice.h"

namespace download {

struct THlsDownloadSetup {
  std::string PlaylistAddress;
  int MaxHeight = 0;  // the tallest picture wanted; 0: the best there is
  // What the user picked: an HLS variant's address, or a DASH
  // Representation's id; "": none.
  std::string PreferredVariant;
  // The language whose audio a DASH manifest's choice prefers (a tag or a
  // locale: "en", "de_DE.UTF-8"); "": none.
  std::string Language;
  int Connections = 4;
  // The ".$$$" of the main track, and of a separate audio rendition ("": the
  // main one's name with ".audio" before ".$$$").
  std::string VideoPath;
  std::string AudioPath;
  int Retries = 5;  // per request, for failures that may pass
  TRetryWaits RetryWaits;
  int StallMs = 30000;  // a request that receives nothing this long has failed
  int LiveRereadMs = 0;  // between readings of a live playlist; 0: its target duration
  // Called for each transport once it is configured as the given one, to
  // add what that one was given through its events (the user's header
  // fields, traces). What it returns is dropped before the transport.
  std::function<std::shared_ptr<void>(net::THttpTransport& http)> ConnectionSetup;
};

struct THlsProgress {
  std::size_t SegmentsDone = 0;  // every track's, written
  std::size_t SegmentsTotal = 0;  // known so far (a live playlist adds more)
  std::int64_t Bytes = 0;  // in the files
  double SecondsDone = 0;  // of media written (the track that is furthest behind)
  double SecondsTotal = 0;  // of the main track, known so far
};

class THlsDownload {
 public:
  using ProgressEvent = std::function<void(const THlsProgress& progress)>;
  // `problem` is empty on success.
  using DoneEvent = std::function<void(bool ok, const std::string& problem)>;

  // `configuration` is read when Start runs and each time a transport is
  // made; it must outlive the download.
  THlsDownload(platform::EventLoop& loop, const net::THttpTransport& configuration, THlsDownloadSetup setup);
  ~THlsDownload();
  THlsDownload(const THlsDownload&) = delete;
  THlsDownload& operator=(const THlsDownload&) = delete;

  ProgressEvent OnProgress;
  DoneEvent OnDone;

  void Start();
  void Stop();
  bool Running() const { return running_; }

  // After the playlists are read: whether the audio comes as a track of its
  // own, and the ".$$$" files written (the main one first).
  bool SeparateAudio() const { return tracks_.size() > 1; }
  std::vector<std::string> TrackPaths() const;
  const std::string& VideoPath() const { return setup_.VideoPath; }
  const std::string& AudioPath() const { return setup_.AudioPath; }
  THlsProgress Progress() const;
  // Why the download failed, as a retry sees it (after OnDone reported a
  // failure): Passing for retries spent on a failure that may pass, Local
  // for a file or journal that could not be written, else Permanent.
  TFailureKind FailureKind() const { return failureKind_; }

 private:
  enum class TFetchKind { Playlist, Key, Map, Segment };

  // A key or an initialisation section, fetched once for every segment that
  // names it.
  struct TResource {
    enum class TState { Waiting, Fetching, Fetched } State = TState::Waiting;
    std::string Uri;
    std::optional<stream::THlsByteRange> Range;
    std::string Data;
  };

  struct TSegment {
    std::string Uri;
    std::optional<stream::THlsByteRange> Range;
    double Duration = 0;
    std::uint64_t Sequence = 0;
    bool Gap = false;
    std::string MapId;  // "" : no initialisation section
    std::string KeyUri;  // "" : clear
    std::array<std::uint8_t, 16> Iv{};
    enum class TState { Waiting, Fetching, Fetched } State = TState::Waiting;
    std::string Data;
  };

  struct TConnection;

  struct TTrack {
    std::string Role;  // "video" or "audio", for the lines
    std::string MediaAddress;  // the media playlist as listed
    std::string Path;
    std::string JournalPath;
    net::TFileStream File;
    std::vector<TSegment> Segments;
    std::size_t Written = 0;  // segments in the file
    std::size_t NextFetch = 0;  // the first not yet handed to a connection
    std::uint64_t JournalSegments = 0;  // segments written, counted across resumes
    std::int64_t Bytes = 0;
    double Seconds = 0;  // of media in the file
    double HandedSeconds = 0;  // of the segments before NextFetch
    double TotalSeconds = 0;  // of every segment known
    std::string LastMapId;  // the initialisation section the file's last segment follows
    std::uint64_t NextSequence = 0;  // after the last segment known
    bool Live = false;
    bool Ended = false;  // no segment will be added
    int Unchanged = 0;  // readings in a row without a new segment
    std::uint64_t TargetDuration = 0;
    std::unique_ptr<TConnection> Reader;  // reads the live playlist again
    std::unique_ptr<platform::Timer> Reread;
  };

  struct TConnection {
    std::unique_ptr<net::THttpTransport> Http;
    std::shared_ptr<void> Setup;  // ConnectionSetup's, goes before Http
    net::TMemoryStream Body;
    std::unique_ptr<platform::Timer> StallTimer;
    std::unique_ptr<platform::Timer> RetryTimer;
    bool Requesting = false;
    bool Busy = false;  // has a fetch, requesting or waiting to retry
    TFetchKind Kind = TFetchKind::Segment;
    TTrack* Track = nullptr;
    std::size_t Index = 0;
    std::string ResourceId;
    std::string Uri;
    std::string FinalUri;  // after relocations
    std::optional<stream::THlsByteRange> Range;
    std::string Got;
    std::uint64_t AskFrom = 0;  // the first byte of the resource asked for
    int Attempt = 0;
    // The answer was ended early: a whole resource that already holds the
    // byte range asked for (kept as a 200), or one larger than its kind may
    // be.
    bool EnoughOf200 = false;
    bool TooLarge = false;
    std::function<void(TConnection&)> OnFetched;
  };
  // Ends an answer that has given what it can: see EnoughOf200 and TooLarge.
  void CheckBodySize(TConnection& c);
  static std::uint64_t AnswerLimit(TFetchKind kind);

  std::unique_ptr<TConnection> MakeConnection();
  void Fetch(TConnection& c, TFetchKind kind, const std::string& uri, std::optional<stream::THlsByteRange> range);
  void Request(TConnection& c);
  void RequestDone(TConnection& c, std::uint16_t error);
  // Takes the body of the answer; true when the resource is whole.
  bool Absorb(TConnection& c, int status, std::string& problem);
  void Stalled(TConnection& c);
  void FailFetch(TConnection& c, TFailureKind kind, const std::string& reason);
  std::string FetchName(const TConnection& c) const;

  // The playlists.
  void FetchPlaylist(const std::string& address);
  void PlaylistRead(TConnection& c);
  void ReadAudioPlaylist(const std::string& address);
  // The first answer is a DASH manifest (by its body, type or address):
  // its chosen Representations become the tracks.
  bool IsDashAnswer(const TConnection& c) const;
  void ManifestRead(TConnection& c);
  // Reads the segment index of each chosen Representation that is one file
  // (from track `from` on), then starts the tracks.
  void ReadDashIndexes(std::size_t from);
  void AddTrack(const std::string& role, const std::string& mediaAddress, const std::string& path,
                const stream::THlsPlaylist& playlist);
  void StartTracks();
  // Adds the segments after the last one known; how many.
  // The playlist's new segments; `refused` says why it cannot be taken.
  std::size_t Append(TTrack& t, const stream::THlsPlaylist& playlist, std::string& refused);
  void OpenTrackFile(TTrack& t);
  void ArmReread(TTrack& t);
  void Reread(TTrack& t);
  void Reread(TTrack& t, TConnection& c);

  // The segments.
  void Pump();
  bool GiveWork(TConnection& c);
  void SegmentFetched(TConnection& c);
  void ResourceFetched(TConnection& c);
  void Drain(TTrack& t);
  bool WriteFile(TTrack& t, const std::string& bytes);
  bool TrackDone(const TTrack& t) const;
  void CheckDone();
  void Report();

  void Fail(const std::string& line, TFailureKind kind = TFailureKind::Permanent);
  void Finish(bool ok, const std::string& line);
  void Halt();

  platform::EventLoop& loop_;
  const net::THttpTransport& configuration_;
  THlsDownloadSetup setup_;
  bool running_ = false;
  TFailureKind failureKind_ = TFailureKind::Permanent;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  stream::TMasterChain chain_;
  std::unique_ptr<TConnection> lead_;  // reads the playlists before the segments
  std::string mediaAddress_;  // the variant's media playlist
  stream::THlsPlaylist mediaPlaylist_;
  std::string audioAddress_;
  // A manifest's chosen Representations until their tracks start.
  struct TDashTrack {
    std::string Role;
    stream::TDashRepresentation Representation;
    std::string Path;
  };
  std::vector<TDashTrack> dashTracks_;
  std::string manifestAddress_;
  std::vector<std::unique_ptr<TTrack>> tracks_;
  std::vector<std::unique_ptr<TConnection>> connections_;
  std::map<std::string, TResource> keys_;
  std::map<std::string, TResource> maps_;
};

}  // namespace download
