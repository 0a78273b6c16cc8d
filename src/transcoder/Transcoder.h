// The transcoder's queue: source files converted one at a time by the worker
// (TranscodingThread.h). A timer hands the queue's first file to the worker
// whenever the worker is not busy; Stop halts the hand-over (a conversion
// already running goes on to its end) and Start resumes it. The queue works
// from its creation on. Everything here runs on the loop's thread except the
// worker, which shares only the busy flag and reports through the loop.
//
// A check mark on an entry marks it for removal, not for conversion: every
// entry still queued when its turn comes is converted. A converter that
// cannot be started is reported in an error box, once per file handed over;
// the queue stays busy until the box is answered, so boxes never pile up.
// Every file the converter ran for gets a line (ResultLine): "done", its last
// error line, or "cancelled" when Cancel ended it.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "transcoder/TranscodingThread.h"

namespace platform {
class Dialogs;
}

namespace transcoder {

// The status line.
inline constexpr const char* kStatusCreated = "Transcoder is running.";
inline constexpr const char* kStatusWaiting = "Transcoder is running (Waiting...)";
inline constexpr const char* kStatusStarted = "Transcoder is running (Waiting...).";
inline constexpr const char* kStatusStopped = "Transcoder is stopped.";
// Followed by the file name and ")".
inline constexpr const char* kStatusProcessing = "Transcoder is running (Processing... ";
// The error box when the converter cannot be started.
inline constexpr const char* kErrorStarting = "Error starting Calc!";

// The output formats offered, in order; the first is chosen at start.
inline constexpr const char* kFormats[] = {"flv", "mpeg", "mpg", "mov", "avi", "wmv",
                                           "mp4", "webm", "mkv", "mp3", "m4a"};
// The source file picker's filter.
inline constexpr const char* kSourceFilter = "All files (*.*)";

// How often the queue looks for a file to hand over.
inline constexpr int kTranscodingIntervalMs = 5000;

struct TQueueEntry {
  std::string path;
  bool checked = false;  // marked for removal
};

// What shows the queue: told of every change, on the loop's thread.
class TTranscoderView {
 public:
  virtual ~TTranscoderView() = default;
  virtual void StatusChanged(const std::string& text) = 0;
  virtual void EntryAppended(const std::string& path) = 0;
  virtual void EntryRemoved(int index) = 0;
  // A file the converter ran for is finished: its ResultLine.
  virtual void FileFinished(const std::string& /*line*/) {}
};

class TTranscoderQueue {
 public:
  // Creation: the first format chosen, the worker started (asleep) with
  // `converterPath`, the hand-over timer on. `loop`, `dialogs` and `view`
  // outlive the queue. The status reads kStatusCreated until the first tick.
  TTranscoderQueue(platform::EventLoop& loop, platform::Dialogs& dialogs, TTranscoderView& view,
                   std::string converterPath, int intervalMs = kTranscodingIntervalMs);
  ~TTranscoderQueue();
  TTranscoderQueue(const TTranscoderQueue&) = delete;
  TTranscoderQueue& operator=(const TTranscoderQueue&) = delete;

  // Resumes the hand-over: status kStatusStarted, the timer (re)started.
  void Start();
  // Halts the hand-over: status kStatusStopped, the timer off.
  void Stop();
  // Appends the paths, unchecked, in order.
  void AddFiles(const std::vector<std::string>& paths);
  // Removes every checked entry, last first.
  void RemoveCheckedFiles();
  void SetChecked(int index, bool checked);
  // Ends the conversion that runs now, if any; the queue goes on.
  void Cancel();

  // The output format ("avi") used for the next file handed over.
  void SetFormat(std::string format) { format_ = std::move(format); }
  const std::string& Format() const { return format_; }

  // The timer's tick: hands the first entry to the worker unless it is busy.
  void tiTranscodingTimer();

  const std::vector<TQueueEntry>& Entries() const { return queue_; }
  const std::string& Status() const { return status_; }
  // A file has been handed over and the worker has not finished with it, or
  // its start failure is still shown.
  bool Busy() const { return busy_; }
  // Whether the hand-over timer is on (also counts a tick in progress).
  bool Running() const { return timer_.Enabled() || inTick_; }
  // The file name of the file handed over last.
  const std::string& LastFileName() const { return lastFileName_; }
  // The worker's reports received so far, oldest first.
  const std::vector<TTranscodeReport>& Reports() const { return reports_; }
  const std::string& ConverterPath() const { return worker_->ConverterPath(); }

 private:
  void SetStatus(std::string text);
  void OnReport(const TTranscodeReport& report);

  platform::EventLoop& loop_;
  platform::Dialogs& dialogs_;
  TTranscoderView& view_;
  std::vector<TQueueEntry> queue_;
  std::string format_ = kFormats[0];
  std::string status_ = kStatusCreated;
  std::string lastFileName_;
  std::vector<TTranscodeReport> reports_;
  std::atomic<bool> busy_{false};
  bool stopped_ = false;
  bool inTick_ = false;
  platform::Timer timer_;
  // Lets a report whose box outlasted the queue see that it is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // Last: the worker goes first, before what its reports use.
  std::unique_ptr<TTransCoder> worker_;
};

}  // namespace transcoder
