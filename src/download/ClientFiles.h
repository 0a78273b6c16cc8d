// What the slot's three kinds of transfer (one request, a file in parts, a
// stream) share about their files: where a file's folder is, whether
// another transfer holds a ".$$$" file, the attribute that keeps a file's
// validators and parts with it, and an entry as a log line shows it.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/QueueEntry.h"
#include "base/TextRoutines.h"

namespace download::client_files {

inline std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Whether another transfer, of this program or another one writing the same
// folder, holds `path` as its temporary file (HoldTempFile).
inline bool HeldByAnotherTransfer(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also lets go of our own lock, if we got it
  return held;
}

// The extended attribute that keeps a ".$$$" file's validators with it.
inline constexpr const char* kValidatorsAttribute = "user.velmora.resume";

// An entry as a log line shows it ("name,address"): without credentials.
inline std::string EntryWithoutUserInfo(const base::TQueueEntry& entry) {
  return entry.Name + "," + base::AddressWithoutUserInfo(entry.Address);
}

}  // namespace download::client_files
