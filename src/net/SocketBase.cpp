// The socket proper: descriptor watch to readiness notifications, the send
// chain, the receive loop, closing, name lookup and the error reports.
#include "net/SocketBase.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/TextRoutines.h"
#include "net/SocketException.h"
#include "platform/WinsockErrors.h"

namespace net {

namespace {

// Every send chain is appended to, written out and dropped under this lock.
std::recursive_mutex& SendLock() {
  // A function-local static, so all sockets share one lock. It is recursive because TryToSend
  // holds it while calling OnSendData and Close, and their handlers can call Send again on the
  // same thread.
  static std::recursive_mutex lock;
  return lock;
}

// Handles start at 1 because 0 marks "no connection" and HandleReadiness rejects it.
std::atomic<std::uint64_t> g_nextHandle{1};

// Four decimal numbers 0..255 separated by three dots, blanks allowed around.
bool ParseDotted(const std::string& text, in_addr& out) {
  std::string s = base::Trim(text);
  unsigned parts[4];
  int count = 0;
  std::size_t i = 0;
  while (count < 4) {
    std::size_t start = i;
    unsigned value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3) value = value * 10 + static_cast<unsigned>(s[i++] - '0');
    if (i == start || value > 255) return false;
    parts[count++] = value;
    if (count < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  // Trailing text such as a fifth part makes the whole value invalid.
  if (i != s.size()) return false;
  // The four parts are assembled in host order and then turned into network order.
  out.s_addr = htonl((parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3]);
  return true;
}

// Only chooses the dotted-address branch of ResolveHost; ParseDotted still decides whether the
// value is valid.
bool LooksDotted(const std::string& s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '.' || c == ' ')) return false;
  return !s.empty();
}

std::string Dotted(in_addr a) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

// snprintf truncates to the buffer; the pattern must take one %s followed by one %d.
std::string Format(const char* pattern, const std::string& s, int n) {
  char buf[512];
  std::snprintf(buf, sizeof buf, pattern, s.c_str(), n);
  return buf;
}

std::string Format(const char* pattern, int n) {
  char buf[256];
  std::snprintf(buf, sizeof buf, pattern, n);
  return buf;
}

// Resolver steps of Connect; each throws ESocketException with its message.
int ResolveProto(const std::string& proto) {
  // The three common names are matched after lower-casing. A leading digit is read with atoi, so
  // "6x" gives 6; any other name goes to the system protocol database.
  if (proto.empty() || proto.size() >= 32) throw ESocketException("SocketResolveProto: Invalid Protocol.");
  const std::string p = base::LowerCase(proto);
  if (p == "tcp") return IPPROTO_TCP;
  if (p == "udp") return IPPROTO_UDP;
  if (p == "raw") return IPPROTO_RAW;
  if (p[0] >= '0' && p[0] <= '9') return std::atoi(p.c_str());
  protoent* pe = getprotobyname(p.c_str());
  if (!pe) throw ESocketException(Format("SocketResolveProto: Cannot convert protocol '%s', Error #%d", proto, platform::kWsaNO_DATA));
  return pe->p_proto;
}

std::uint16_t ResolvePort(const std::string& port, const std::string& proto) {
  if (port.empty() || port.size() >= 32) throw ESocketException("SocketResolvePort: Invalid Port.");
  if (proto.empty() || proto.size() >= 32) throw ESocketException("SocketResolvePort: Invalid Proto.");
  // Digits are read up to the first non-digit, so "80abc" gives 80. The loop stops as soon as the
  // value passes 65535: "99999" breaks at the fifth digit and throws.
  if (port[0] >= '0' && port[0] <= '9') {
    unsigned long value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') break;
      value = value * 10 + static_cast<unsigned long>(c - '0');
      if (value > 65535) break;
    }
    if (value > 65535) throw ESocketException(Format("SocketResolvePort: Cannot convert port '%s', Error #%d", port, platform::kWsaEINVAL));
    return static_cast<std::uint16_t>(value);
  }
  servent* se = getservbyname(port.c_str(), proto.c_str());
  if (!se) throw ESocketException(Format("SocketResolvePort: Cannot convert port '%s', Error #%d", port, platform::kWsaNO_DATA));
  // The service database stores the port in network order.
  return ntohs(static_cast<std::uint16_t>(se->s_port));
}

