// A program the test starts as its child, with arguments and environment of
// the test's choosing. Its standard input is /dev/null; its standard output
// and error go to anonymous files (not pipes, so a child that writes much
// never blocks on a reader) and can be read at any time. Every other
// descriptor without close-on-exec is inherited, as by any child. A child
// still running when its ChildProgram goes is killed and reaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testsupport {

struct ChildOptions {
  std::string program;  // a path
  std::vector<std::string> arguments = {};  // after the program's name
  // "NAME=value" entries: each replaces the test's variable of that name, or
  // is added; the child inherits the rest of the test's environment.
  std::vector<std::string> environment = {};
  std::string folder = {};  // the child's current folder; empty: ours
};

class ChildProgram {
 public:
  explicit ChildProgram(const ChildOptions& options);
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  bool Started() const { return pid_ > 0; }
  // Whether the child has ended; never blocks, so it serves as a condition
  // for a loop's RunUntil while the loop does other work.
  bool Exited();
  // Waits until the child has ended, at most `limitMs`; wakes when it ends,
  // not on a clock. True once it has ended.
  bool Wait(int limitMs);
  // The exit status once the child has ended by itself; -1 while it runs,
  // when it never started, or when a signal ended it.
  int ExitCode() const;
  // The signal that ended the child; 0 while it runs or when it exited.
  int TermSignal() const;
  void Signal(int signal);

  // What the child has written so far.
  std::string Out() const;
  std::string Err() const;

 private:
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  int status_ = 0;
  bool exited_ = false;
};

struct ChildResult {
  int exitCode = -1;  // -1: did not start, did not end in time, or ended by a signal
  std::string out;
  std::string err;
};

// Runs the child to its end: at most `limitMs`, after which it is killed and
// the test fails. A child that cannot be started fails the test as well.
ChildResult RunChild(const ChildOptions& options, int limitMs);

}  // namespace testsupport
