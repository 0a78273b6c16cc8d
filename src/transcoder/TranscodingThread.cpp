#include "transcoder/TranscodingThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/EventLoop.h"
#include "transcoder/Converter.h"

namespace transcoder {

namespace {

// How often a worker waiting for the converter looks whether it is to end.
constexpr int kQuitCheckMs = 100;

// One step below normal: the supervision of a conversion never competes with
// the user-interface thread. Nice values are per thread on Linux.
void LowerOwnPriority() {
  const id_t thread = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (nice == -1 && errno != 0) return;
  // Raising one's own nice value is always allowed.
  ::setpriority(PRIO_PROCESS, thread, nice + 1);
}

}  // namespace

TTransCoder::TTransCoder(platform::EventLoop& loop, std::string converterPath, std::atomic<bool>& busy,
                         ReportHandler onReport)
    : loop_(loop), converterPath_(std::move(converterPath)), busy_(busy), onReport_(std::move(onReport)) {
  thread_ = std::thread([this] { Run(); });
}

TTransCoder::~TTransCoder() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
  alive_.reset();
}

void TTransCoder::Transcode(const std::string& source, const std::string& format) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = source;
    extension_ = "." + format;
    pending_ = true;
  }
  wake_.notify_one();
}

void TTransCoder::Run() {
  LowerOwnPriority();
  for (;;) {
    std::string source, extension;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return pending_ || quit_; });
      if (quit_) return;
      pending_ = false;
      source = source_;
      extension = extension_;
    }
    TTranscodeReport report = Convert(source, extension);
    if (quit_) return;
    if (report.started) busy_ = false;
    loop_.PostGuardedTask(alive_, [handler = onReport_, report = std::move(report)] {
      if (handler) handler(report);
    });
  }
}

TTranscodeReport TTransCoder::Convert(const std::string& source, const std::string& extension) {
  TTranscodeReport report;
  const platform::ProcessOptions start = ConverterStart(converterPath_, source, extension);
  report.source = start.arguments[1];
  report.output = start.arguments[2];
  platform::Process converter;
  report.started = converter.Start(start, &report.error);
  if (!report.started) return report;
  // The owner's end must not wait for a long conversion: the converter is
  // left running then, as it would be after closing its handle.
  while (!converter.Wait(kQuitCheckMs)) {
    if (quit_) return report;
  }
  report.exitCode = converter.ExitCode();
  return report;
}

}  // namespace transcoder