in_addr ResolveHost(const std::string& host) {
  if (host.empty() || host.size() > 256) throw ESocketException("SocketResolveHost: '" + host + "' Invalid Hostname.");
  in_addr a{};
  if (LooksDotted(host)) {
    // The all-ones address is returned directly as INADDR_NONE before ParseDotted.
    if (base::Trim(host) == "255.255.255.255") {
      a.s_addr = INADDR_NONE;
      return a;
    }
    if (!ParseDotted(host, a)) throw ESocketException("SocketResolveHost: '" + host + "' Invalid IP address.");
    return a;
  }
  // A name here is resolved while the caller waits; the transport avoids it
  // by connecting to the looked-up address.
  addrinfo hints{};
  // Only IPv4 addresses are requested, and only the first result is used; the list is freed after
  // that address is copied.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0 || !list)
    throw ESocketException(Format("SocketResolveHost: Cannot convert host address '%s', Error #%d", host,
                                  platform::WinsockErrorFromGai(rc, errno)));
  a = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
  freeaddrinfo(list);
  return a;
}

}  // namespace

// Readiness notifications, delayed closes and connect results posted to self all reach
// HandleMessage through this target.
TSocketBase::TSocketBase(platform::EventLoop& loop)
    : loop_(loop), resolver_(loop) {
  // Every message of the socket arrives here.
  NotificationWindow_ = std::make_unique<platform::CallbackTarget>(
      loop, [this](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) { HandleMessage(msg, w, l); });
}

