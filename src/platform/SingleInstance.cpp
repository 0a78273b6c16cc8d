/*
 * Keeps one instance of the program per user. An flock on a lock file in the runtime folder marks
 * the first instance, which then listens on a Unix socket there. Later starts connect through
 * Forward and send their arguments, each as a frame of one length byte followed by the text, or
 * send a lone wake-up frame. The first instance's event loop accepts connections from the same
 * user or root, hands each frame to onArgument or onWakeUp, and answers every frame with one byte.
 * The sender moves on only after that answer, so ForwardRetrying can resume from the first
 * unanswered frame.
 */
#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <list>

#include "platform/EventLoop.h"

namespace platform {

namespace {

// Senders served at once; the others wait in the channel's queue (their
// connect blocks) until one of these ends, so a burst of second starts loses
// nothing.
constexpr std::size_t kMaxConnections = 32;
// The one byte the listener sends back after handling each frame.
constexpr char kAnswer = 1;
// The wake-up frame's text: a command line cannot hold a NUL byte, so no
// argument is ever sent as this.
const std::string kWakeUp(1, '\0');

bool IsPrivateFolder(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link fails the folder test. The folder must belong
  // to us and grant no group or other bits.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool SocketAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // The path must leave room for the terminating zero, which the zeroed structure supplies.
  if (path.size() >= sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  return true;
}

bool SendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // MSG_NOSIGNAL makes a peer that has gone away give EPIPE here instead of raising SIGPIPE.
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Holds the lock descriptor, the listening socket with its watch, and the open connections.
// Connections are shared_ptrs so that a watch callback holding only a weak_ptr does nothing once
// the connection has been closed.
struct SingleInstance::Impl {
  struct Connection {
    int fd = -1;
    std::unique_ptr<FdWatch> watch;
    std::string buffer;
  };

  std::string lockName;
  std::string channelName;
  int lockFd = -1;

  EventLoop* loop = nullptr;
  std::function<void(const std::string&)> onArgument;
  std::function<void()> onWakeUp;
  int listenFd = -1;
  std::string socketPath;
  // The socket file's inode at bind time, so that Stop removes the name only while it still
  // belongs to this socket.
  ino_t socketInode = 0;
  std::unique_ptr<FdWatch> listenWatch;
  std::list<std::shared_ptr<Connection>> connections;
  // Cleared when the object goes; a handler running a nested loop may end us.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);

  // alive is cleared first, so a handler still running on the stack can see that this object is
  // gone.
  ~Impl() {
    *alive = false;
    Stop();
    if (lockFd >= 0) ::close(lockFd);
  }

  void Close(const std::shared_ptr<Connection>& c) {
    c->watch.reset();
    if (c->fd >= 0) ::close(c->fd);
    c->fd = -1;
    connections.remove(c);
    // Room again: take the next waiting sender.
    if (listenWatch && connections.size() < kMaxConnections) listenWatch->SetEvents(true, false);
  }

  void Stop() {
    while (!connections.empty()) Close(connections.front());
    listenWatch.reset();
    if (listenFd >= 0) {
      ::close(listenFd);
      listenFd = -1;
      // Remove the name only while it is still ours.
      struct stat st {};
      // A later instance may have unlinked the name and bound a socket of its own there; a
      // different inode means that file is left alone.
      if (::lstat(socketPath.c_str(), &st) == 0 && st.st_ino == socketInode) ::unlink(socketPath.c_str());
    }
    onArgument = nullptr;
    onWakeUp = nullptr;
  }

  void OnListenReady() {
    for (;;) {
      if (connections.size() >= kMaxConnections) {
        // Full: stop watching until a connection ends, so the waiting ones
        // stay queued instead of being refused.
        listenWatch->SetEvents(false, false);
        return;
      }
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      // A nonblocking accept that returns an error ends this round; the watch calls again when
      // more senders are waiting.
      if (fd < 0) return;  // EAGAIN, or a connection that went away meanwhile
      ucred peer{};
      socklen_t len = sizeof peer;
      // Connections from any user other than ourselves or root are closed without reading
      // anything.
      const bool trusted = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 &&
                           (peer.uid == ::geteuid() || peer.uid == 0);
      if (!trusted) {
        ::close(fd);
        continue;
      }
      auto c = std::make_shared<Connection>();
      c->fd = fd;
      // The callback holds a weak pointer, so it does not keep a closed connection alive.
      std::weak_ptr<Connection> weak = c;
      c->watch = std::make_unique<FdWatch>(*loop, fd, [this, weak](bool, bool) {
        if (auto locked = weak.lock()) OnConnectionReady(locked);
      });
      c->watch->SetEvents(true, false);
      connections.push_back(std::move(c));
    }
  }

  void OnConnectionReady(std::shared_ptr<Connection> c) {
    char chunk[512];
    ssize_t n = ::recv(c->fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
      Close(c);  // the sender ended; a frame it left unfinished is dropped
      return;
    }
    c->buffer.append(chunk, static_cast<std::size_t>(n));
    while (c->fd >= 0 && !c->buffer.empty()) {
      // The first byte gives the text's length (0 to 255), and the loop waits until the whole
      // frame has arrived. Example: "\x03abc" yields "abc". Several frames in one chunk are
      // handled one after another.
      const std::size_t length = static_cast<unsigned char>(c->buffer[0]);
      if (c->buffer.size() < 1 + length) return;
      std::string text = c->buffer.substr(1, length);
      c->buffer.erase(0, 1 + length);

      // The handler may destroy this object or close this connection, so a copy of the flag and
      // c->fd are checked afterwards.
      std::shared_ptr<bool> stillAlive = alive;
      if (text == kWakeUp) {
        auto handler = onWakeUp;
        if (handler) handler();
      } else {
        // Text after a NUL byte is dropped.
        if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
        auto handler = onArgument;
        if (handler) handler(text);
      }
      if (!*stillAlive || c->fd < 0) return;
      // The answer is sent only after the handler returns, so the sender does not move on before
      // its frame has been handled.
      if (!SendAll(c->fd, &kAnswer, 1)) {
        Close(c);
        return;
      }
    }
  }
};

SingleInstance::SingleInstance(std::string lockName, std::string channelName) : impl_(std::make_unique<Impl>()) {
  impl_->lockName = std::move(lockName);
  impl_->channelName = std::move(channelName);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::HoldsLock() const { return impl_->lockFd >= 0; }

// Returns false only when another process holds the lock. Every other case answers true, whether
// this object now holds the lock or no lock could be taken at all (no runtime folder, a bad name,
// a failed open), so the program runs as a first instance.
bool SingleInstance::AcquireOrDetect() {
  if (impl_->lockFd >= 0) return true;
  const std::string folder = RuntimeFolder();
  if (folder.empty() || !IsPlainName(impl_->lockName)) return true;
  const std::string path = folder + impl_->lockName + ".lock";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;
  // The descriptor stays open for this object's lifetime; closing it in ~Impl releases the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    impl_->lockFd = fd;
    return true;
  }
  // Any flock error other than EWOULDBLOCK leaves the question open, and the result is then true.
  const bool heldByAnother = errno == EWOULDBLOCK;
  ::close(fd);
  return !heldByAnother;
}

bool SingleInstance::Listen(EventLoop& loop, std::function<void(const std::string&)> onArgument,
                            std::function<void()> onWakeUp) {
  // Only the holder of the lock listens, so no two instances fight over the socket name.
  if (impl_->lockFd < 0 || !IsPlainName(impl_->channelName)) return false;
  StopListening();
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return false;
  const std::string path = folder + impl_->channelName;
  sockaddr_un address;
  if (!SocketAddress(path, address)) return false;

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // We hold the lock, so whatever has this name was left by an instance that
  // ended without removing it.
  ::unlink(path.c_str());
  struct stat st {};
  // The lstat records the new socket file's inode for Stop.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::lstat(path.c_str(), &st) != 0) {
    ::close(fd);
    return false;
  }
  impl_->loop = &loop;
  impl_->onArgument = std::move(onArgument);
  impl_->onWakeUp = std::move(onWakeUp);
  impl_->listenFd = fd;
  impl_->socketPath = path;
  impl_->socketInode = st.st_ino;
  Impl* impl = impl_.get();
  // The watch is owned by the Impl and is destroyed with it, so the raw pointer is never used
  // after the Impl is gone.
  impl_->listenWatch = std::make_unique<FdWatch>(loop, fd, [impl](bool, bool) { impl->OnListenReady(); });
  impl_->listenWatch->SetEvents(true, false);
  return true;
}

void SingleInstance::StopListening() { impl_->Stop(); }

namespace {

// The texts a second instance sends: its arguments, or the wake-up alone.
std::vector<std::string> FramesOf(const std::vector<std::string>& arguments) {
  // Without arguments, a second start sends just the wake-up frame.
  return arguments.empty() ? std::vector<std::string>{kWakeUp} : arguments;
}

// Sends arguments[delivered..] and counts each one answered into `delivered`.
// True when all were answered.
bool ForwardFrom(const std::string& channelName, const std::vector<std::string>& arguments, std::size_t& delivered,
                 int answerTimeoutMs) {
  if (delivered >= arguments.size()) return true;
  if (!IsPlainName(channelName)) return false;
  const std::string folder = SingleInstance::RuntimeFolder();
  if (folder.empty()) return false;
  sockaddr_un address;
  if (!SocketAddress(folder + channelName, address)) return false;

  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (answerTimeoutMs >= 0) {
    // Bounds the connect (a full backlog) as well as each send.
    timeval tv{answerTimeoutMs / 1000, (answerTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  int r;
  do {
    r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    ::close(fd);
    return false;
  }

  bool ok = true;
  for (; delivered < arguments.size(); ++delivered) {
    const std::string& argument = arguments[delivered];
    std::string frame(1, '\0');
    // An argument longer than kMaxArgument is sent as a zero-length frame, which the receiver
    // hands on as an empty argument.
    if (argument.size() <= SingleInstance::kMaxArgument) {
      frame[0] = static_cast<char>(argument.size());
      frame += argument;
    }
    if (!SendAll(fd, frame.data(), frame.size())) {
      ok = false;
      break;
    }
    // Each frame waits for its answer before the next is sent. A frame that was sent but not
    // answered stays uncounted and is sent again on a retry.
    pollfd p{fd, POLLIN, 0};
    do {
      r = ::poll(&p, 1, answerTimeoutMs < 0 ? -1 : answerTimeoutMs);
    } while (r < 0 && errno == EINTR);
    char answer = 0;
    ssize_t n = -1;
    if (r > 0) {
      do {
        n = ::recv(fd, &answer, 1, 0);
      } while (n < 0 && errno == EINTR);
    }
    // A timeout, a closed connection or any byte other than kAnswer ends this attempt.
    if (n != 1 || answer != kAnswer) {
      ok = false;
      break;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool SingleInstance::Forward(const std::string& lockName, const std::string& channelName,
                             const std::vector<std::string>& arguments, int answerTimeoutMs) {
  (void)lockName;  // the channel alone tells whether a first instance listens
  std::size_t delivered = 0;
  return ForwardFrom(channelName, FramesOf(arguments), delivered, answerTimeoutMs);
}

bool SingleInstance::ForwardRetrying(const std::string& lockName, const std::string& channelName,
                                     const std::vector<std::string>& arguments, int retryMs, int retryIntervalMs,
                                     int answerTimeoutMs) {
  (void)lockName;
  std::size_t delivered = 0;
  const std::vector<std::string> frames = FramesOf(arguments);
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (ForwardFrom(channelName, frames, delivered, answerTimeoutMs)) return true;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsedMs =
        (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000LL;
    // The loop gives up when the next pause would run past retryMs. Example: with retryMs 5000 and
    // an interval of 200, a failure at 4850 ms returns false.
    if (elapsedMs + retryIntervalMs > retryMs) return false;
    ::usleep(static_cast<useconds_t>(std::max(retryIntervalMs, 1)) * 1000);
  }
}

std::string SingleInstance::RuntimeFolderFor(const char* xdgRuntimeDir, const std::string& tmpRoot) {
  // XDG_RUNTIME_DIR is used only when it is absolute and passes IsPrivateFolder. Trailing slashes
  // are trimmed, so "/run/user/1000//" gives "/run/user/1000/".
  if (xdgRuntimeDir && xdgRuntimeDir[0] == '/') {
    std::string dir = xdgRuntimeDir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (IsPrivateFolder(dir)) return dir == "/" ? dir : dir + "/";
  }
  std::string dir = tmpRoot;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  dir += "/velmora-" + std::to_string(::geteuid());
  // The folder is created 0700. An existing one is accepted only if the check below proves it
  // private.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // Someone else may have made it first, or made it a link: then it is not ours.
  if (!IsPrivateFolder(dir)) return {};
  return dir + "/";
}

std::string SingleInstance::RuntimeFolder() { return RuntimeFolderFor(std::getenv("XDG_RUNTIME_DIR"), "/tmp"); }

}  // namespace platform
