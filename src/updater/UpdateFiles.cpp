/*
 * Carries out the updater's file work with POSIX calls so that a symbolic link is never written
 * through unless a check allows it. Paths pass through Bare first, so lstat and O_NOFOLLOW look at
 * the last name itself rather than at whatever a trailing slash would resolve to. LiesInside
 * compares real paths and walks up to the nearest existing folder when the path does not exist
 * yet, and MakeFolderInside runs that check both before and after creating folders. Failures
 * return false and keep the errno of the step that failed, which CloseKeepingErrno preserves
 * across cleanup.
 */
#include "updater/UpdateFiles.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>

namespace updater {

namespace {

// Without the trailing "/": with it, lstat and O_NOFOLLOW would resolve a
// link in the last place after all.
std::string Bare(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool RealPath(const std::string& path, std::string& real) {
  // realpath with a null buffer allocates the result, and the unique_ptr hands it back to free.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return false;
  real = resolved.get();
  return true;
}

bool CopyContent(int in, int out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may accept only part of the buffer, so this loop repeats until all n bytes are out.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// Closes `fd`, keeping the errno of an earlier failure.
void CloseKeepingErrno(int fd) {
  // close can overwrite errno, which would hide the failure the caller is about to report.
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

}  // namespace

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(Bare(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool LiesInside(const std::string& path, const std::string& folder) {
  std::string realFolder;
  if (!RealPath(folder, realFolder)) return false;
  std::string existing = Bare(path);
  std::string rest;
  std::string real;
  // The nearest existing folder on the way decides where the rest will be.
  while (!RealPath(existing, real)) {
    // Only a missing part allows walking up; any other error, such as EACCES, is a refusal.
    if (errno != ENOENT) return false;
    const std::size_t slash = existing.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    const std::string segment = existing.substr(slash + 1);
    if (segment == "." || segment == "..") return false;
    // Example: for "/a/b/c" where only "/a" exists, rest becomes "/b/c" and the real path of "/a"
    // is checked with "/b/c" appended.
    rest = "/" + segment + rest;
    existing = existing.substr(0, slash);
  }
  real += rest;
  // Every real path begins with "/", so the root folder holds them all.
  if (realFolder == "/") return true;
  // The trailing "/" keeps "/opt/app2" from counting as inside "/opt/app".
  return real == realFolder || real.compare(0, realFolder.size() + 1, realFolder + "/") == 0;
}

bool NoLinkOnTheWay(const std::string& base, const std::string& folder) {
  const std::string top = Bare(base) + "/";
  const std::string path = Bare(folder);
  // This prefix test compares the text only; nothing is resolved.
  if (path.compare(0, top.size(), top) != 0) return !IsLink(path);
  for (std::size_t end = top.size(); end <= path.size(); ++end) {
    if (end != path.size() && path[end] != '/') continue;
    struct stat st {};
    // Once a part is missing, nothing below it exists that could be a link; any other lstat error
    // is a refusal.
    if (::lstat(path.substr(0, end).c_str(), &st) != 0) return errno == ENOENT;
    if (S_ISLNK(st.st_mode)) return false;
  }
  return true;
}

int OpenNoFollow(const std::string& path, int flags, unsigned mode) {
  return ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
}

bool ReadFileNoFollow(const std::string& path, std::string& content) {
  const int fd = OpenNoFollow(path, O_RDONLY);
  if (fd < 0) return false;
  content.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      CloseKeepingErrno(fd);
      return false;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

bool CopyFileNoFollow(const std::string& from, const std::string& to) {
  const int in = OpenNoFollow(from, O_RDONLY);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (errno == 0) errno = EINVAL;
    CloseKeepingErrno(in);
    return false;
  }
  // The mode takes effect only when the file is created; an existing file that is truncated keeps
  // its permissions.
  const int out = OpenNoFollow(to, O_WRONLY | O_CREAT | O_TRUNC, st.st_mode & 0777);
  if (out < 0) {
    CloseKeepingErrno(in);
    return false;
  }
  bool ok = CopyContent(in, out);
  CloseKeepingErrno(in);
  // close can report a write error that was deferred, so its result counts toward success.
  if (::close(out) != 0) ok = false;
  return ok;
}

bool InstallCopy(const std::string& from, const std::string& target) {
  const std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) {
    errno = EINVAL;
    return false;
  }
  const int in = OpenNoFollow(from, O_RDONLY);
  if (in < 0) return false;
  struct stat source {};
  if (::fstat(in, &source) != 0 || !S_ISREG(source.st_mode)) {
    CloseKeepingErrno(in);
    return false;
  }
  // Example: "/opt/app/bin/tool" gives "/opt/app/bin/.tool.XXXXXX", in the same folder, so the
  // rename stays on one file system.
  std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
  // mkstemp creates the file itself (O_EXCL): nothing planted under the name
  // is opened.
  const int out = ::mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    CloseKeepingErrno(in);
    return false;
  }
  struct stat old {};
  // lstat ensures that a link at the target does not pass on the mode of the file it points to.
  const mode_t mode = ::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) ? old.st_mode : source.st_mode;
  // mkostemp creates the file with mode 0600, so the intended permissions are set explicitly.
  bool ok = CopyContent(in, out) && ::fchmod(out, mode & 07777) == 0;
  CloseKeepingErrno(in);
  if (::close(out) != 0) ok = false;
  // rename replaces the name itself, including a link, without following it.
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
  }
  return ok;
}

bool MakeFolderInside(const std::string& folder, const std::string& base) {
  const std::string path = Bare(folder);
  if (!LiesInside(path, base)) {
    errno = EXDEV;
    return false;
  }
  // Each prefix that ends at a "/" is visited; starting at 1 skips the empty part before the
  // leading "/".
  for (std::size_t end = 1; end <= path.size(); ++end) {
    if (end != path.size() && path[end] != '/') continue;
    const std::string part = path.substr(0, end);
    struct stat st {};
    if (::lstat(part.c_str(), &st) == 0) continue;
    // EEXIST is accepted in case the folder appeared between the lstat and the mkdir.
    if (errno != ENOENT || (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)) return false;
  }
  struct stat st {};
  // stat follows links, so the folder is checked again after creation to be a real folder still
  // inside base.
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !LiesInside(path, base)) {
    errno = EXDEV;
    return false;
  }
  return true;
}

bool DeleteRegularFile(const std::string& folder, const std::string& name) {
  const int dir = OpenNoFollow(Bare(folder), O_RDONLY | O_DIRECTORY);
  if (dir < 0) return false;
  struct stat st {};
  // The name is resolved against the opened folder handle, not the path text, so a rename of the
  // folder meanwhile does not redirect the deletion.
  bool ok = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    errno = EPERM;
    ok = false;
  }
  if (ok) ok = ::unlinkat(dir, name.c_str(), 0) == 0;
  CloseKeepingErrno(dir);
  return ok;
}

bool RemoveEmptyFolder(const std::string& folder) {
  const std::string path = Bare(folder);
  struct stat st {};
  // lstat makes a link to a folder fail with ENOTDIR; rmdir itself refuses a folder that is not
  // empty.
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  return ::rmdir(path.c_str()) == 0;
}

}  // namespace updater