TSocketBase::~TSocketBase() {
  // Destroying_ is set first so ChangeState and the close path fire no handlers. Expiring the
  // lifetime makes any guard still held by a pending lookup callback report not alive.
  Destroying_ = true;
  Life_.Expire();
  if (LookupHandle_) resolver_.Cancel(LookupHandle_);
  LookupHandle_ = 0;
  if (State_ != TSocketState::ssClosed) Close();
  // The watch is dropped before the descriptor is closed so the loop stops watching it first.
  watch_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void TSocketBase::Log(const std::string& line) {
  if (Logger) Logger(line);
}

// --- properties ----------------------------------------------------------

bool TSocketBase::ChangeAllowed(const char* property) {
  // Properties change only while closed. Otherwise ReportError runs, which throws when no OnError
  // handler is set.
  if (State_ == TSocketState::ssClosed) return true;
  ReportError(std::string("Cannot change ") + property + " if not closed");
  return false;
}

void TSocketBase::SetAddr(const std::string& value) {
  if (!ChangeAllowed("Addr")) return;
  Addr_ = base::Trim(value);
  AddrAssigned_ = true;
}

void TSocketBase::SetPort(const std::string& value) {
  if (!ChangeAllowed("Port")) return;
  Port_ = base::Trim(value);
  PortAssigned_ = true;
}

void TSocketBase::SetProto(const std::string& value) {
  if (!ChangeAllowed("Proto")) return;
  Proto_ = value;
}

void TSocketBase::SetLocalAddr(const std::string& value) {
  if (!ChangeAllowed("LocalAddr")) return;
  // An empty local address means any local address.
  LocalAddr_ = value.empty() ? "0.0.0.0" : value;
}

void TSocketBase::SetLocalPort(const std::string& value) {
  if (!ChangeAllowed("LocalPort")) return;
  LocalPort_ = value;
}

void TSocketBase::SetSendFlags(int value) {
  // Only the two known flag values are accepted; anything else is reported as an error and the
  // current flags stay.
  if (value == static_cast<int>(TSocketSendFlags::sfSendNormal))
    SendFlags_ = TSocketSendFlags::sfSendNormal;
  else if (value == static_cast<int>(TSocketSendFlags::sfSendUrgent))
    SendFlags_ = TSocketSendFlags::sfSendUrgent;
  else
    ReportError("Invalid SendFlags");
}

// --- reporting -----------------------------------------------------------

void TSocketBase::SocketError(const std::string& functionName) {
  const int n = CurrentError_;
  std::string text = "Error " + std::to_string(n) + " in function " + functionName + "\r\n" +
                     platform::WinsockErrorText(n);
  // A reset or not-connected error also ends the session: the descriptor is dropped, the state
  // becomes closed, SessionClosed is reported once, and the fields are reset before the error
  // itself is reported.
  if (n == platform::kWsaECONNRESET || n == platform::kWsaENOTCONN) {
    const bool wasOpen = State_ != TSocketState::ssClosed;
    if (fd_ >= 0) {
      watch_.reset();
      ::close(fd_);
      fd_ = -1;
    }
    if (wasOpen) {
      ChangeState(TSocketState::ssClosed);
      if (!CloseReported_ && !Destroying_) {
        CloseReported_ = true;
        const TEventGuard guard = Life_.Guard();
        TriggerSessionClosed(n);
        // The SessionClosed handler may destroy the socket; nothing below may touch it then.
        if (!guard.Alive()) return;
      }
      ResetConnectionFields();
    }
  }
  LastError_ = n;
  ReportError(text);
}

// When OnError is set, ReportError returns after calling it, so callers go on to their own "return
// false". Without a handler, it throws.
void TSocketBase::ReportError(const std::string& text) {
  Log(text);
  if (OnError) {
    OnError(*this);
    return;
  }
  throw ESocketException(text);
}

// --- triggers ------------------------------------------------------------

void TSocketBase::TriggerDnsLookupDone(int error) {
  // Error codes are narrowed to 16 bits for the handlers.
  if (OnDnsLookupDone) OnDnsLookupDone(*this, static_cast<std::uint16_t>(error));
}
void TSocketBase::TriggerSessionConnected(int error) {
  if (OnSessionConnected) OnSessionConnected(*this, static_cast<std::uint16_t>(error));
}
// Returns false when no handler is set, so that ReceiveLoop reads and discards the data itself.
bool TSocketBase::TriggerDataAvailable(int error) {
  if (!OnDataAvailable) return false;
  OnDataAvailable(*this, static_cast<std::uint16_t>(error));
  return true;
}
void TSocketBase::TriggerDataSent(int error) {
  if (OnDataSent) OnDataSent(*this, static_cast<std::uint16_t>(error));
}
void TSocketBase::TriggerSessionClosed(int error) {
  if (OnSessionClosed) OnSessionClosed(*this, static_cast<std::uint16_t>(error));
}

void TSocketBase::ChangeState(TSocketState newState) {
  TSocketState old = State_;
  State_ = newState;
  // Handlers hear only real changes and nothing while the socket is being destroyed.
  if (old != newState && OnChangeState && !Destroying_) OnChangeState(*this, old, newState);
}

// Clearing the assigned flags means the next Connect needs SetAddr and SetPort again, although the
// old text is kept. A zero Handle_ makes late notifications for the old connection ignored.
void TSocketBase::ResetConnectionFields() {
  AddrAssigned_ = false;
  PortAssigned_ = false;
  Proto_ = "tcp";
  LocalPort_ = "0";
  LocalAddr_ = "0.0.0.0";
  LingerOnOff_ = TSocketLingerOnOff::lgLingerOn;
  LingerTimeout_ = 0;
  State_ = TSocketState::ssClosed;
  AllSent_ = true;
  NotificationsPaused_ = false;
  ReadCount_ = 0;
  CloseReported_ = false;
  Handle_ = 0;
}

// --- name lookup ---------------------------------------------------------

void TSocketBase::DnsLookup(const std::string& hostName) {
  // The error is reported first; LookupDone with EINVAL follows only if the socket survived that
  // report.
  if (hostName.empty()) {
    const TEventGuard guard = Life_.Guard();
    ReportError("DNS lookup: invalid host name.");
    if (!guard.Alive()) return;
    TriggerDnsLookupDone(platform::kWsaEINVAL);
    return;
  }
  if (LookupHandle_) CancelDnsLookup();
  DnsResult_.clear();
  DnsResultList_.clear();
  in_addr a{};
  // A dotted literal is answered at once, without starting the resolver.
  if (ParseDotted(hostName, a)) {
    DnsResult_ = Dotted(a);
    DnsResultList_.push_back(DnsResult_);
    TriggerDnsLookupDone(0);
    return;
  }
  int error = 0;
  // The callback holds a lifetime guard, so a result arriving after destruction is dropped. It
  // runs through RunGuarded so that a throwing handler takes the background-exception path.
  LookupHandle_ = resolver_.Start(hostName, [this, guard = Life_.Guard()](const platform::NameLookupResult& result) {
    if (!guard.Alive()) return;
    RunGuarded([&] {
      LookupHandle_ = 0;
      if (result.error == 0) {
        DnsResultList_ = result.addresses;
        DnsResult_ = DnsResultList_.empty() ? std::string() : DnsResultList_.front();
      }
      TriggerDnsLookupDone(result.error);
    });
  }, &error);
  // A zero handle means the lookup never started; the reason comes back through the error
  // out-parameter.
  if (!LookupHandle_) {
    CurrentError_ = error;
    LastError_ = error;
    ReportError(Format("%s: can't start DNS lookup, error #%d", hostName, error));
  }
}

void TSocketBase::CancelDnsLookup() {
  if (!LookupHandle_) return;
  resolver_.Cancel(LookupHandle_);
  LookupHandle_ = 0;
  // Cancellation is reported as LookupDone with EINTR, except during destruction.
  if (!Destroying_) TriggerDnsLookupDone(platform::kWsaEINTR);
}

// --- connecting ----------------------------------------------------------

// The protocol and both ends of a connection, resolved before anything is
// opened.
struct TSocketBase::TEndpoints {
  int proto = 0;
  sockaddr_in remote{};
  sockaddr_in local{};
};

// Each step reports its own failure and stops the sequence. Names are resolved before a descriptor
// exists, the state is Opened before options are set, and binding precedes connect.
void TSocketBase::Connect() {
  if (!ReadyToConnect()) return;
  TEndpoints ends;
  if (!ResolveEndpoints(ends)) return;
  if (!OpenDescriptor(ends.proto)) return;
  if (!EnterOpened()) return;
  if (!ApplyOptions()) return;
  if (!BindLocal(ends)) return;
  StartConnecting(ends);
}

bool TSocketBase::ReadyToConnect() {
  if (fd_ >= 0 && State_ != TSocketState::ssClosed) {
    ReportError("Connect: Socket already in use");
    return false;
  }
  if (!PortAssigned_ || Port_.empty()) {
    ReportError("Connect: No Port Specified");
    return false;
  }
  if (!AddrAssigned_ || Addr_.empty()) {
    ReportError("Connect: No IP Address Specified");
    return false;
  }
  if (Proto_.empty()) {
    ReportError("Connect: No Protocol Specified");
    return false;
  }
  return true;
}

bool TSocketBase::ResolveEndpoints(TEndpoints& ends) {
  try {
    ends.proto = ResolveProto(Proto_);
    // Ports are looked up under "udp" for UDP and under "tcp" for every other protocol.
    std::string protoName = ends.proto == IPPROTO_UDP ? "udp" : "tcp";
    ends.remote.sin_family = AF_INET;
    ends.remote.sin_port = htons(ResolvePort(Port_, protoName));
    ends.remote.sin_addr = ResolveHost(Addr_);
    ends.local.sin_family = AF_INET;
    // An empty local port becomes 0, which lets the system choose.
    ends.local.sin_port = htons(LocalPort_.empty() ? 0 : ResolvePort(LocalPort_, protoName));
    ends.local.sin_addr = ResolveHost(LocalAddr_.empty() ? "0.0.0.0" : LocalAddr_);
  } catch (const ESocketException& e) {
    ReportError(std::string("connect: ") + e.what());
    return false;
  }
  return true;
}

bool TSocketBase::OpenDescriptor(int proto) {
  {
    // Leftover data from a previous connection is discarded before the new descriptor exists.
    std::lock_guard lock(SendLock());
    SendChain_.clear();
    BufferedByteCount_ = 0;
  }
  if (proto != IPPROTO_TCP) {
    // Only TCP is provided.
    CurrentError_ = platform::kWsaEPROTONOSUPPORT;
    SocketError("Connect (socket)");
    return false;
  }
  // Non-blocking, so connect returns EINPROGRESS and the outcome arrives through the watch.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    CurrentError_ = platform::WinsockErrorFromErrno(errno);
    SocketError("Connect (socket)");
    return false;
  }
  fd_ = fd;
  // Each descriptor gets a new handle, so notifications queued for an earlier connection fail the
  // handle check.
  Handle_ = g_nextHandle++;
  CloseReported_ = false;
  AllSent_ = true;
  socklen_t optLen = sizeof SndBufSize_;
  if (getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &SndBufSize_, &optLen) != 0) {
    CurrentError_ = platform::WinsockErrorFromErrno(errno);
    SocketError("getsockopt(SO_SNDBUF)");
    return false;
  }
  optLen = sizeof RcvBufSize_;
  if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &RcvBufSize_, &optLen) != 0) {
    CurrentError_ = platform::WinsockErrorFromErrno(errno);
    SocketError("getsockopt(SO_RCVBUF)");
    return false;
  }
  return true;
}

