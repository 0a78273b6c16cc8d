#include "download/StreamJoin.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "download/StreamJournal.h"
#include "net/Stream.h"
#include "platform/FileSystem.h"
#include "platform/ProgramPaths.h"

namespace download {

namespace {

// `path`, or it with a number added when a file (or a link, even one that
// leads nowhere) of that name is there already.
std::string FreeName(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return path;
  for (int i = 2;; ++i) {
    const std::string numbered = path + "." + std::to_string(i);
    if (::lstat(numbered.c_str(), &st) != 0) return numbered;
  }
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string FirstBytes(const std::string& path, std::size_t count) {
  net::TFileStream file;
  if (!file.OpenRead(path)) return {};
  std::string bytes(count, '\0');
  bytes.resize(file.Read(bytes.data(), count));
  return bytes;
}

// `path` without the extension of its file name.
std::string Stem(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash + 2)) return path;
  return path.substr(0, dot);
}

// The last line of ffmpeg's standard error that says something.
std::string LastLine(const std::string& path) {
  std::string text;
  if (platform::ReadFileContents(path, text) != platform::TFileRead::Read) return {};
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  const std::size_t newline = text.find_last_of("\r\n");
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

}  // namespace

std::string FindFfmpeg(const std::string& folder, const char* pathVariable) {
  const std::string beside = platform::WithTrailingSlash(folder) + "ffmpeg";
  if (!folder.empty() && IsExecutableFile(beside)) return beside;
  const std::string dirs = pathVariable ? pathVariable : "";
  std::size_t pos = 0;
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':', pos);
    const std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    // An empty entry stands for the current folder.
    const std::string candidate = platform::AbsolutePath((dir.empty() ? std::string("./") : platform::WithTrailingSlash(dir)) + "ffmpeg");
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return {};
}

std::string TrackExtension(std::string_view firstBytes, bool audio) {
  if (firstBytes.size() >= 8) {
    const std::string_view box = firstBytes.substr(4, 4);
    if (box == "ftyp" || box == "styp" || box == "moof" || box == "moov") return audio ? ".m4a" : ".mp4";
  }
  if (firstBytes.substr(0, 3) == "ID3" ||
      (firstBytes.size() >= 2 && static_cast<unsigned char>(firstBytes[0]) == 0xFF &&
       (static_cast<unsigned char>(firstBytes[1]) & 0xF0) == 0xF0))
    return ".aac";
  return ".ts";
}

TStreamJoin::TStreamJoin(platform::EventLoop& loop, TStreamJoinSetup setup)
    : loop_(loop), setup_(std::move(setup)) {}

TStreamJoin::~TStreamJoin() {
  poll_.reset();
  exitWatch_.reset();
  CloseFeeds();
  // ffmpeg ends at once when asked; it is not waited for long on the loop.
  if (process_.Started() && process_.Running()) process_.End(300);
  // A half-written output is of no use, also when ffmpeg had already ended
  // (a join on growing tracks that failed); the inputs stay. A joined file
  // that could not take its name is the result and stays.
  if (!partKept_ && !partPath_.empty()) std::remove(partPath_.c_str());
  if (!errorPath_.empty()) std::remove(errorPath_.c_str());
}

void TStreamJoin::Start() {
  if (running_) return;
  running_ = true;
  const std::string ffmpeg =
      setup_.FfmpegPath.empty() ? FindFfmpeg(platform::ExecutableFolder(), std::getenv("PATH")) : setup_.FfmpegPath;
  if (!IsExecutableFile(ffmpeg)) {
    KeepWithoutJoining();
    return;
  }
  if (platform::FileExists(setup_.OutputPath)) {
    Done(false, "The file " + setup_.OutputPath + " exists already; the stream stays in " + setup_.VideoPath + ".",
         setup_.VideoPath);
    return;
  }
  // Names nothing else uses: no file of the user's is written over.
  partPath_ = FreeName(setup_.OutputPath + ".part");
  errorPath_ = FreeName(setup_.OutputPath + ".ffmpeg.log");
  platform::ProcessOptions options;
  options.program = ffmpeg;
  options.arguments = JoinArguments(setup_.VideoPath, setup_.AudioPath);
  options.errorFile = errorPath_;
  platform::ProcessError error;
  if (!process_.Start(options, &error)) {
    Done(false, "ffmpeg could not be started: " + error.text + "; the stream stays in " + setup_.VideoPath + ".",
         setup_.VideoPath);
    return;
  }
  WatchForExit();
}

void TStreamJoin::WatchForExit() {
  // Woken by the child's end where the system tells of it; else asked.
  if (const int exitFd = process_.ExitFd(); exitFd >= 0) {
    exitWatch_ = std::make_unique<platform::FdWatch>(loop_, exitFd, [this](bool readable, bool) {
      if (readable) Poll();
    });
    exitWatch_->SetEvents(true, false);
    return;
  }
  poll_ = std::make_unique<platform::Timer>(loop_, setup_.PollMs, [this] { Poll(); });
  poll_->SetEnabled(true);
}

