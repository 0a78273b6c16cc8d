// Processes: real children started, waited for, ended; what a child inherits
// and what it must not.
#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/EventLoop.h"
#include "platform/ProgramPaths.h"
#include "support/Sandbox.h"

using platform::Process;
using platform::ProcessError;
using platform::ProcessOptions;
using testsupport::Sandbox;

namespace {

// Builds options that run the test helper with the given arguments, an empty working folder and
// the idle flag off.
ProcessOptions Helper(std::vector<std::string> arguments) { return {VELMORA_TEST_HELPER, std::move(arguments), "", false}; }

// The helper's report: key -> value; "arg" keys collected in order.
struct Report {
  // Keyed by the text before the first '='; a key seen twice keeps its last value.
  std::map<std::string, std::string> values;
  // Every "arg=" line in file order, so the tests can compare the child's argument list whole,
  // empty arguments included.
  std::vector<std::string> args;
};

// Lines without '=' are skipped, and the split is at the first '=' only, so a value containing '='
// survives. A missing file yields an empty Report, and the tests' at() calls then throw.
Report ReadReport(const std::string& path) {
  Report r;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    if (key == "arg")
      r.args.push_back(line.substr(eq + 1));
    else
      r.values[key] = line.substr(eq + 1);
  }
  return r;
}

// Each test gets its own sandbox folder and its own poll loop.
class ProcessTest : public testsupport::SandboxedTest {
 protected:
  // Runs the loop until `path` exists; no fixed sleeps.
  bool WaitForFile(const std::string& path) {
    // The helper writes its report under another name and renames it into place, so once the file
    // exists it is complete.
    return loop->RunUntil([&] { return Sandbox::Exists(path); }, 10000);
  }
  std::unique_ptr<platform::EventLoop> loop = platform::CreatePollEventLoop();
};

TEST_F(ProcessTest, ExitStatusIsCollectedOnceTheChildHasEnded) {
  // 255 is the largest exit status, so the three values cover both ends and one in between, each
  // read back unchanged.
  for (int status : {0, 7, 255}) {
    Process p;
    ASSERT_TRUE(p.Start(Helper({"exit", std::to_string(status)})));
    EXPECT_GT(p.Pid(), 0);
    EXPECT_TRUE(p.Wait());
    EXPECT_FALSE(p.Running());
    EXPECT_EQ(p.ExitCode(), status);
    // A second zero-length wait on a child already collected still answers true.
    EXPECT_TRUE(p.Wait(0));  // already ended
  }
  // A Process that never started has no exit code (-1), nothing to wait for and nothing to end.
  Process none;
  EXPECT_EQ(none.ExitCode(), -1);
  EXPECT_FALSE(none.Wait(0));
  EXPECT_FALSE(none.End());
}

TEST_F(ProcessTest, RunningChildAnswersStillActiveUntilEnded) {
  Process p;
  ASSERT_TRUE(p.Start(Helper({"wait"})));
  EXPECT_TRUE(p.Running());
  // While the child runs, the exit code is the kStillActive marker rather than any real status.
  EXPECT_EQ(p.ExitCode(), Process::kStillActive);
  EXPECT_FALSE(p.Wait(0));
  EXPECT_FALSE(p.Wait(20));  // a bounded wait that runs out
  ProcessError error;
  // The running child blocks a second Start, which fails with EBUSY in the error's code.
  EXPECT_FALSE(p.Start(Helper({"exit", "0"}), &error));  // one child per object
  EXPECT_EQ(error.code, EBUSY);
  EXPECT_TRUE(p.End());
  // A death by signal is reported as 128 plus the signal number, so SIGTERM (15) gives 143.
  EXPECT_EQ(p.ExitCode(), 128 + SIGTERM);
}

TEST_F(ProcessTest, EndForcesAChildThatIgnoresTheRequest) {
  const std::string ready = sandbox / "ready";
  Process p;
  ASSERT_TRUE(p.Start(Helper({"ignore-term", ready})));
  // The ready file shows SIGTERM is already ignored. Without this wait, End could land before the
  // handler was set, and the child would die of SIGTERM instead of needing SIGKILL.
  ASSERT_TRUE(WaitForFile(ready));
  // Given 100 to wait after the polite request, End falls back to SIGKILL: 128 + 9 = 137.
  EXPECT_TRUE(p.End(100));
  EXPECT_EQ(p.ExitCode(), 128 + SIGKILL);
}