bool TSocketBase::EnterOpened() {
  const TEventGuard guard = Life_.Guard();
  ChangeState(TSocketState::ssOpened);
  // The OnChangeState handler may destroy the socket.
  if (!guard.Alive()) return false;
  // An OnChangeState handler that changed the state again leaves this
  // Connect nothing to go on with.
  if (State_ != TSocketState::ssOpened) {
    CurrentError_ = platform::kWsaEINVAL;
    SocketError("Connect (Invalid operation in OnChangeState)");
    return false;
  }
  return true;
}

bool TSocketBase::ApplyOptions() {
  const auto fail = [this](const char* what) {
    CurrentError_ = platform::WinsockErrorFromErrno(errno);
    SocketError(what);
    return false;
  };
  int one = 1;
  if (setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) return fail("setsockopt(SO_REUSEADDR)");
  if ((ComponentOptions_ & soTcpNoDelay) && setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0)
    return fail("setsockopt(IPPROTO_TCP, TCP_NODELAY)");
  // lgLingerNoSet leaves the system's linger default untouched.
  if (LingerOnOff_ != TSocketLingerOnOff::lgLingerNoSet) {
    linger l{};
    l.l_onoff = LingerOnOff_ == TSocketLingerOnOff::lgLingerOn ? 1 : 0;
    l.l_linger = LingerTimeout_;
    if (setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l) != 0) return fail("setsockopt(SO_LINGER)");
  }
  if (KeepAliveOnOff_ != TSocketKeepAliveOnOff::kaKeepAliveOff) {
    if (setsockopt(fd_, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one) != 0) return fail("setsockopt(SO_KEEPALIVE)");
    if (KeepAliveOnOff_ == TSocketKeepAliveOnOff::kaKeepAliveOnCustom) {
      // Keep-alive times are milliseconds, converted to whole seconds with a floor of 1: 2500
      // gives 2, and 500 gives 1.
      int idle = KeepAliveTime_ / 1000 > 0 ? KeepAliveTime_ / 1000 : 1;
      int intvl = KeepAliveInterval_ / 1000 > 0 ? KeepAliveInterval_ / 1000 : 1;
      if (setsockopt(fd_, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
          setsockopt(fd_, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl) != 0)
        return fail("WSAIoctl(SIO_KEEPALIVE_VALS)");
    }
  }
  return true;
}