std::vector<std::string> TStreamJoin::JoinArguments(const std::string& video, const std::string& audio) const {
  // -y: partPath_ is ours. With two inputs ffmpeg queues only a few packets
  // of each and naps whenever one runs dry: a deep queue keeps it copying.
  std::vector<std::string> arguments = {"-y", "-nostdin", "-v", "error", "-thread_queue_size", "4096", "-i", video};
  if (!audio.empty()) {
    arguments.insert(arguments.end(), {"-thread_queue_size", "4096", "-i", audio, "-map", "0:v", "-map", "1:a"});
  } else {
    // Timed metadata streams have no place in an MP4; picture and sound do.
    arguments.insert(arguments.end(), {"-map", "0:v?", "-map", "0:a?"});
  }
  arguments.insert(arguments.end(), {"-c", "copy", "-f", "mp4", partPath_});
  return arguments;
}

bool TStreamJoin::CanFeed(std::string_view firstBytes, bool audio) {
  if (firstBytes.size() < 8) return false;
  const std::string kind = TrackExtension(firstBytes, audio);
  if (kind == ".ts") return static_cast<unsigned char>(firstBytes[0]) == 0x47;
  // Fragmented MP4 begins with its movie box; an MP4 whose index comes last
  // makes the join fail, and the finished track is joined from its file.
  return kind == ".mp4" || kind == ".m4a" || (audio && kind == ".aac");
}

