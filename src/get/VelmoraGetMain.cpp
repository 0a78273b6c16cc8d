// velmora-get: the download engine without a display. It reads
// "settings.ini" from the program's folder (never writing it), lays the
// command line over it and runs one session on the headless loop. Files go
// to the current folder unless --out names another. With "-O -" or --list
// the standard output carries only the file or the links; every other line
// goes to the standard error then.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/TextRoutines.h"
#include "get/GetOptions.h"
#include "get/GetSession.h"
#include "net/CookieFile.h"
#include "platform/EventLoop.h"
#include "platform/ProgramPaths.h"
#include "platform/VersionInfo.h"
#include "settings/SettingsStore.h"

namespace {

void WriteAll(FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Every byte or false, errno set: the standard output may be a pipe whose
// reader has gone, or a file on a full disk.
bool WriteFully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int TerminalSize(int fd, bool columns) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return columns ? ws.ws_col : ws.ws_row;
}

// `path` made absolute against the folder we were started in.
std::string Absolute(const std::string& path, const std::string& startFolder) {
  if (path.empty() || path.front() == '/') return path;
  return startFolder + path;
}

int UsageError(const std::string& error) {
  std::fprintf(stderr, "velmora-get: %s\n%sRun \"velmora-get --help\" for the options.\n", error.c_str(),
               get::GetUsageSynopsis().c_str());
  return get::kGetExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // A write error is reported and counted, not a signal that ends the run
  // without a word: a closed pipe, a file-size limit.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);

  const std::vector<std::string> arguments(argv + 1, argv + argc);
  get::GetParseResult parsed = get::ParseGetArguments(arguments);
  if (parsed.kind == get::GetParseResult::Kind::Help) {
    WriteAll(stdout, get::GetUsageText());
    return get::kGetExitOk;
  }
  if (parsed.kind == get::GetParseResult::Kind::Version) {
    const std::string version = platform::VersionInfoReader().FileVersion();
    WriteAll(stdout, "velmora-get " + (version.empty() ? std::string("(version unknown)") : version) + "\n");
    return get::kGetExitOk;
  }
  if (parsed.kind == get::GetParseResult::Kind::Usage) return UsageError(parsed.error);
  get::GetOptions& options = parsed.options;

  for (const std::string& file : options.InputFiles) {
    if (file == "-") {
      get::ReadAddressList(std::cin, options.Addresses);
      continue;
    }
    std::ifstream in(file);
    if (!in) return UsageError("cannot read " + file + ": " + std::strerror(errno));
    get::ReadAddressList(in, options.Addresses);
  }
  if (std::string error = get::CheckAddressCount(options); !error.empty()) return UsageError(error);
  std::shared_ptr<const net::TCookieFile> cookies;
  if (options.CookiesFile) {
    std::ifstream in(*options.CookiesFile, std::ios::binary);
    if (!in) return UsageError("cannot read " + *options.CookiesFile + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    auto read = std::make_shared<net::TCookieFile>(net::ReadCookieFile(text.str()));
    if (!read->BadLines.empty())
      WriteAll(stderr, "Warning: " + *options.CookiesFile + ": " + std::to_string(read->BadLines.size()) +
                           (read->BadLines.size() == 1 ? " line is" : " lines are") + " not a cookie (first: line " +
                           std::to_string(read->BadLines.front()) + "); skipped\n");
    cookies = std::move(read);
  }

  // Paths on the command line count from where we were started; the settings
  // check of the output folder leaves the current folder where it is.
  std::string startFolder = platform::CurrentFolder();
  const bool toStdout = get::WritesToStandardOutput(options);
  if (!options.OutputFile.empty() && !toStdout) {
    struct stat st {};
    const std::string target = Absolute(options.OutputFile, startFolder);
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, "Error: -O names a folder, not a file: %s\n", target.c_str());
      return get::kGetExitWrite;
    }
  }
  // The settings' output folder is never used here (the files go where the
  // user is, or --out): the desktop's download folder is not looked up, which
  // would cost a child process on every run.
  settings::SettingsStore store(platform::ProgramFolder(), nullptr);
  store.LoadOptionsReadOnly();

  get::GetSessionSettings session;
  session.options = store.Options();
  get::ApplyGetOverrides(options, session.options);
  // The command line's proxy, else the settings' one, else the environment's.
  if (!options.ProxyHost && base::Trim(session.options.Proxy).empty()) {
    if (const auto proxy = get::ProxyFromEnvironment(options.Addresses, [](const char* name) {
          const char* value = std::getenv(name);
          return std::string(value ? value : "");
        })) {
      session.options.Proxy = proxy->host;
      session.options.ProxyPort = proxy->port;
      if (!options.ProxyUser) session.options.Username = proxy->user;
      if (!options.ProxyPassword) session.options.Password = proxy->password;
    }
  }
  // As curl -O and wget do: the folder the user is in, unless --out says.
  const std::string folder = platform::WithTrailingSlash(
      options.OutputDir ? Absolute(*options.OutputDir, startFolder) : startFolder);
  if (!options.List && !platform::MakeFolders(folder, 0755)) {
    std::fprintf(stderr, "Error: Unable to create the output folder %s (%s)\n", folder.c_str(), std::strerror(errno));
    return get::kGetExitWrite;
  }
  session.options.OutputDir = folder;
  session.addresses = options.Addresses;
  session.direct = options.Direct;
  if (!toStdout) session.outputFile = Absolute(options.OutputFile, startFolder);
  session.serverUser = options.ServerUser;
  session.serverPassword = options.ServerPassword;
  session.stallMs = options.StallMs;
  session.insecure = options.Insecure;
  session.limitRate = options.LimitRate;
  session.continueEarlier = options.Continue && !toStdout;
  session.list = options.List;
  session.hooks.headers = options.Headers;
  session.hooks.verbose = options.Verbose;
  session.hooks.maxRedirect = options.MaxRedirect;
  session.hooks.connectTimeoutMs = options.ConnectTimeoutMs;
  session.hooks.cookies = cookies;
  if (toStdout) session.toStdout = [](std::string_view bytes) { return WriteFully(STDOUT_FILENO, bytes); };
  if (options.List) session.listLine = [](std::string_view line) { WriteAll(stdout, line); };
  if (options.Insecure)
    WriteAll(stderr, "Warning: --insecure: https certificates and host names are not verified in this run\n");

  // The standard output is the file's or the list's alone with -O - and
  // --list; the lines that would go there go to the standard error.
  const bool linesOnStderr = toStdout || options.List;
  const int linesFd = linesOnStderr ? STDERR_FILENO : STDOUT_FILENO;
  FILE* linesStream = linesOnStderr ? stderr : stdout;
  get::GetOutput output;
  if (options.Quiet)
    output.out = [](std::string_view) {};
  else
    output.out = [linesStream](std::string_view text) { WriteAll(linesStream, text); };
  output.err = [](std::string_view text) { WriteAll(stderr, text); };
  // Quiet: no progress lines at all, on a terminal or not.
  output.terminal = !options.Quiet && ::isatty(linesFd) == 1;
  output.errOnTerminal = linesOnStderr ? output.terminal : ::isatty(STDERR_FILENO) == 1;
  output.columns = [linesFd] { return TerminalSize(linesFd, true); };
  output.rows = [linesFd] { return TerminalSize(linesFd, false); };

  std::unique_ptr<platform::EventLoop> loop = platform::CreatePollEventLoop();
  return get::RunGetSession(*loop, std::move(output), std::move(session));
}
