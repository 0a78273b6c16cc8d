// One run of velmora-get: fetches and scans each page in turn (or takes each
// address as a file with Direct), hands what it finds to a download manager
// and runs the loop until the queue is empty and every slot idle. Transfers
// run while later pages are fetched. An address that cannot be one (an
// unsupported scheme, an invalid host or port) fails with its line before
// anything is sent for it. The exit status is 0 when every transfer finished
// (or was skipped by the "skip" policy), else the one that tells the kind of
// the failures (GetOptions.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "get/GetProgress.h"
#include "get/GetRequestHooks.h"
#include "platform/EventLoop.h"
#include "settings/ApplicationOptions.h"

namespace get {

struct GetSessionSettings {
  // settings.ini with the command line's overrides; OutputDir absolute and
  // ending with "/".
  settings::TApplicationOptions options;
  std::vector<std::string> addresses;
  bool direct = false;
  // With direct and one address: where that file goes (absolute).
  std::string outputFile;
  // With direct and one address: the file goes to `toStdout` once complete
  // (which returns false when it could not be written, errno set).
  std::function<bool(std::string_view)> toStdout;
  // Print each page's media links with `listLine`, download nothing.
  bool list = false;
  std::function<void(std::string_view)> listLine;
  RequestHookSettings hooks;
  std::optional<std::string> serverUser;
  std::string serverPassword;
  int stallMs = 30000;
  bool insecure = false;  // https certificates not verified
  // --limit-rate: bytes per second for all transfers together (0: none), in
  // place of the settings' SpeedLimit.
  std::optional<std::uint64_t> limitRate;
  bool continueEarlier = false;  // -c
  int refreshMs = 200;  // how often the terminal's slot lines are redrawn
};

// Runs the session on `loop` and returns the exit status.
int RunGetSession(platform::EventLoop& loop, GetOutput output, GetSessionSettings settings);

}  // namespace get
