// A slot's stream: an HLS playlist handed to the stream engine, its
// progress told as a file's, the tracks joined into the stored file.
#include "download/HttpClient.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/TextRoutines.h"
#include "download/ClientFiles.h"
#include "download/ResumeRules.h"
#include "download/TransferTexts.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/FileSystem.h"

#include <algorithm>
#include <cmath>

namespace download {

using namespace client_files;

// Streams ----------------------------------------------------------------------

namespace {

// An engine's or a join's line as a log line's reason: without its full stop.
std::string Reason(std::string line) {
  while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

bool THttpClient::StartStream() {
  Streaming = true;
  StreamStarted = false;
  StreamReplaces = false;
  FeedDecided = false;
  Http_->RcvdStream = nullptr;
  Target = ComputeStreamTarget(Entry, OutputDir);
  // The tracks recorded with the entry are its own, numbered name included.
  const std::string& recorded = Entry.Resume.TempPath;
  if (!recorded.empty() && IsOwnTempPath(recorded) && platform::FileExists(recorded)) {
    Target.TempPath = recorded;
  } else {
    Entry.Resume = {};
    const bool finishedExists = platform::FileExists(Target.TargetPath);
    if (DuplicatePolicy == TDuplicatePolicy::DontDownload && finishedExists) {
      SkippedExisting = true;
      PrepareFailed = true;
      Reporter.NotifyError("Warning: File exist, option set to not download the file if it already exists.");
      AbortWith(TFailureKind::Permanent);
      return false;
    }
    if (DuplicatePolicy == TDuplicatePolicy::RenameNewFile && finishedExists)
      Target.TempPath = UniqueFileName(Target.TargetPath) + std::string(kTempSuffix);
    // A stream of the same name in another slot (two playlists in folders
    // of one name), or the tracks another stream of this name left to be
    // continued: this one writes tracks of its own, and never over those.
    if (HeldByAnotherTransfer(Target.TempPath) || !TracksFreeFor(Target.TempPath, Target.Address))
      Target.TempPath = FreshTempPath();
  }
  Target.TargetPath = Target.TempPath.substr(0, Target.TempPath.size() - kTempSuffix.size());
  const std::string folder = FolderOf(Target.TempPath);
  if (!platform::FolderExists(folder)) {
    if (::mkdir(folder.c_str(), 0755) != 0 && !(errno == EEXIST && platform::FolderExists(folder))) {
      PrepareFailed = true;
      Reporter.NotifyError("Error: Create Dir. Failed for " + Target.TempPath);
      AbortWith(TFailureKind::Local);
      return false;
    }
    Reporter.NotifyFolderCreated();
  }
  Entry.Resume.TempPath = Target.TempPath;
  StreamOutput = Target.TargetPath;

  THlsDownloadSetup setup;
  setup.PlaylistAddress = Target.Address;
  setup.MaxHeight = StreamMaxHeight;
  setup.PreferredVariant = Entry.StreamVariant;
  setup.Language = SystemLanguage();
  setup.Connections = StreamConnections;
  setup.VideoPath = Target.TempPath;
  setup.AudioPath = ChangePathExtension(Target.TargetPath, ".audio") + std::string(kTempSuffix);
  setup.Retries = Retries;
  setup.RetryWaits = RetryWaits;
  setup.StallMs = TimeoutTimer->Interval();
  setup.ConnectionSetup = ConnectionSetup;
  Hls = std::make_unique<THlsDownload>(Loop, *Http_, std::move(setup));
  Hls->OnProgress = [this](const THlsProgress& progress) { StreamProgress(progress); };
  Hls->OnDone = [this](bool ok, const std::string& problem) { StreamDone(ok, problem); };
  Aborted = false;
  Hls->Start();
  return InTransfer;
}

bool THttpClient::TracksFreeFor(const std::string& tempPath, const std::string& address) {
  const std::string target = tempPath.substr(0, tempPath.size() - kTempSuffix.size());
  for (const std::string& track : {tempPath, ChangePathExtension(target, ".audio") + std::string(kTempSuffix)}) {
    const std::optional<TStreamJournal> journal = LoadStreamJournal(StreamJournalPath(track));
    if (journal ? journal->Playlist != address : platform::FileExists(track)) return false;
  }
  return true;
}

std::string THttpClient::SystemLanguage() {
  // As programs read the user's language: the first of these that is set.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value && *value) return value;
  }
  return {};
}

void THttpClient::StreamProgress(const THlsProgress& progress) {
  if (!InTransfer || !Streaming) return;
  const std::int64_t now = static_cast<std::int64_t>(platform::TickCountMs());
  if (!StreamStarted) {
    // The playlist answered: the stream is under way.
    StreamStarted = true;
    Observer.OnSlotStatus(Slot_, TSlotStatus::Connected);
    if (!InTransfer) return;
    State_ = TClientState::Transferring;
    StartTick = now;
    StreamBaseBytes = progress.Bytes;
    Observer.OnSlotStatus(Slot_, TSlotStatus::Transferring);
    if (!InTransfer) return;
  }
  // The whole length estimated from what is written: by the media time when
  // the playlist gives it, else by the segments.
  std::int64_t expected = -1;
  const double bytes = static_cast<double>(progress.Bytes);
  if (progress.SecondsTotal > 0 && progress.SecondsDone > 0)
    expected = std::llround(bytes * progress.SecondsTotal / progress.SecondsDone);
  else if (progress.SegmentsTotal > 0 && progress.SegmentsDone > 0)
    expected = std::llround(bytes * static_cast<double>(progress.SegmentsTotal) /
                            static_cast<double>(progress.SegmentsDone));
  if (expected >= 0 && expected < progress.Bytes) expected = progress.Bytes;
  const std::int64_t elapsed = now - StartTick;
  if (elapsed != 0) {
    const double speed = TransferSpeed(progress.Bytes - StreamBaseBytes, elapsed);
    Observer.OnSlotTimeLeft(Slot_, TimeLeftText(expected, progress.Bytes, speed));
    Observer.OnSlotSpeed(Slot_, SpeedText(speed));
  }
  Observer.OnSlotProgress(Slot_, ProgressText(expected, progress.Bytes));
  FeedJoin();
}

void THttpClient::FeedJoin() {
  if (Join) {
    Join->Feed();
    return;
  }
  if (FeedDecided || !Hls) return;
  const std::vector<std::string> tracks = Hls->TrackPaths();
  if (tracks.empty()) return;
  // Decided once every track has its first bytes: whether ffmpeg can read
  // them as they grow.
  bool feedable = true;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    char first[8];
    net::TFileStream file;
    if (!file.OpenRead(tracks[i]) || file.Read(first, sizeof first) != sizeof first) return;
    feedable = feedable && TStreamJoin::CanFeed(std::string_view(first, sizeof first), i > 0);
  }
  FeedDecided = true;
  if (!feedable) return;
  Join = std::make_unique<TStreamJoin>(Loop, JoinSetup(tracks));
  Join->OnDone = [this](bool joined, const std::string& line, const std::string& path) {
    JoinDone(joined, line, path);
  };
  if (!Join->StartFeeding()) Join.reset();
}

TStreamJoinSetup THttpClient::JoinSetup(const std::vector<std::string>& tracks) {
  TStreamJoinSetup join;
  join.VideoPath = tracks.empty() ? Hls->VideoPath() : tracks[0];
  join.AudioPath = tracks.size() > 1 ? tracks[1] : std::string();
  join.OutputPath = StreamOutput;
  join.FfmpegPath = FfmpegPath;
  StreamReplaces = false;
  if (platform::FileExists(StreamOutput)) {
    // The join replaces nothing: it writes a name of its own, which then
    // goes over the old file when the policy says so.
    join.OutputPath = UniqueFileName(StreamOutput);
    StreamReplaces = DuplicatePolicy == TDuplicatePolicy::OverwriteExistingFile;
  }
  return join;
}

void THttpClient::StreamDone(bool ok, const std::string& problem) {
  if (!InTransfer || !Streaming || !Hls) return;
  const std::string address = base::AddressWithoutUserInfo(Target.Address);
  if (!ok) {
    // The tracks and their journals stay for the next start; a join that
    // read them as they grew ends with its part.
    Join.reset();
    Reporter.NotifyError(TransferErrorLine(Reason(problem), address));
    EndStream(false, Hls->FailureKind());
    return;
  }
  if (Join && Join->Feeding()) {
    Join->FinishFeeding();
    return;
  }
  Join = std::make_unique<TStreamJoin>(Loop, JoinSetup(Hls->TrackPaths()));
  Join->OnDone = [this](bool joined, const std::string& line, const std::string& path) {
    JoinDone(joined, line, path);
  };
  Join->Start();
}

void THttpClient::JoinDone(bool ok, const std::string& line, const std::string& path) {
  if (!InTransfer || !Streaming) return;
  const std::string address = base::AddressWithoutUserInfo(Target.Address);
  if (!ok) {
    // The finished tracks stay; a later start joins them again.
    Reporter.NotifyError(TransferErrorLine(Reason(line), address));
    EndStream(false, TFailureKind::Local);
    return;
  }
  std::string kept = path;
  if (StreamReplaces && line.empty()) {
    if (std::rename(path.c_str(), StreamOutput.c_str()) == 0)
      kept = StreamOutput;
    else
      Reporter.NotifyError("Error: Unable to rename " + path + " to " + StreamOutput);
  }
  // Kept without joining (no ffmpeg): the line says where and why.
  if (!line.empty()) Reporter.NotifyError("Warning: " + Reason(line) + " - " + address);
  FinishedFile = kept;
  EndStream(true, TFailureKind::Stopped);
}

void THttpClient::EndStream(bool ok, TFailureKind failure) {
  TimeoutTimer->SetEnabled(false);
  RetryTimer->SetEnabled(false);
  InTransfer = false;
  InAttempt = false;
  if (ok) Entry.Resume = {};
  LastFailure = ok ? TFailureKind::Stopped : failure;
  Observer.OnSlotStatus(Slot_, ok ? TSlotStatus::Finished : TSlotStatus::Failed);
  State_ = TClientState::Idle;
  Reporter.ClientBecameIdle(*this);
}

void THttpClient::RetireStream() {
  if (!Hls && !Join) return;
  // A report already on its way must not reach a later transfer.
  if (Hls) {
    Hls->OnDone = nullptr;
    Hls->OnProgress = nullptr;
    RetiredStream.push_back(std::shared_ptr<THlsDownload>(std::move(Hls)));
  }
  if (Join) {
    Join->OnDone = nullptr;
    RetiredStream.push_back(std::shared_ptr<TStreamJoin>(std::move(Join)));
  }
  Loop.PostGuardedTask(Alive, [this] { RetiredStream.clear(); });
}

}  // namespace download
