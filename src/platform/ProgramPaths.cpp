/*
 * Works out the paths the program uses: the running executable, the program's folder with its
 * fallback under the user's config folder, the current folder, and the desktop's download folder.
 * The download folder comes from running a lookup program through Process and reading its output
 * from a pipe within a time limit. ResolveProgramFolder and DesktopDownloadFolder take their
 * environment values as parameters, and the functions without parameters read the real environment
 * and pass it in.
 */
#include "platform/ProgramPaths.h"
#include "platform/FileSystem.h"
#include "platform/Process.h"
#include "platform/Clock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace platform {

namespace {

bool IsWritableFolder(const std::string& path) {
  // Creating files inside a folder needs both write and search permission.
  return FolderExists(path) && ::access(path.c_str(), W_OK | X_OK) == 0;
}

// A null pointer and an empty string both count as unset.
bool Set(const char* value) { return value && *value; }

}  // namespace

namespace {

// What `program argument` prints on its standard output, at most `limitMs`
// and 4 KiB; "" when it cannot be run.
std::string OutputOf(const std::string& program, const std::string& argument, int limitMs) {
  int pipe[2];
  // Both ends are close-on-exec, so only the descriptor handed over as standardOutput reaches the
  // child.
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
  ProcessOptions options;
  options.program = program;
  options.arguments = {argument};
  options.standardOutput = pipe[1];
  Process child;
  const bool started = child.Start(options);
  ::close(pipe[1]);
  std::string output;
  const std::uint64_t end = TickCountMs() + static_cast<std::uint64_t>(limitMs);
  // Reading stops at end-of-file, at an error, at the deadline, or once 4096 bytes have been
  // collected. One last read may pass that size by up to 511 bytes.
  while (started && output.size() < 4096) {
    const std::uint64_t now = TickCountMs();
    if (now >= end) break;
    pollfd watch{pipe[0], POLLIN, 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(end - now));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[512];
    const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe[0]);
  // Wait(0) only checks whether the child has ended. A child still running is ended without grace.
  if (started && !child.Wait(0)) child.End(0);
  return output;
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string DesktopDownloadFolder(const std::string& lookupProgram, const char* home, int limitMs) {
  if (!Set(home) || home[0] != '/') return {};
  const std::string homeFolder = WithoutTrailingSlashes(home);
  std::string printed = OutputOf(lookupProgram, "DOWNLOAD", limitMs);
  const std::size_t lineEnd = printed.find('\n');
  // Only the first line of the output counts.
  if (lineEnd != std::string::npos) printed.resize(lineEnd);
  printed = WithoutTrailingSlashes(printed);
  // Example: with home "/home/u/", which becomes "/home/u", a printed "/home/u" is rejected and
  // "/home/u/Downloads" is returned.
  if (!printed.empty() && printed.front() == '/' && printed != homeFolder) return printed;
  return homeFolder + "/Downloads";
}

std::string DesktopDownloadFolder() { return DesktopDownloadFolder("xdg-user-dir", std::getenv("HOME")); }

std::string AbsolutePath(std::string path) {
  if (path.empty() || path.front() == '/') return path;
  const std::string here = CurrentFolder();
  // CurrentFolder ends with "/", so "docs" in "/home/u/" gives "/home/u/docs". When the current
  // folder cannot be told, the path stays relative.
  return here.empty() ? path : here + path;
}

std::string WithTrailingSlash(std::string path) {
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

bool MakeFolders(const std::string& folder, unsigned mode) {
  if (folder.empty()) return false;
  std::string partial;
  std::size_t pos = 0;
  // Each prefix ending before a "/" is created in turn, and the whole path last: "/a/b" tries
  // "/a", then "/a/b". The empty prefix before a leading "/" is skipped, and folders that already
  // exist are accepted.
  while (pos <= folder.size()) {
    std::size_t slash = folder.find('/', pos);
    if (slash == std::string::npos) slash = folder.size();
    partial = folder.substr(0, slash);
    if (!partial.empty() && ::mkdir(partial.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
      return false;
    pos = slash + 1;
  }
  return FolderExists(folder);
}

std::string ExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    // readlink neither adds a terminating zero nor reports truncation. A result that fills the
    // whole buffer may be cut short, so the buffer doubles and the call is retried.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<std::size_t>(n));
      // A running program whose file was replaced (by an update) is reported
      // with this suffix; the name is still the program's own.
      static constexpr std::string_view kDeleted = " (deleted)";
      struct stat st {};
      // The suffix is stripped only when no file actually carries the suffixed name.
      if (path.ends_with(kDeleted) && ::stat(path.c_str(), &st) != 0) path.resize(path.size() - kDeleted.size());
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string ExecutableFolder() {
  std::string exe = ExecutablePath();
  auto slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return exe.substr(0, slash + 1);
}

std::string ResolveProgramFolder(const std::string& executableFolder, const char* velmoraHome,
                                 const char* xdgConfigHome, const char* home) {
  // A relative VELMORA_HOME is made absolute here, before anything can change the current folder.
  std::string first = WithTrailingSlash(Set(velmoraHome) ? AbsolutePath(velmoraHome) : executableFolder);
  if (Set(velmoraHome) && !FolderExists(first)) MakeFolders(first, 0700);
  if (IsWritableFolder(first)) return first;

  std::string config;
  // A relative XDG_CONFIG_HOME is skipped in favour of $HOME/.config.
  if (Set(xdgConfigHome) && xdgConfigHome[0] == '/')  // relative values are to be ignored
    config = WithTrailingSlash(xdgConfigHome);
  else if (Set(home))
    config = WithTrailingSlash(home) + ".config/";
  else
    return first;
  std::string fallback = config + "velmora/";
  if (MakeFolders(fallback, 0700) && IsWritableFolder(fallback)) return fallback;
  return first;
}

std::string ProgramFolder() {
  return ResolveProgramFolder(ExecutableFolder(), std::getenv("VELMORA_HOME"), std::getenv("XDG_CONFIG_HOME"),
                              std::getenv("HOME"));
}

std::string CurrentFolder() {
  std::vector<char> buffer(4096);
  for (;;) {
    // getcwd fails with ERANGE when the buffer is too small; the buffer then doubles. Any other
    // error gives "".
    if (::getcwd(buffer.data(), buffer.size())) return WithTrailingSlash(buffer.data());
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
}

bool SetCurrentFolder(const std::string& path) { return !path.empty() && ::chdir(path.c_str()) == 0; }

}  // namespace platform
