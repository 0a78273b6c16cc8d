/*
 * Starts child programs with fork and execv and tracks one child per Process. Spawn resolves the
 * program, prepares /dev/null, the optional error file and a close-on-exec report pipe, then
 * forks. ExecChild sets up the child's signals and descriptors and reports the failing step and
 * its errno through the pipe. The parent's read from that pipe tells whether the exec succeeded.
 * After Start, Reap, Running, Wait, ExitCode and End share pid_, pidFd_, ended_ and exitCode_, and
 * Reap is the only place that records an exit. Release and the move operations hand the child
 * over, waiting on a detached thread if it is still running.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/Clock.h"

namespace platform {

namespace {

// Requires a regular file that passes access(X_OK); a folder with execute permission is skipped.
bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to execute: a path as given (made absolute, since the child may
// change folder first), or a bare name searched in PATH.
bool ResolveProgram(const std::string& program, std::string& path, int& err) {
  if (program.empty()) {
    err = ENOENT;
    return false;
  }
  if (program.find('/') != std::string::npos) {
    path = program;
    if (path.front() != '/') {
      char cwd[PATH_MAX];
      if (!::getcwd(cwd, sizeof cwd)) {
        err = errno;
        return false;
      }
      path = std::string(cwd) + "/" + path;
    }
    return true;  // exec reports what is wrong with it
  }
  const char* env = std::getenv("PATH");
  // When PATH is unset or empty, the fixed list is searched.
  std::string dirs = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  std::size_t pos = 0;
  for (;;) {
    std::size_t colon = dirs.find(':', pos);
    std::string dir = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    // An empty PATH entry, as in "::" or a leading ":", stands for the current folder.
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (IsExecutableFile(candidate)) {
      path = candidate;
      return true;
    }
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  err = ENOENT;
  return false;
}

// Nothing is closed when first > last. The fallback loop stops at the descriptor limit, capped at
// 65536.
void CloseRange(unsigned first, unsigned last) {
  if (first > last) return;
  // close_range exists since Linux 5.9; the loop covers older kernels.
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (long fd = first; fd < max && fd <= static_cast<long>(last); ++fd) ::close(static_cast<int>(fd));
}

// Closes every descriptor from `first` up, except `keep`.
void CloseInherited(int first, int keep) {
  if (keep > first) CloseRange(static_cast<unsigned>(first), static_cast<unsigned>(keep) - 1);
  // With first 5 and keep 9, this closes 5–8 and then 10 up. With keep 3 and first 5, it closes
  // from 5 up. With keep equal to first, it closes from first+1.
  CloseRange(static_cast<unsigned>(keep < first ? first : keep + 1), ~0U);
}

// Sizes the `parked` array in ExecChild; Spawn rejects more inputs with EMFILE before forking.
constexpr int kMaxInputs = 8;

// What the child reports when it cannot run the program.
enum class FailedStep : int { Fork, Input, ErrorFile, Folder, Exec, Inputs };
struct ChildReport {
  FailedStep step;
  int err;
};

// Status 127 only marks the child as failed; the parent learns the reason from the report.
[[noreturn]] void ChildFails(int reportFd, FailedStep step, int err) {
  ChildReport report{step, err};
  ssize_t n = ::write(reportFd, &report, sizeof report);
  (void)n;
  ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void ExecChild(const char* path, char* const* argv, const char* folder, bool idle, int devNull,
                            int errorFd, int outputFd, int reportFd, const int* inputs, int inputCount,
                            bool detach) {
  // The intermediate child exits at once, so Spawn's waitpid returns quickly. The grandchild keeps
  // the report pipe, so the parent still learns whether exec worked.
  if (detach) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild < 0) ChildFails(reportFd, FailedStep::Fork, errno);
    if (grandchild > 0) ::_exit(0);  // the grandchild is adopted by the system
  }
  // The program starts with an empty signal mask and default handlers, whatever the parent had
  // blocked or caught.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);

  // devNull was opened close-on-exec. When it already sits on descriptor 0, dup2 would change
  // nothing and the flag would survive, so the flag is cleared instead.
  if (devNull == STDIN_FILENO ? ::fcntl(devNull, F_SETFD, 0) < 0 : ::dup2(devNull, STDIN_FILENO) < 0)
    ChildFails(reportFd, FailedStep::Input, errno);
  if (errorFd >= 0 && ::dup2(errorFd, STDERR_FILENO) < 0) ChildFails(reportFd, FailedStep::ErrorFile, errno);
  // dup2 leaves the copy open across exec; the original goes with the rest.
  if (outputFd >= 0 &&
      (outputFd == STDOUT_FILENO ? ::fcntl(outputFd, F_SETFD, 0) < 0 : ::dup2(outputFd, STDOUT_FILENO) < 0))
    ChildFails(reportFd, FailedStep::Input, errno);
  // Moved out of the way first, above the places the inputs take, so that
  // no input lands on another's descriptor (or the report pipe's) before
  // that one was moved.
  int parked[kMaxInputs];
  if (inputCount > 0) {
    // With two inputs the targets are 3 and 4, so `above` is 5 and every source is first copied to
    // 5 or higher.
    const int above = 3 + inputCount;
    // The parked report keeps close-on-exec, so a successful exec closes it and the parent reads
    // end-of-file.
    const int parkedReport = ::fcntl(reportFd, F_DUPFD_CLOEXEC, above);
    if (parkedReport < 0) ChildFails(reportFd, FailedStep::Inputs, errno);
    reportFd = parkedReport;
    for (int i = 0; i < inputCount; ++i) {
      // These copies lie at or above 3+inputCount, so CloseInherited removes them once they have
      // been placed.
      parked[i] = ::fcntl(inputs[i], F_DUPFD, above);
      if (parked[i] < 0) ChildFails(reportFd, FailedStep::Inputs, errno);
    }
  }
  for (int i = 0; i < inputCount; ++i)
    if (::dup2(parked[i], 3 + i) < 0) ChildFails(reportFd, FailedStep::Inputs, errno);
  // Keeps 0–2, the inputs and the report descriptor; the report descriptor then closes itself on
  // exec.
  CloseInherited(3 + inputCount, reportFd);
  if (folder && ::chdir(folder) != 0) ChildFails(reportFd, FailedStep::Folder, errno);
  // A failure to lower the priority is ignored.
  if (idle) ::setpriority(PRIO_PROCESS, 0, 19);
  ::execv(path, argv);
  ChildFails(reportFd, FailedStep::Exec, errno);
}

// Forks and executes; returns the child's pid (the intermediate one when
// detaching) or -1 with `error` filled. The child has executed the program
// when this returns successfully.
pid_t Spawn(const ProcessOptions& options, bool detach, ProcessError* error) {
  // Sets error->text to "what: reason", for example "ls: No such file or directory", and returns
  // -1.
  auto fail = [&](int err, const std::string& what) -> pid_t {
    if (error) {
      error->code = err;
      error->text = what + ": " + std::strerror(err);
    }
    return -1;
  };

  std::string path;
  int err = 0;
  if (options.inputs.size() > static_cast<std::size_t>(kMaxInputs)) return fail(EMFILE, options.program);
  if (!ResolveProgram(options.program, path, err)) return fail(err, options.program);
  std::vector<std::string> args;
  // argv[0] is the program as given, not the resolved path.
  args.push_back(options.program);
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* folder = options.workingFolder.empty() ? nullptr : options.workingFolder.c_str();

  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull < 0) return fail(errno, "/dev/null");
  int errorFd = -1;
  if (!options.errorFile.empty()) {
    // The error file is truncated; mode 0600 applies only when it is created.
    errorFd = ::open(options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (errorFd < 0) {
      int e = errno;
      ::close(devNull);
      return fail(e, options.errorFile);
    }
  }
  int report[2];
  // The pipe is close-on-exec in both processes, so a successful exec closes the child's write
  // end.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(devNull);
    if (errorFd >= 0) ::close(errorFd);
    return fail(e, options.program);
  }

  pid_t pid = ::fork();
  if (pid == 0)
    ExecChild(path.c_str(), argv.data(), folder, options.idlePriority, devNull, errorFd, options.standardOutput,
              report[1], options.inputs.data(), static_cast<int>(options.inputs.size()), detach);
  // errno is saved before the close calls below can change it.
  int forkErr = errno;
  ::close(report[1]);
  ::close(devNull);
  if (errorFd >= 0) ::close(errorFd);
  if (pid < 0) {
    ::close(report[0]);
    return fail(forkErr, options.program);
  }

  // The pipe closes without data once the program is executed; otherwise the
  // child sends the errno of the step that failed.
  ChildReport childReport{};
  std::size_t got = 0;
  // The read loop ends on a full report or on end-of-file; end-of-file with no bytes means the
  // program was executed.
  while (got < sizeof childReport) {
    ssize_t n = ::read(report[0], reinterpret_cast<char*>(&childReport) + got, sizeof childReport - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(report[0]);

  // Only a complete report counts as a failure.
  const bool failed = got == sizeof childReport;
  // Reaps the intermediate child when detaching, or the child that exited with 127 after a
  // failure, so neither is left as a zombie.
  if (detach || failed) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (failed) {
    // The text names what the failing step touched; the Fork and Exec steps name the program.
    return fail(childReport.err, childReport.step == FailedStep::Folder      ? options.workingFolder
                                 : childReport.step == FailedStep::Input     ? std::string("/dev/null")
                                 : childReport.step == FailedStep::ErrorFile ? options.errorFile
                                 : childReport.step == FailedStep::Inputs    ? options.program + "'s inputs"
                                                                             : options.program);
  }
  return pid;
}

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  // The descriptor becomes readable when the child exits, which lets Wait sleep in poll. -1 sends
  // Wait to timed sleeps instead.
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

}  // namespace

Process::~Process() { Release(); }

// The moved-from object gets pid -1 and descriptor -1, so its destructor neither closes nor waits.
Process::Process(Process&& other) noexcept
    : pid_(other.pid_), pidFd_(other.pidFd_), ended_(other.ended_), exitCode_(other.exitCode_) {
  other.pid_ = -1;
  other.pidFd_ = -1;
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    Release();
    pid_ = other.pid_;
    pidFd_ = other.pidFd_;
    ended_ = other.ended_;
    exitCode_ = other.exitCode_;
    other.pid_ = -1;
    other.pidFd_ = -1;
  }
  return *this;
}

// A child that is still running is waited for on a detached thread. This keeps it from becoming a
// zombie without blocking the caller.
void Process::Release() {
  if (pidFd_ >= 0) ::close(pidFd_);
  pidFd_ = -1;
  if (pid_ > 0 && !ended_ && !Reap(false)) {
    pid_t pid = pid_;
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  pid_ = -1;
  ended_ = false;
  exitCode_ = -1;
}

bool Process::Start(const ProcessOptions& options, ProcessError* error) {
  // A child that has already ended is released and replaced; only a running one blocks Start with
  // EBUSY.
  if (pid_ > 0 && Running()) {
    if (error) {
      error->code = EBUSY;
      error->text = options.program + ": the previous child still runs";
    }
    return false;
  }
  Release();
  pid_t pid = Spawn(options, false, error);
  if (pid < 0) return false;
  pid_ = pid;
  pidFd_ = OpenPidFd(pid);
  return true;
}

bool Process::StartDetached(const ProcessOptions& options, ProcessError* error) {
  // No state is kept: the detached program is never tracked, reaped here or ended.
  return Spawn(options, true, error) > 0;
}

// The first successful waitpid stores the exit code, and later calls return true from `ended_`.
// With WNOHANG, a running child returns false.
bool Process::Reap(bool block) {
  if (pid_ <= 0) return false;
  if (ended_) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  ended_ = true;
  // A failed waitpid still marks the child ended, with code -1.
  if (r < 0)
    exitCode_ = -1;  // reaped by someone else (SIGCHLD ignored)
  else if (WIFEXITED(status))
    exitCode_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    exitCode_ = 128 + WTERMSIG(status);
  // The pidfd is no longer needed once the child has been reaped.
  if (pidFd_ >= 0) {
    ::close(pidFd_);
    pidFd_ = -1;
  }
  return true;
}

bool Process::Running() { return pid_ > 0 && !Reap(false); }

bool Process::Wait(int timeoutMs) {
  if (pid_ <= 0) return false;
  if (Reap(false)) return true;
  if (timeoutMs < 0) return Reap(true);
  // The deadline is an absolute tick count, so interrupted polls resume with the time left.
  const std::uint64_t deadline = TickCountMs() + static_cast<std::uint64_t>(timeoutMs);
  for (;;) {
    const std::uint64_t now = TickCountMs();
    const int left = now >= deadline ? 0 : static_cast<int>(deadline - now);
    // An interrupted poll just loops; any other poll error closes the pidfd and switches to
    // sleeps.
    if (pidFd_ >= 0) {
      pollfd p{pidFd_, POLLIN, 0};
      int r = ::poll(&p, 1, left);
      if (r < 0 && errno != EINTR) {
        ::close(pidFd_);  // fall back to polling the status
        pidFd_ = -1;
      }
    } else {
      // Sleeps in 5 ms slices, shorter near the deadline: with 3 ms left, it sleeps 3 ms.
      timespec ts{0, 5 * 1000 * 1000};
      if (left < 5) ts.tv_nsec = static_cast<long>(left) * 1000 * 1000;
      ::nanosleep(&ts, nullptr);
    }
    if (Reap(false)) return true;
    // Reap is checked once more at the deadline before giving up.
    if (left == 0) return false;
  }
}

// Gives -1 with no child and kStillActive while it runs.
int Process::ExitCode() {
  if (pid_ <= 0) return -1;
  return Reap(false) ? exitCode_ : kStillActive;
}

// Sends SIGTERM and allows `graceMs` (a negative value means one immediate check), then sends
// SIGKILL and waits without limit.
bool Process::End(int graceMs) {
  if (pid_ <= 0) return false;
  if (Reap(false)) return true;
  ::kill(pid_, SIGTERM);
  if (Wait(graceMs < 0 ? 0 : graceMs)) return true;
  ::kill(pid_, SIGKILL);
  return Wait(-1);
}

}  // namespace platform
