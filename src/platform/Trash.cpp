#include "platform/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/ProgramPaths.h"

namespace platform {

namespace {

// Room for " (NNNN)" and ".trashinfo" within a file name's 255 bytes.
constexpr std::size_t kLongestTrashName = 200;
constexpr int kMostTries = 10000;

std::string Reason(int error) { return std::strerror(error); }

std::string WithoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The device of `path`, or of the nearest folder above it that exists (the
// home trash may not have been made yet).
std::optional<dev_t> DeviceOfNearest(std::string path) {
  path = WithoutTrailingSlash(path);
  for (;;) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return st.st_dev;
    if (path == "/" || path.empty() || path == ".") return std::nullopt;
    path = ParentOf(path);
  }
}

// A folder of the user's own: a real folder, not a link to one.
bool IsOwnFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

bool MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST; }

// Makes the trash's "files" and "info" folders; `trash` ends with "/".
bool MakeTrashFolders(const std::string& trash) {
  return MakeFolder(trash + "files") && MakeFolder(trash + "info") && IsOwnFolder(trash + "files") &&
         IsOwnFolder(trash + "info");
}

// The trash of the volume whose top is `top`, made when missing; empty (and
// `error` set) when none can be used.
std::string VolumeTrash(const std::string& top, std::string& error) {
  const std::string uid = std::to_string(::geteuid());
  // An administrator's shared folder counts only when nobody could have put
  // a link or someone else's folder in its place.
  const std::string shared = Join(top, ".Trash");
  struct stat st {};
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
    const std::string mine = shared + "/" + uid;
    if (MakeFolder(mine) && IsOwnFolder(mine) && MakeTrashFolders(mine + "/")) return mine + "/";
  }
  const std::string own = Join(top, ".Trash-" + uid);
  if (!MakeFolder(own)) {
    error = "The trash folder " + own + " cannot be made: " + Reason(errno);
    return {};
  }
  if (!IsOwnFolder(own) || !MakeTrashFolders(own + "/")) {
    error = "The trash folder " + own + " is not a folder of this user's own";
    return {};
  }
  return own + "/";
}

// The n-th name tried for `name` in the trash: the name itself, then
// "name (2).ext", "name (3).ext"...; a folder's name takes the number at its end.
std::string Candidate(const std::string& name, bool isFolder, int n) {
  std::string base = name.size() > kLongestTrashName ? name.substr(0, kLongestTrashName) : name;
  if (n == 1) return base;
  const std::string number = " (" + std::to_string(n) + ")";
  const std::size_t dot = isFolder ? std::string::npos : base.rfind('.');
  if (dot == std::string::npos || dot == 0) return base + number;
  return base.substr(0, dot) + number + base.substr(dot);
}