bool TSocketBase::BindLocal(const TEndpoints& ends) {
  const sockaddr_in& local = ends.local;
  // Without a local address or port the system picks them at connect.
  if (local.sin_port == 0 && local.sin_addr.s_addr == htonl(INADDR_ANY)) return true;
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    int err = platform::WinsockErrorFromErrno(errno);
    CurrentError_ = err;
    LastError_ = err;
    ReportError(Format("winsock.bind failed, error #%d", err));
    return false;
  }
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    int err = platform::WinsockErrorFromErrno(errno);
    CurrentError_ = err;
    LastError_ = err;
    ReportError(Format("winsock.getsockname failed, error #%d", err));
    return false;
  }
  // The bound port is read back, so a request for port 0 with a specific address records the port
  // the system picked.
  LocalPort_ = std::to_string(ntohs(bound.sin_port));
  return true;
}

void TSocketBase::StartConnecting(const TEndpoints& ends) {
  const sockaddr_in& remote = ends.remote;
  // The watch exists before connect so that the readiness deciding the connection is observed.
  watch_ = std::make_unique<platform::FdWatch>(loop_, fd_, [this](bool r, bool w) { OnDescriptorReady(r, w); });

  int rc = ::connect(fd_, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  int err = rc == 0 ? 0 : errno;
  // An immediate success also passes through connecting; the watch then reports the descriptor
  // writable and HandleReadiness announces the connection.
  if (rc == 0 || err == EINPROGRESS || err == EAGAIN) {
    ChangeState(TSocketState::ssConnecting);
    UpdateWatch();
    return;
  }
  const int wsa = platform::WinsockErrorFromErrno(err);
  if (wsa == platform::kWsaECONNREFUSED || wsa == platform::kWsaETIMEDOUT || wsa == platform::kWsaENETUNREACH ||
      wsa == platform::kWsaEHOSTUNREACH) {
    // The outcome of a connection attempt is always told asynchronously,
    // also when the system knows it at once (loopback refusals).
    const TEventGuard guard = Life_.Guard();
    ChangeState(TSocketState::ssConnecting);
    if (!guard.Alive()) return;
    watch_->SetEvents(false, false);
    // FD_CONNECT goes in the low 16 bits and the error in the high 16 bits, as HandleMessage
    // decodes them.
    NotificationWindow_->PostToSelf(kMsgAsyncSelect, static_cast<std::uintptr_t>(Handle_), MakeSelectReply(FD_CONNECT, wsa));
    return;
  }
  // Any other connect error is reported synchronously and may close the socket through
  // SocketError.
  CurrentError_ = wsa;
  LastError_ = wsa;
  SocketError("Connect");
}

// --- notifications -------------------------------------------------------

void TSocketBase::UpdateWatch() {
  if (!watch_) return;
  if (NotificationsPaused_) {
    watch_->SetEvents(false, false);
    return;
  }
  switch (State_) {
    case TSocketState::ssConnecting:
      // While connecting, both directions are watched because the outcome shows up as writability
      // or an error.
      watch_->SetEvents(true, true);
      break;
    case TSocketState::ssConnected:
    case TSocketState::ssSocksConnected:
      // Write readiness is watched only while unsent bytes remain; otherwise a writable socket
      // would wake the loop continuously.
      watch_->SetEvents(true, ChainHasData());
      break;
    default:
      watch_->SetEvents(false, false);
      break;
  }
}

bool TSocketBase::ChainHasData() const {
  // A chunk still has data when more has been written into it than consumed from it.
  for (const auto& chunk : SendChain_)
    if (chunk->Written() > chunk->Consumed()) return true;
  return false;
}

// Turns descriptor readiness into the events a readiness notification names.
void TSocketBase::OnDescriptorReady(bool readable, bool writable) {
  if (fd_ < 0) return;
  const std::uint64_t handle = Handle_;
  if (State_ == TSocketState::ssConnecting) {
    int soError = 0;
    socklen_t len = sizeof soError;
    // SO_ERROR holds the connect outcome; if reading it fails, errno stands in as the error.
    if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) soError = errno;
    // Readable without an error or writability means the attempt is still pending.
    if (soError == 0 && !writable) return;  // not yet decided
    int err = platform::WinsockErrorFromErrno(soError);
    // Success also signals FD_WRITE so that queued data is flushed and DataSent fires.
    HandleReadiness(handle, err == 0 ? (FD_CONNECT | FD_WRITE) : FD_CONNECT, err);
    return;
  }
  unsigned events = 0;
  int err = 0;
  if (readable) {
    char probe;
    // Peeking one byte tells data (>0) from an orderly close (0) from a hard error. EAGAIN,
    // EWOULDBLOCK or EINTR adds no event.
    ssize_t n = ::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      events |= FD_READ;
    } else if (n == 0) {
      events |= FD_CLOSE;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      events |= FD_CLOSE;
      err = platform::WinsockErrorFromErrno(errno);
    }
  }
  if (writable) events |= FD_WRITE;
  if (events) HandleReadiness(handle, events, err);
}