TEST_F(ProcessTest, FailuresToStartNameTheCauseAndLeaveNoChild) {
  sandbox.WriteFile("not-executable", "#!/bin/sh\n");
  struct Case {
    ProcessOptions options;
    int code;
    std::string named;
  } cases[] = {
      {{sandbox / "missing", {}, "", false}, ENOENT, sandbox / "missing"},
      {{"velmora-no-such-program-on-path", {}, "", false}, ENOENT, "velmora-no-such-program-on-path"},
      {{sandbox / "not-executable", {}, "", false}, EACCES, sandbox / "not-executable"},
      {{sandbox.Path(), {}, "", false}, EACCES, sandbox.Path()},
      {{VELMORA_TEST_HELPER, {"exit", "0"}, sandbox / "no-such-folder", false}, ENOENT, sandbox / "no-such-folder"},
      {{"", {}, "", false}, ENOENT, ""},
      {{VELMORA_TEST_HELPER, {"exit", "0"}, "", false, sandbox / "no-such-folder/err.txt"},
       ENOENT,
       sandbox / "no-such-folder/err.txt"},
  };
  // The cases cover a missing path, a bare name not found on PATH, a file without execute
  // permission, a folder, a missing working folder, an empty program and an error file in a
  // missing folder. Each must fail with the errno given and with text that begins with the path at
  // fault.
  for (const Case& c : cases) {
    Process p;
    ProcessError error;
    EXPECT_FALSE(p.Start(c.options, &error)) << c.options.program;
    EXPECT_FALSE(p.Started());
    EXPECT_EQ(error.code, c.code) << c.options.program << ": " << error.text;
    EXPECT_EQ(error.text.rfind(c.named, 0), 0u) << error.text;
  }
  // Every failed child was collected: none is left to wait for.
  int status;
  // waitpid(-1, WNOHANG) gives ECHILD only when this process has no children left at all.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The child's standard error goes into the file named, emptied first; its
// standard output stays ours.
TEST_F(ProcessTest, StandardErrorGoesIntoTheFileNamed) {
  // The old content must vanish, which shows the file is truncated and not appended to.
  sandbox.WriteFile("err.txt", "left over from before\n");
  Process p;
  ASSERT_TRUE(p.Start({"/bin/sh", {"-c", "echo to-out; echo first >&2; echo last >&2"}, "", false, sandbox / "err.txt"}));
  ASSERT_TRUE(p.Wait(10000));
  EXPECT_EQ(p.ExitCode(), 0);
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "err.txt"), "first\nlast\n");
}

// This process opens a descriptor without close-on-exec, blocks SIGTERM and ignores SIGPIPE. The
// child's report must show none of these: no extra descriptors and both signal masks all zero. The
// state is restored after the loop.
TEST_F(ProcessTest, ChildGetsItsArgumentsFolderAndPriorityAndNothingElseOfOurs) {
  // Things of ours that must not reach the child: an open descriptor without
  // close-on-exec, a blocked and an ignored signal.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  ASSERT_EQ(::sigprocmask(SIG_BLOCK, &block, &old), 0);
  auto oldPipe = ::signal(SIGPIPE, SIG_IGN);

  std::filesystem::create_directory(sandbox / "work");
  // One argument with a space, one empty and one starting with a dash check that arguments reach
  // the child as separate entries, none split or dropped.
  const std::vector<std::string> args = {"two words", "", "--dash", "caf\xc3\xa9"};
  // The idle run must come out at niceness 19. The normal run must keep our own niceness.
  for (bool idle : {false, true}) {
    const std::string report = sandbox / (idle ? "idle.txt" : "normal.txt");
    std::vector<std::string> arguments = {"report", report};
    arguments.insert(arguments.end(), args.begin(), args.end());
    Process p;
    ASSERT_TRUE(p.Start({VELMORA_TEST_HELPER, arguments, sandbox / "work", idle}));
    ASSERT_TRUE(p.Wait(10000));
    ASSERT_EQ(p.ExitCode(), 0);
    const Report r = ReadReport(report);
    char real[PATH_MAX];
    // getcwd in the child reports the resolved path, so the sandbox path is resolved here too
    // before the two are compared.
    ASSERT_NE(::realpath((sandbox / "work").c_str(), real), nullptr);
    EXPECT_EQ(r.values.at("cwd"), real);
    EXPECT_EQ(r.values.at("nice"), idle ? "19" : std::to_string(::getpriority(PRIO_PROCESS, 0)));
    EXPECT_EQ(r.values.at("stdin"), "/dev/null");
    EXPECT_EQ(r.values.at("fds"), "");
    EXPECT_EQ(r.values.at("sigblk"), "0000000000000000");
    EXPECT_EQ(r.values.at("sigign"), "0000000000000000");
    EXPECT_EQ(r.args, args);
  }

  ::signal(SIGPIPE, oldPipe);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  ::close(leaked);
}

