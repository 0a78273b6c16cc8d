// Keeps the download queue in its file (QueueFile.h gives the text) from one
// run to the next. Loop thread only.
//
// Load() reads the file once, at start-up. A file that is damaged or cannot
// be read is set aside under a name of its own beside it ("DownloadQueue.txt"
// becomes "DownloadQueue.damaged.txt", or "DownloadQueue.damaged.2.txt" and
// so on when that exists; nothing is replaced), with an error-log line naming
// both, and what could be read of it is returned (and soon written in its
// place). When it cannot be set aside, it is left as it is and nothing is
// written this run.
//
// After a Schedule() the file is written within the interval, so that a
// stream of changes writes at most once per interval; WriteNow() writes at
// once (the program's end). Each write replaces the file in one step
// (a temporary file renamed over it), only when the text changed. A write
// that fails gives one error-log line, and the next ones of the same streak
// none; a write that succeeds ends the streak.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "session/QueueFile.h"

namespace base {
class ErrorLogSink;
}
namespace platform {
class EventLoop;
class Timer;
}  // namespace platform

namespace session {

inline constexpr int kQueueWriteIntervalMs = 300;

class TQueueKeeper {
 public:
  // `current` gives what is to be kept whenever a write is due.
  TQueueKeeper(platform::EventLoop& loop, std::string path, int intervalMs, base::ErrorLogSink& log,
               std::function<TKeptQueue()> current);
  ~TQueueKeeper();
  TQueueKeeper(const TQueueKeeper&) = delete;
  TQueueKeeper& operator=(const TQueueKeeper&) = delete;

  // What the file kept (nothing when there is none yet); see above for a
  // damaged one.
  TQueueFileRead Load();
  // Something kept changed.
  void Schedule();
  void WriteNow();
  // Nothing is written any more.
  void Close();

  const std::string& Path() const { return path_; }

 private:
  void Write();
  void Failed(const std::string& line);

  std::string path_;
  base::ErrorLogSink& log_;
  std::function<TKeptQueue()> current_;
  std::unique_ptr<platform::Timer> timer_;
  // The file's text as last read or written whole; the same text is not
  // written again.
  std::string written_;
  bool closed_ = false;
  bool failing_ = false;
};

}  // namespace session