// Only std::exception is caught. The handler can set canClose to false to keep the connection;
// otherwise it is aborted. Exceptions thrown by the handler itself are swallowed.
void TSocketBase::RunGuarded(const std::function<void()>& body) {
  const TEventGuard guard = Life_.Guard();
  try {
    body();
  } catch (const std::exception& e) {
    if (!guard.Alive()) return;
    Log(std::string("Background exception: ") + e.what());
    bool canClose = true;
    if (OnBackgroundException) {
      try {
        OnBackgroundException(*this, e, canClose);
      } catch (...) {
      }
    }
    if (guard.Alive() && canClose) Abort();
  }
}

void TSocketBase::HandleMessage(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam) {
  switch (msg) {
    case kMsgAsyncSelect:
      RunGuarded([&] {
        const auto bits = static_cast<unsigned>(lparam) & 0xFFFFu;
        const int error = static_cast<int>((static_cast<unsigned>(lparam) >> 16) & 0xFFFFu);
        HandleReadiness(static_cast<std::uint64_t>(wparam), bits, error);
      });
      break;
    case kMsgCloseDelayed:
      // A close requested for an earlier connection does not close a new one.
      if (static_cast<std::uint64_t>(wparam) == Handle_) RunGuarded([&] { Close(); });
      break;
    default:
      break;
  }
}

void TSocketBase::HandleReadiness(std::uint64_t handle, unsigned events, int error) {
  // Notifications carrying another connection's handle, or arriving after close or while paused,
  // are dropped.
  if (handle == 0 || handle != Handle_ || fd_ < 0 || NotificationsPaused_) return;
  const TEventGuard guard = Life_.Guard();
  // Each step below stops once a handler closed or destroyed the socket.
  auto current = [&] { return guard.Current() && fd_ >= 0; };

  if (events & FD_CONNECT) {
    if (State_ != TSocketState::ssConnected) {
      if (!BecomeConnected(error)) return;
      // A failed connect still passes through BecomeConnected so SessionConnected reports the
      // error, and only then is the socket closed.
      if (error != 0 && State_ != TSocketState::ssClosed) {
        Close();
        return;
      }
    }
  }
  if (events & FD_READ) {
    // Data may announce the connection before its connect notification.
    if (State_ != TSocketState::ssConnected && !BecomeConnected(error)) return;
    ReceiveLoop(error, false);
    if (!current()) return;
  }
  if (events & FD_WRITE) {
    TryToSend();
    if (!current()) return;
    if (!ChainHasData()) {
      TriggerDataSent(error);
      if (!current()) return;
    }
  }
  if (events & FD_CLOSE) {
    // A close event while still connecting is left to the connect outcome.
    if (State_ == TSocketState::ssConnecting) return;
    // Forced, so any remaining data is drained before SessionClosed, even when paused or with
    // soNoReceiveLoop.
    ReceiveLoop(0, true);
    if (!current()) return;
    if (!CloseReported_) {
      CloseReported_ = true;
      TriggerSessionClosed(error);
      if (!guard.Current()) return;
    }
    if (State_ != TSocketState::ssClosed) Close();
  }
}

bool TSocketBase::BecomeConnected(int error) {
  const TEventGuard guard = Life_.Guard();
  ChangeState(TSocketState::ssConnected);
  // ChangeState's handler may close or destroy the socket before SessionConnected.
  if (!guard.Current() || fd_ < 0) return false;
  UpdateWatch();
  TriggerSessionConnected(error);
  return guard.Current() && fd_ >= 0;
}

