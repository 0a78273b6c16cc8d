// An X display number for a private Xvfb: the first from `first` whose lock
// is free. The lock of a server that was killed names a process that is gone;
// a new server takes that number over, so it counts as free.
#pragma once

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/Sandbox.h"

namespace testsupport {

inline bool DisplayHeldByALiveServer(int n) {
  const std::string lock = Sandbox::ReadFile("/tmp/.X" + std::to_string(n) + "-lock");
  if (lock.empty()) return Sandbox::Exists("/tmp/.X11-unix/X" + std::to_string(n));
  const long pid = std::strtol(lock.c_str(), nullptr, 10);
  return pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

// ":n", or "" when every number up to `last` is held.
inline std::string FreeDisplay(int first, int last) {
  for (int n = first; n <= last; ++n)
    if (!DisplayHeldByALiveServer(n)) return ":" + std::to_string(n);
  return {};
}

}  // namespace testsupport
