/*
 * Wraps POSIX calls for existence checks, whole-file reads, atomic replacement and renames that
 * never overwrite. ReplaceFileContents writes to a hidden temporary file next to the target and
 * publishes it by rename. ReadFileContents refuses anything that is not a regular file.
 * RenameWithoutReplacing falls back to link and unlink where the kernel flag is not supported.
 * Errors come back as errno values or as strerror text.
 */
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

bool FolderExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool FolderIsEmpty(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  // A folder that cannot be opened (missing, not a folder, or not readable) counts as not empty.
  if (!dir) return false;
  bool empty = true;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(dir);
  return empty;
}

namespace {

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // A signal interruption retries the same write, and a short write advances past the bytes
      // already written, so all of `data` goes out or false is returned.
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, std::string_view text, unsigned mode, std::string* error) {
  const std::size_t slash = path.rfind('/');
  // "a.txt" gives folder "." and temp "./.a.txt.XXXXXX"; "/a.txt" gives "/"; "x/y/a.txt" gives
  // "x/y". The temporary file stays in the same folder so the rename does not cross file systems.
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = folder + "/." + name + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  int err = 0;
  // `err` keeps the first failure; a close error counts only when nothing failed before it, and
  // the rename runs only after the data is flushed and the file closed.
  if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0 || !WriteAll(fd, text) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    if (error) *error = std::strerror(err);
    return false;
  }
  // Make the rename itself durable; the new file is in place either way.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

TFileRead ReadFileContents(const std::string& path, std::string& text, std::string* error) {
  text.clear();
  // Not blocking: a pipe under the name must not hold the caller up.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (error) *error = std::strerror(err);
    // Only ENOENT counts as Missing; any other open failure, such as EACCES, is Failed.
    return err == ENOENT ? TFileRead::Missing : TFileRead::Failed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // `st` is zeroed beforehand, so when fstat itself fails, S_ISDIR is false and the message
    // reads "not a regular file".
    if (error) *error = S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file";
    ::close(fd);
    return TFileRead::Failed;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int err = errno;
      ::close(fd);
      // Partial contents are dropped, so on Failed `text` is always empty.
      text.clear();
      if (error) *error = std::strerror(err);
      return TFileRead::Failed;
    }
  }
  ::close(fd);
  return TFileRead::Read;
}

int RenameWithoutReplacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only EINVAL and ENOSYS mean the flag is not supported; any other error, including EEXIST, is
  // returned as it is.
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a second name that cannot replace
  // anything, then the first name goes (the file stays under the second).
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  // link fails with EEXIST when `to` exists, so the fallback never replaces anything either.
  if (::unlink(from.c_str()) != 0) return errno;
  return 0;
}

}  // namespace platform