void TSocketBase::ReceiveLoop(int error, bool forced) {
  const TEventGuard guard = Life_.Guard();
  // The loop needs progress to continue. If the same byte count is waiting twice and ReadCount_
  // has not moved, the handler read nothing and the loop stops.
  int lastWaiting = -1;
  std::int64_t lastRead = -1;
  for (;;) {
    LastError_ = 0;
    if (!TriggerDataAvailable(error)) {
      char scrap[1024];
      // Without a handler, data is read and discarded 1024 bytes at a time; a would-block ends the
      // loop quietly.
      int n = Receive(scrap, sizeof scrap);
      if (n < 0 && LastError_ == platform::kWsaEWOULDBLOCK) {
        LastError_ = 0;
        break;
      }
      if (n > 0) Log("Discarded " + std::to_string(n) + " bytes");
    }
    if (!guard.Current() || fd_ < 0) return;
    // A handler that paused notifications wants no more until it resumes.
    if (NotificationsPaused_ && !forced) break;
    if ((ComponentOptions_ & soNoReceiveLoop) && !forced) break;
    // A receive error from the handler's own Receive call ends the loop.
    if (LastError_ != 0) break;
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0) {
      LastError_ = platform::WinsockErrorFromErrno(errno);
      break;
    }
    if (waiting <= 0) break;
    // A handler that leaves the data where it is would be called for ever;
    // the descriptor watch reports the data again on the next pass.
    if (waiting == lastWaiting && ReadCount_ == lastRead) break;
    lastWaiting = waiting;
    lastRead = ReadCount_;
  }
}

// --- sending -------------------------------------------------------------

int TSocketBase::Send(const void* data, int len) { return RawSend(data, len); }

int TSocketBase::RawSend(const void* data, int len) {
  if (State_ != TSocketState::ssConnected && State_ != TSocketState::ssSocksConnected) {
    CurrentError_ = platform::kWsaENOTCONN;
    SocketError("Send");
    return -1;
  }
  // AllSent_ drops even for an empty send; TryToSend sets it again once the chain is empty.
  AllSent_ = false;
  if (len > 0) {
    std::lock_guard lock(SendLock());
    // The last chunk is filled first, then new chunks of ChunkSize_ each. For example, with 4096
    // and an empty chain, 10000 bytes split as 4096, 4096 and 1808.
    if (SendChain_.empty()) SendChain_.push_back(std::make_unique<TBuffer>(ChunkSize_));
    BufferedByteCount_ += len;
    const char* p = static_cast<const char*>(data);
    int left = len;
    left -= SendChain_.back()->Write(p, left);
    while (left > 0) {
      SendChain_.push_back(std::make_unique<TBuffer>(ChunkSize_));
      left -= SendChain_.back()->Write(p + (len - left), left);
    }
  } else {
    len = 0;
  }
  const TEventGuard guard = Life_.Guard();
  TryToSend();
  // When everything went out at once, a write notification is posted so that DataSent fires later
  // and not inside Send.
  if (guard.Current() && fd_ >= 0 && !ChainHasData())
    NotificationWindow_->PostToSelf(kMsgAsyncSelect, static_cast<std::uintptr_t>(Handle_), MakeSelectReply(FD_WRITE, 0));
  // The returned count is len, or 0 for a non-positive length.
  return len;
}

void TSocketBase::TryToSend() {
  std::lock_guard lock(SendLock());
  if (fd_ < 0 || SendChain_.empty()) {
    AllSent_ = true;
    return;
  }
  const TEventGuard guard = Life_.Guard();
  for (;;) {
    if (SendChain_.empty()) {
      AllSent_ = true;
      break;
    }
    TBuffer& chunk = *SendChain_.front();
    std::int32_t len = 0;
    const char* p = chunk.Peek(len);
    // An empty chunk is dropped unless it is the last one, which stays for the next Send.
    if (len == 0) {
      if (SendChain_.size() > 1) {
        SendChain_.pop_front();
        continue;
      }
      AllSent_ = true;
      break;
    }
    // MSG_NOSIGNAL makes a broken pipe return EPIPE instead of raising a signal.
    const int flags = MSG_NOSIGNAL | (SendFlags_ == TSocketSendFlags::sfSendUrgent ? MSG_OOB : 0);
    ssize_t n = ::send(fd_, p, static_cast<std::size_t>(len), flags);
    if (n > 0) {
      chunk.Remove(static_cast<std::int32_t>(n));
      BufferedByteCount_ -= n;
      if (BufferedByteCount_ < 0) BufferedByteCount_ = 0;
      if (OnSendData) OnSendData(*this, static_cast<std::int32_t>(n));
      if (!guard.Current() || fd_ < 0) return;
      // A partial write means the system buffer is full; the next writable notification continues.
      if (n < len) break;  // the next write notification goes on
      continue;
    }
    if (n == 0) break;
    const int sysErr = errno;
    if (sysErr == EINTR) continue;
    // A broken pipe on a socket we have not shut down means the peer reset it.
    int err = sysErr == EPIPE ? platform::kWsaECONNRESET : platform::WinsockErrorFromErrno(sysErr);
    if (err == platform::kWsaEWOULDBLOCK) break;
    if (err == platform::kWsaEINVAL || err == platform::kWsaENOTSOCK || err == platform::kWsaECONNABORTED ||
        err == platform::kWsaECONNRESET || err == platform::kWsaENOTCONN) {
      // CloseReported_ is set before Close so that CloseHandle does not report SessionClosed with
      // 0; it is then reported here with the real error.
      CloseReported_ = true;
      LastError_ = err;
      Close();
      if (!guard.Alive()) return;
      TriggerSessionClosed(err);
      return;
    }
    CurrentError_ = err;
    SocketError("TryToSend failed");
    return;
  }
  // The watch follows the chain: write readiness stays on only while data is left.
  if (guard.Current()) UpdateWatch();
}

