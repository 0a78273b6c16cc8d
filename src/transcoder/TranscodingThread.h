// The transcoder's worker `TTransCoder`: one thread for the life of its
// owner, one step below normal priority, asleep until it is handed a file.
// For each file it starts the converter (see Converter.h) and waits for it to
// end without judging its exit code, then clears the busy flag it shares with
// its owner and posts a report to the loop. A converter that cannot be
// started leaves the flag set: the owner clears it once it has shown the
// failure, so no further file is handed over while the user still reads it.
// The worker touches nothing of the user interface: reports run on the loop's
// thread, and never once the worker is gone.
//
// The hand-over: the owner sets the busy flag, then calls Transcode; it does
// not hand over another file until the flag is clear again. The converter
// inherits the worker's lowered priority. Its standard error goes to a file
// of the worker's own, whose last line tells why a conversion failed. Cancel
// ends the running converter and removes what it had written.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Process.h"

namespace platform {
class EventLoop;
}

namespace transcoder {

// What became of one file.
struct TTranscodeReport {
  std::string source;
  std::string output;
  // False: the converter could not be started (`error` says why).
  bool started = false;
  platform::ProcessError error;
  // The converter's exit code, when it started; not judged.
  int exitCode = -1;
  // The last line the converter wrote on its standard error.
  std::string lastErrorLine;
  // Ended by Cancel; its output was removed.
  bool cancelled = false;
};

// The line a finished file gets: "<output>: done", "<output>: cancelled", or
// the output followed by the converter's last error line (its exit code when
// it wrote none).
std::string ResultLine(const TTranscodeReport& report);

class TTransCoder {
 public:
  using ReportHandler = std::function<void(const TTranscodeReport&)>;

  // Starts the thread, which sleeps until the first Transcode. `busy` and
  // `loop` outlive the worker; `onReport` runs on the loop's thread.
  TTransCoder(platform::EventLoop& loop, std::string converterPath, std::atomic<bool>& busy,
              ReportHandler onReport);
  // Ends the thread. A conversion still running is left to finish by itself
  // and is not reported.
  ~TTransCoder();
  TTransCoder(const TTransCoder&) = delete;
  TTransCoder& operator=(const TTransCoder&) = delete;

  // Converts `source` into `format` ("avi"): sets the source and the target
  // extension ("." + format) and wakes the worker. Only while the busy flag
  // is set by the caller and the worker is not converting.
  void Transcode(const std::string& source, const std::string& format);

  // Ends the conversion that runs now, if any; the next file is not touched.
  void Cancel() { cancel_ = true; }

  const std::string& ConverterPath() const { return converterPath_; }

 private:
  void Run();
  TTranscodeReport Convert(const std::string& source, const std::string& extension);

  platform::EventLoop& loop_;
  const std::string converterPath_;
  std::atomic<bool>& busy_;
  ReportHandler onReport_;
  // Reports posted to the loop run only while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::string source_;
  std::string extension_;
  bool pending_ = false;
  std::atomic<bool> quit_{false};
  std::atomic<bool> cancel_{false};
  // Where the converter's standard error goes; removed with the worker.
  std::string errorFile_;
  std::thread thread_;
};

}  // namespace transcoder