std::string DeletionDate(std::time_t when) {
  std::tm local{};
  ::localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

Trash::Trash(std::string homeTrash, std::function<std::time_t()> now,
             std::function<std::string(const std::string&)> volumeTopOf)
    : homeTrash_(homeTrash.empty() ? std::string() : WithTrailingSlash(std::move(homeTrash))),
      now_(std::move(now)),
      volumeTopOf_(std::move(volumeTopOf)) {}

TTrashResult Trash::MoveToTrash(const std::string& path) const {
  TTrashResult result;
  const std::string given = WithoutTrailingSlash(AbsolutePath(path));
  const std::size_t slash = given.rfind('/');
  const std::string name = slash == std::string::npos ? given : given.substr(slash + 1);
  if (given.empty() || name.empty() || name == "." || name == "..") {
    result.Error = "Nothing to move to the trash: " + path;
    return result;
  }
  // The folder the item is in, with its links and ".." resolved, so that the
  // recorded place is where a restore puts it back.
  char* realParent = ::realpath(ParentOf(given).c_str(), nullptr);
  if (!realParent) {
    result.Error = "Cannot find " + path + ": " + Reason(errno);
    return result;
  }
  const std::string item = Join(realParent, name);
  std::free(realParent);
  struct stat st {};
  if (::lstat(item.c_str(), &st) != 0) {
    result.Error = "Cannot find " + path + ": " + Reason(errno);
    return result;
  }

  std::string trash;
  std::string recorded;
  const std::optional<dev_t> homeDevice = homeTrash_.empty() ? std::nullopt : DeviceOfNearest(homeTrash_);
  if (homeDevice && *homeDevice == st.st_dev) {
    if (!MakeFolders(WithoutTrailingSlash(homeTrash_), 0700) || !MakeTrashFolders(homeTrash_)) {
      result.Error = "The trash folder " + homeTrash_ + " cannot be made: " + Reason(errno);
      return result;
    }
    trash = homeTrash_;
    recorded = item;
  } else {
    const std::string top = WithoutTrailingSlash(volumeTopOf_ ? volumeTopOf_(item) : VolumeTopOf(item));
    if (item.compare(0, top.size(), top) != 0 || (top != "/" && item[top.size()] != '/')) {
      result.Error = "No trash on the volume of " + item;
      return result;
    }
    trash = VolumeTrash(top, result.Error);
    if (trash.empty()) return result;
    // A volume's trash records the place from the volume's top, so that it
    // holds wherever the volume is mounted next.
    recorded = item.substr(top == "/" ? 1 : top.size() + 1);
  }

  const std::string info =
      "[Trash Info]\nPath=" + EncodePath(recorded) + "\nDeletionDate=" + DeletionDate(now_ ? now_() : std::time(nullptr)) + "\n";
  for (int n = 1; n <= kMostTries; ++n) {
    const std::string candidate = Candidate(name, S_ISDIR(st.st_mode), n);
    const std::string infoPath = trash + "info/" + candidate + ".trashinfo";
    // Made exclusively: the info file is what reserves the name.
    const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      result.Error = "Cannot write " + infoPath + ": " + Reason(errno);
      return result;
    }
    const std::string target = trash + "files/" + candidate;
    struct stat taken {};
    if (::lstat(target.c_str(), &taken) == 0) {
      // Left without its info file by someone else: not ours to replace.
      ::close(fd);
      ::unlink(infoPath.c_str());
      continue;
    }
    const bool written = WriteAll(fd, info);
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
      ::unlink(infoPath.c_str());
      result.Error = "Cannot write " + infoPath + ": " + Reason(written ? errno : writeError);
      return result;
    }
    if (::rename(item.c_str(), target.c_str()) != 0) {
      const int error = errno;
      ::unlink(infoPath.c_str());
      // Across volumes a rename would have to copy and delete: refused.
      result.Error = "Cannot move " + item + " to the trash: " + Reason(error);
      return result;
    }
    result.Moved = true;
    result.TrashFolder = trash;
    result.Name = candidate;
    return result;
  }
  result.Error = "No free name in the trash for " + item;
  return result;
}

std::string Trash::HomeTrashFolder() { return HomeTrashFolderFor(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")); }

std::string Trash::HomeTrashFolderFor(const char* xdgDataHome, const char* home) {
  if (xdgDataHome && xdgDataHome[0] == '/') return WithTrailingSlash(WithoutTrailingSlash(xdgDataHome)) + "Trash/";
  if (home && home[0] == '/') return WithTrailingSlash(WithoutTrailingSlash(home)) + ".local/share/Trash/";
  return {};
}

std::string Trash::VolumeTopOf(const std::string& path) {
  std::string current = ParentOf(WithoutTrailingSlash(path));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return current;
  const dev_t device = st.st_dev;
  while (current != "/") {
    const std::string parent = ParentOf(current);
    struct stat up {};
    if (::stat(parent.c_str(), &up) != 0 || up.st_dev != device) break;
    current = parent;
  }
  return current;
}

std::string Trash::EncodePath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      encoded.push_back(static_cast<char>(c));
    } else {
      encoded.push_back('%');
      encoded.push_back(kHex[c >> 4]);
      encoded.push_back(kHex[c & 15]);
    }
  }
  return encoded;
}

}  // namespace platform
