/*
 * Starts a child process with posix_spawn: its standard input comes from /dev/null, and its output
 * and error go to two memfd files opened close-on-exec, which reach the child only as descriptors
 * 1 and 2. A pidfd opened right after spawning lets Wait sleep in poll until the child ends.
 * Exited reaps the child with a nonblocking waitpid and keeps its status, which ExitCode and
 * TermSignal decode. The destructor kills and reaps a child that is still running, and RunChild
 * wraps the whole sequence, reporting problems as gtest failures.
 */
#include "support/ChildProgram.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// The test's own environment, walked by the constructor to build the child's.
extern char** environ;

namespace testsupport {
namespace {

// The part of "NAME=value" up to and including "=".
std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=') + 1); }

// Uses pread from offset 0 because the child's writes move the offset it shares with this
// descriptor; a plain read would start at the end and return nothing.
std::string ReadWhole(int fd) {
  std::string text;
  char chunk[4096];
  off_t offset = 0;
  for (;;) {
    const ssize_t got = ::pread(fd, chunk, sizeof chunk, offset);
    // Zero means end of file; an error ends the loop too and keeps what was read so far.
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
    offset += got;
  }
  return text;
}

}  // namespace

// The program path doubles as argv[0]. An inherited entry is dropped when an option entry has the
// same name up to "=", so PATH=/x among the options replaces the test's PATH.
ChildProgram::ChildProgram(const ChildOptions& options) {
  std::vector<std::string> argStore = {options.program};
  argStore.insert(argStore.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const std::string& own : options.environment) replaced = replaced || NameOf(entry) == NameOf(own);
    if (!replaced) envStore.push_back(entry);
  }
  envStore.insert(envStore.end(), options.environment.begin(), options.environment.end());
  std::vector<char*> argv, envp;
  // The pointers point into argStore and envStore, which stay unchanged until posix_spawn has
  // returned.
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  outFd_ = ::memfd_create("child-stdout", MFD_CLOEXEC);
  errFd_ = ::memfd_create("child-stderr", MFD_CLOEXEC);
  // Returns before spawning, so pid_ stays -1 and Started reports false.
  if (outFd_ < 0 || errFd_ < 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outFd_, 1);
  posix_spawn_file_actions_adddup2(&actions, errFd_, 2);
  // File actions run in the child before exec, so a relative program path is looked up from this
  // folder.
  if (!options.folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.folder.c_str());
  // posix_spawn returns an error number; -1 marks the child as not started.
  if (::posix_spawn(&pid_, options.program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Opened while the child cannot have been reaped yet, so it is ours.
  if (pid_ > 0) pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

// Exited reaps a child that has already ended. Otherwise SIGKILL and a blocking waitpid leave no
// zombie behind.
ChildProgram::~ChildProgram() {
  if (pid_ > 0 && !Exited()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  for (int fd : {pidFd_, outFd_, errFd_})
    if (fd >= 0) ::close(fd);
}

bool ChildProgram::Exited() {
  // The status is stored once, so ExitCode and TermSignal stay valid after reaping.
  if (!exited_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
  return exited_;
}

bool ChildProgram::Wait(int limitMs) {
  if (pid_ <= 0) return false;
  if (Exited()) return true;
  if (pidFd_ < 0) {
    // Without a process descriptor there is nothing to wait on but the end.
    exited_ = ::waitpid(pid_, &status_, 0) == pid_;
    return exited_;
  }
  // The pidfd becomes readable when the child ends. A timeout or interruption falls through to
  // Exited, which gives the answer; a negative limitMs makes poll wait without limit.
  pollfd p{pidFd_, POLLIN, 0};
  ::poll(&p, 1, limitMs);
  return Exited();
}

int ChildProgram::ExitCode() const { return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

int ChildProgram::TermSignal() const { return exited_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

void ChildProgram::Signal(int signal) {
  // Nothing is sent after the child is reaped, because its pid may then belong to another process.
  if (pid_ > 0 && !exited_) ::kill(pid_, signal);
}

std::string ChildProgram::Out() const { return outFd_ >= 0 ? ReadWhole(outFd_) : std::string(); }

std::string ChildProgram::Err() const { return errFd_ >= 0 ? ReadWhole(errFd_) : std::string(); }

// A child that misses the limit keeps exitCode at -1 and is killed by the destructor on return.
// Its output is read before that happens.
ChildResult RunChild(const ChildOptions& options, int limitMs) {
  ChildResult result;
  ChildProgram child(options);
  if (!child.Started()) {
    ADD_FAILURE() << options.program << " did not start";
    return result;
  }
  EXPECT_TRUE(child.Wait(limitMs)) << options.program << " did not end within " << limitMs << " ms";
  result.exitCode = child.ExitCode();
  result.out = child.Out();
  result.err = child.Err();
  return result;
}

}  // namespace testsupport
