#include "session/QueueKeeper.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/ErrorLog.h"
#include "platform/EventLoop.h"
#include "platform/FileSystem.h"

namespace session {

namespace {

// More set-aside files than this and something else is wrong; the file then
// stays where it is.
constexpr int kMostSetAsideFiles = 1000;

// "DownloadQueue.txt", 1 -> "DownloadQueue.damaged.txt"; 2 ->
// "DownloadQueue.damaged.2.txt".
std::string SetAsideName(const std::string& path, int number) {
  const std::size_t slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || dot <= nameStart) dot = path.size();
  std::string name = path.substr(0, dot) + ".damaged";
  if (number > 1) name += "." + std::to_string(number);
  return name + path.substr(dot);
}

}  // namespace

TQueueKeeper::TQueueKeeper(platform::EventLoop& loop, std::string path, int intervalMs, base::ErrorLogSink& log,
                           std::function<TKeptQueue()> current)
    : path_(std::move(path)), log_(log), current_(std::move(current)) {
  timer_ = std::make_unique<platform::Timer>(loop, std::max(intervalMs, 0), [this] {
    timer_->SetEnabled(false);
    Write();
  });
}

TQueueKeeper::~TQueueKeeper() = default;

TQueueFileRead TQueueKeeper::Load() {
  std::string text;
  std::string error;
  TQueueFileRead read;
  switch (platform::ReadFileContents(path_, text, &error)) {
    case platform::TFileRead::Missing:
      return read;
    case platform::TFileRead::Read:
      read = ReadQueueFile(text);
      if (!read.Damaged) {
        written_ = std::move(text);
        return read;
      }
      break;
    case platform::TFileRead::Failed:
      // A folder is never moved; the writes that fail say so again only
      // after one has succeeded.
      if (platform::FolderExists(path_)) {
        Failed("Error: The download queue cannot be kept in " + path_ + ": " + error);
        return read;
      }
      read.Damaged = true;
      read.Problem = "it cannot be read: " + error;
      break;
  }

  const std::string where =
      read.DamagedLine > 0 ? "line " + std::to_string(read.DamagedLine) + ": " + read.Problem : read.Problem;
  const std::string kept = std::to_string(read.Queue.Entries.size());
  int err = EEXIST;
  std::string aside;
  for (int number = 1; number <= kMostSetAsideFiles && err == EEXIST; ++number) {
    aside = SetAsideName(path_, number);
    err = platform::RenameWithoutReplacing(path_, aside);
    if (err == 0) {
      log_.AddLogLine("Error: The download queue " + path_ + " is damaged (" + where + "); it was set aside as " +
                      aside + ", and the " + kept + " entries read from it are kept");
      // The file is gone from its place until it is written again.
      Schedule();
      return read;
    }
  }
  // Left as it is, and not overwritten: what it holds may still be wanted.
  log_.AddLogLine("Error: The download queue " + path_ + " is damaged (" + where +
                  ") and could not be set aside as " + aside + ": " + std::strerror(err) +
                  "; the " + kept + " entries read from it are kept, and the queue is not written this run");
  Close();
  return read;
}

void TQueueKeeper::Schedule() {
  if (!closed_ && !timer_->Enabled()) timer_->SetEnabled(true);
}

void TQueueKeeper::WriteNow() {
  timer_->SetEnabled(false);
  Write();
}

void TQueueKeeper::Close() {
  timer_->SetEnabled(false);
  closed_ = true;
}

void TQueueKeeper::Write() {
  if (closed_) return;
  std::string text = QueueFileText(current_());
  if (text == written_) return;
  std::string error;
  // The addresses may carry credentials: the user's own file.
  if (!platform::ReplaceFileContents(path_, text, 0600, &error)) {
    Failed("Error: The download queue could not be written to " + path_ + ": " + error);
    return;
  }
  written_ = std::move(text);
  failing_ = false;
}

void TQueueKeeper::Failed(const std::string& line) {
  if (!failing_) log_.AddLogLine(line);
  failing_ = true;
}

}  // namespace session