bool TStreamJoin::StartFeeding() {
  if (running_ || !feeds_.empty()) return false;
  const std::string ffmpeg =
      setup_.FfmpegPath.empty() ? FindFfmpeg(platform::ExecutableFolder(), std::getenv("PATH")) : setup_.FfmpegPath;
  if (!IsExecutableFile(ffmpeg) || platform::FileExists(setup_.OutputPath)) return false;
  std::vector<std::string> paths = {setup_.VideoPath};
  if (!setup_.AudioPath.empty()) paths.push_back(setup_.AudioPath);
  feeds_.resize(paths.size());
  std::vector<int> childEnds;
  const auto giveUp = [&] {
    for (const int end : childEnds) ::close(end);
    CloseFeeds();
    feeds_.clear();
    return false;
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    TFeed& feed = feeds_[i];
    feed.Path = paths[i];
    feed.File = ::open(feed.Path.c_str(), O_RDONLY | O_CLOEXEC);
    int ends[2];
    if (feed.File < 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return giveUp();
    feed.Socket = ends[0];
    childEnds.push_back(ends[1]);
    ::fcntl(feed.Socket, F_SETFL, ::fcntl(feed.Socket, F_GETFL) | O_NONBLOCK);
    // Room for a few segments, so ffmpeg and the download rarely wait on
    // each other.
    const int room = 1 << 20;
    ::setsockopt(feed.Socket, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  }
  partPath_ = FreeName(setup_.OutputPath + ".part");
  errorPath_ = FreeName(setup_.OutputPath + ".ffmpeg.log");
  platform::ProcessOptions options;
  options.program = ffmpeg;
  options.arguments = JoinArguments("pipe:3", setup_.AudioPath.empty() ? std::string() : "pipe:4");
  options.errorFile = errorPath_;
  options.inputs = childEnds;
  if (!process_.Start(options)) {
    std::remove(errorPath_.c_str());
    return giveUp();
  }
  for (const int end : childEnds) ::close(end);
  running_ = true;
  for (std::size_t i = 0; i < feeds_.size(); ++i) {
    feeds_[i].Watch = std::make_unique<platform::FdWatch>(loop_, feeds_[i].Socket, [this](bool, bool writable) {
      if (writable) Feed();
    });
  }
  Feed();
  return true;
}

bool TStreamJoin::FeedTrack(TFeed& feed) {
  constexpr std::size_t kChunk = 256 * 1024;
  for (;;) {
    if (feed.PendingAt == feed.Pending.size()) {
      feed.Pending.resize(kChunk);
      const ssize_t got = ::pread(feed.File, feed.Pending.data(), kChunk, feed.Fed);
      feed.Pending.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      feed.PendingAt = 0;
      if (got <= 0) {
        if (!finishing_) break;  // more comes with the next segment
        // At the end every byte of the track must have gone through: a read
        // that failed short of it would make a short file.
        struct stat st {};
        if (got < 0 || ::fstat(feed.File, &st) != 0 || st.st_size != feed.Fed) return false;
        break;
      }
      feed.Fed += got;
    }
    const ssize_t sent = ::send(feed.Socket, feed.Pending.data() + feed.PendingAt, feed.Pending.size() - feed.PendingAt,
                                MSG_NOSIGNAL);
    if (sent > 0) {
      feed.PendingAt += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      feed.Watch->SetEvents(false, true);
      return true;
    }
    return false;  // ffmpeg stopped reading
  }
  feed.Watch->SetEvents(false, false);
  if (finishing_) {
    feed.Watch.reset();
    ::close(feed.Socket);
    feed.Socket = -1;
    feed.Ended = true;
  }
  return true;
}

void TStreamJoin::Feed() {
  if (feeds_.empty() || !running_) return;
  if (!feedBroken_) {
    for (TFeed& feed : feeds_) {
      if (feed.Ended) continue;
      if (!FeedTrack(feed)) {
        feedBroken_ = true;
        break;
      }
    }
  }
  if (feedBroken_) CloseFeeds();
  if (!finishing_ || poll_ || exitWatch_) return;
  bool ended = true;
  for (const TFeed& feed : feeds_) ended = ended && feed.Ended;
  if (!feedBroken_ && !ended) return;
  WatchForExit();
}

void TStreamJoin::FinishFeeding() {
  if (feeds_.empty() || finishing_) return;
  finishing_ = true;
  Feed();
}

void TStreamJoin::CloseFeeds() {
  for (TFeed& feed : feeds_) {
    feed.Watch.reset();
    if (feed.Socket >= 0) ::close(feed.Socket);
    if (feed.File >= 0) ::close(feed.File);
    feed.Socket = feed.File = -1;
    feed.Pending = std::string();
  }
}

void TStreamJoin::Poll() {
  if (process_.Running()) return;
  if (poll_) poll_->SetEnabled(false);
  if (exitWatch_) exitWatch_->SetEvents(false, false);
  const int exitCode = process_.ExitCode();
  struct stat st {};
  const bool made = ::stat(partPath_.c_str(), &st) == 0 && st.st_size > 0;
  if (!feeds_.empty()) {
    const bool whole = !feedBroken_;
    CloseFeeds();
    feeds_.clear();
    if (exitCode != 0 || !made || !whole) {
      // The tracks are complete in their files: joined from there instead.
      std::remove(partPath_.c_str());
      std::remove(errorPath_.c_str());
      // Not from inside the watch that woke this poll: Start replaces it.
      loop_.PostGuardedTask(alive_, [this] {
        exitWatch_.reset();
        poll_.reset();
        process_ = platform::Process();
        running_ = false;
        Start();
      });
      return;
    }
  }
  if (exitCode != 0 || !made) {
    std::string why = LastLine(errorPath_);
    if (why.empty()) why = "exit code " + std::to_string(exitCode);
    std::remove(partPath_.c_str());
    std::remove(errorPath_.c_str());
    Done(false, "ffmpeg could not join the stream: " + why + "; it stays in " + setup_.VideoPath + ".",
         setup_.VideoPath);
    return;
  }
  std::remove(errorPath_.c_str());
  const int moved = platform::RenameWithoutReplacing(partPath_, setup_.OutputPath);
  if (moved != 0) {
    partKept_ = true;
    Done(false, "The joined file " + partPath_ + " could not be renamed to " + setup_.OutputPath + ": " +
                    std::strerror(moved) + ".",
         partPath_);
    return;
  }
  RemoveInputs();
  Done(true, "", setup_.OutputPath);
}

void TStreamJoin::KeepWithoutJoining() {
  const std::string stem = Stem(setup_.OutputPath);
  const std::string video = stem + TrackExtension(FirstBytes(setup_.VideoPath, 16), false);
  std::string problem = Keep(setup_.VideoPath, video);
  if (!problem.empty()) {
    Done(false, problem, setup_.VideoPath);
    return;
  }
  if (setup_.AudioPath.empty()) {
    Done(true, "ffmpeg was not found; the stream is kept as " + video + ".", video);
    return;
  }
  const std::string audio = stem + ".audio" + TrackExtension(FirstBytes(setup_.AudioPath, 16), true);
  problem = Keep(setup_.AudioPath, audio);
  if (!problem.empty()) {
    Done(false, problem, video);
    return;
  }
  Done(true, "ffmpeg was not found: the video is kept as " + video + " and its audio as " + audio +
                 "; ffmpeg joins separate audio.",
       video);
}

std::string TStreamJoin::Keep(const std::string& from, const std::string& to) {
  const int moved = platform::RenameWithoutReplacing(from, to);
  if (moved != 0) return "The file " + from + " could not be renamed to " + to + ": " + std::strerror(moved) + ".";
  std::remove(StreamJournalPath(from).c_str());
  return {};
}

void TStreamJoin::RemoveInputs() {
  for (const std::string& path : {setup_.VideoPath, setup_.AudioPath}) {
    if (path.empty()) continue;
    std::remove(path.c_str());
    std::remove(StreamJournalPath(path).c_str());
  }
}

void TStreamJoin::Done(bool ok, const std::string& line, const std::string& path) {
  loop_.PostGuardedTask(alive_, [this, ok, line, path] {
    running_ = false;
    if (OnDone) OnDone(ok, line, path);
  });
}

}  // namespace download