// Inputs reach the child as descriptors 3, 4, ... in their order, whatever
// numbers they have here (the second given a lower one than the first), and
// nothing else of ours comes along.
TEST_F(ProcessTest, InputsArriveFromThreeUpInTheirOrder) {
  // The pipes are close-on-exec, so only the inputs mapping can bring them into the child. The
  // /dev/null descriptor has no close-on-exec and must still stay out.
  const int leaked = ::open("/dev/null", O_RDONLY);
  int first[2], second[2];
  ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
  // second was created first, so it holds the lower number; the child must still see first's pipe
  // as 3.
  ASSERT_LT(second[0], first[0]);
  // The write ends are closed right after this, so each cat reaches end of file after its one
  // line.
  ASSERT_EQ(::write(first[1], "one\n", 4), 4);
  ASSERT_EQ(::write(second[1], "two\n", 4), 4);
  ::close(first[1]);
  ::close(second[1]);
  Process p;
  platform::ProcessOptions options;
  options.program = "/bin/sh";
  // The descriptor count goes to standard error, which errorFile captures in fds.txt.
  options.arguments = {"-c", "cat <&3; cat <&4; ls /proc/self/fd | wc -l >&2"};
  options.errorFile = sandbox / "fds.txt";
  options.inputs = {first[0], second[0]};
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  options.standardOutput = out[1];
  ASSERT_TRUE(p.Start(options));
  ::close(out[1]);
  std::string got;
  char buffer[64];
  // Reads until end of file, which arrives only once every copy of out[1] is closed. Ours is
  // closed right after Start, so the loop ends when the child's copies are gone.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  ::close(out[0]);
  ASSERT_TRUE(p.Wait(10000));
  EXPECT_EQ(p.ExitCode(), 0);
  EXPECT_EQ(got, "one\ntwo\n");
  // Standard input, output and error, the two inputs, and the one ls opens.
  EXPECT_EQ(testsupport::Sandbox::ReadFile(sandbox / "fds.txt"), "6\n");
  ::close(first[0]);
  ::close(second[0]);
  ::close(leaked);
}

// The helper exists only in the sandbox, not in "elsewhere", so "./helper" can start only if it is
// resolved against our current folder at Start.
TEST_F(ProcessTest, RelativeProgramCountsFromOurFolderNotTheChilds) {
  const std::string before = platform::CurrentFolder();
  std::filesystem::create_directory(sandbox / "elsewhere");
  std::filesystem::copy_file(VELMORA_TEST_HELPER, sandbox / "helper");
  ASSERT_TRUE(platform::SetCurrentFolder(sandbox.Path()));
  Process p;
  ProcessError error;
  const bool started = p.Start({"./helper", {"exit", "3"}, sandbox / "elsewhere", false}, &error);
  // The folder is restored before the asserts, so a failed start cannot leave later tests running
  // in the sandbox.
  platform::SetCurrentFolder(before);
  ASSERT_TRUE(started) << error.text;
  ASSERT_TRUE(p.Wait(10000));
  EXPECT_EQ(p.ExitCode(), 3);
}

TEST_F(ProcessTest, DetachedChildRunsInItsOwnSessionAndLeavesNoZombie) {
  const std::string report = sandbox / "detached.txt";
  ASSERT_TRUE(Process::StartDetached(Helper({"report", report, "x"})));
  // The intermediate child is already collected; the program's child is not ours.
  int status;
  // ECHILD shows that the intermediate child was reaped inside StartDetached and that the program
  // itself is not our child.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  ASSERT_TRUE(WaitForFile(report));
  const Report r = ReadReport(report);
  // A session id different from ours shows the detached program runs in a session of its own.
  EXPECT_NE(r.values.at("sid"), std::to_string(::getsid(0)));
  EXPECT_EQ(r.args, std::vector<std::string>{"x"});

  ProcessError error;
  // A detached start of a missing program still reports ENOENT to the caller.
  EXPECT_FALSE(Process::StartDetached({sandbox / "missing", {}, "", false}, &error));
  EXPECT_EQ(error.code, ENOENT);
}

TEST_F(ProcessTest, ChildOutlivesItsObjectAndIsCollectedWhenItEnds) {
  pid_t pid;
  {
    Process p;
    ASSERT_TRUE(p.Start(Helper({"wait"})));
    pid = p.Pid();
  }
  // Destroying the Process leaves the child running.
  EXPECT_EQ(::kill(pid, 0), 0);  // still running
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  // A zombie would still answer; a collected child is gone.
  EXPECT_TRUE(loop->RunUntil([&] { return ::kill(pid, 0) != 0 && errno == ESRCH; }, 10000));
}

// The moved-from object reports no child, and the new one waits for the child and collects its
// status.
TEST_F(ProcessTest, MovedProcessKeepsItsChild) {
  Process a;
  ASSERT_TRUE(a.Start(Helper({"exit", "5"})));
  Process b = std::move(a);
  EXPECT_FALSE(a.Started());
  ASSERT_TRUE(b.Wait(10000));
  EXPECT_EQ(b.ExitCode(), 5);
}

}  // namespace
