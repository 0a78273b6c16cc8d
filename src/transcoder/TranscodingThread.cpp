#include "transcoder/TranscodingThread.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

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

// The last line of `path` that holds more than blanks.
std::string LastLine(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string line, last;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) last = line;
  }
  return last;
}

std::string MakeErrorFile() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-converter-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) return {};
  ::close(fd);
  return pattern;
}

}  // namespace

std::string ResultLine(const TTranscodeReport& report) {
  if (report.cancelled) return report.output + ": cancelled";
  if (report.exitCode == 0) return report.output + ": done";
  if (!report.lastErrorLine.empty()) return report.output + ": " + report.lastErrorLine;
  return report.output + ": exit code " + std::to_string(report.exitCode);
}

TTransCoder::TTransCoder(platform::EventLoop& loop, std::string converterPath, std::atomic<bool>& busy,
                         ReportHandler onReport)
    : loop_(loop), converterPath_(std::move(converterPath)), busy_(busy), onReport_(std::move(onReport)),
      errorFile_(MakeErrorFile()) {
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
  if (!errorFile_.empty()) ::unlink(errorFile_.c_str());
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
      cancel_ = false;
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
  platform::ProcessOptions start = ConverterStart(converterPath_, source, extension);
  start.errorFile = errorFile_;
  report.source = start.arguments[1];
  report.output = start.arguments.back();
  platform::Process converter;
  report.started = converter.Start(start, &report.error);
  if (!report.started) return report;
  // The owner's end must not wait for a long conversion: the converter is
  // left running then, as it would be after closing its handle.
  while (!converter.Wait(kQuitCheckMs)) {
    if (quit_) return report;
    if (cancel_) {
      converter.End();
      // A file cut off in the middle is no conversion.
      if (report.output != report.source) ::unlink(report.output.c_str());
      report.cancelled = true;
      break;
    }
  }
  report.exitCode = converter.ExitCode();
  if (!errorFile_.empty()) report.lastErrorLine = LastLine(errorFile_);
  return report;
}

}  // namespace transcoder