int TSocketBase::Receive(void* buffer, int size) { return RawReceive(buffer, size); }

int TSocketBase::RawReceive(void* buffer, int size) {
  if (fd_ < 0) {
    LastError_ = platform::kWsaENOTCONN;
    return -1;
  }
  ssize_t n;
  do {
    // A negative size reads with length 0, and EINTR retries.
    n = ::recv(fd_, buffer, static_cast<std::size_t>(size < 0 ? 0 : size), 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    LastError_ = platform::WinsockErrorFromErrno(errno);
    return -1;
  }
  // ReadCount_ counts every byte received; ReceiveLoop uses it to detect handler progress.
  ReadCount_ += n;
  return static_cast<int>(n);
}

// --- pausing and closing -------------------------------------------------

void TSocketBase::PauseNotifications() {
  NotificationsPaused_ = true;
  UpdateWatch();
}

void TSocketBase::ResumeNotifications() {
  NotificationsPaused_ = false;
  UpdateWatch();
}

bool TSocketBase::DropHandle(bool shutdownFirst) {
  watch_.reset();
  // The write side is shut down before close so the peer sees an orderly end.
  if (shutdownFirst) ::shutdown(fd_, SHUT_WR);
  int rc = ::close(fd_);
  int err = rc == 0 ? 0 : errno;
  fd_ = -1;
  // EINTR from close counts as closed, and the descriptor is forgotten either way.
  if (rc != 0 && err != EINTR) {
    CurrentError_ = platform::WinsockErrorFromErrno(err);
    SocketError("Disconnect (closesocket)");
    return false;
  }
  return true;
}

void TSocketBase::CloseHandle(bool graceful) {
  const TEventGuard guard = Life_.Guard();
  if (!DropHandle(graceful)) return;
  ChangeState(TSocketState::ssClosed);
  if (!guard.Alive()) return;
  if (!Destroying_ && !CloseReported_) {
    CloseReported_ = true;
    TriggerSessionClosed(0);
    if (!guard.Alive()) return;
    // The handler may have started a new connection already.
    if (fd_ >= 0) return;
  }
  ResetConnectionFields();
}

void TSocketBase::Close() {
  // An open descriptor is closed gracefully. Without one but with a non-closed state, only the
  // state and fields are reset and no SessionClosed is reported.
  if (fd_ >= 0 && State_ != TSocketState::ssClosed) {
    CloseHandle(true);
    return;
  }
  if (fd_ < 0 && State_ != TSocketState::ssClosed) {
    ChangeState(TSocketState::ssClosed);
    ResetConnectionFields();
  }
}

void TSocketBase::Abort() {
  // Abort cancels the lookup and discards unsent data before closing.
  if (LookupHandle_) CancelDnsLookup();
  {
    std::lock_guard lock(SendLock());
    SendChain_.clear();
    BufferedByteCount_ = 0;
  }
  if (fd_ >= 0 && State_ != TSocketState::ssClosed) {
    if (State_ == TSocketState::ssConnected) {
      linger l{};
      // An all-zero linger switches lingering off before a close without shutdown.
      setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    CloseHandle(false);
    return;
  }
  Close();
}

void TSocketBase::CloseLater() {
  // The current handle travels with the message, so if a new connection has started by the time it
  // arrives, HandleMessage ignores it.
  NotificationWindow_->PostToSelf(kMsgCloseDelayed, static_cast<std::uintptr_t>(Handle_));
}

}  // namespace net
