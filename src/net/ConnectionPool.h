// TConnectionPool: connections kept open between requests, so that the next
// request to the same server skips the connect, the TLS handshake and the
// proxy's CONNECT. A transport whose request ended cleanly on a connection
// the server keeps open hands the connection over (Put); a transport about to
// connect asks for one first (Take). Connections are kept per key (what makes
// two requests able to share a connection: scheme, host, port, proxy,
// credentials, TLS settings; see THttpTransport::PoolKey), at most
// MaxPerServer under one key, and closed after IdleMs without use.
//
// While a connection waits here, anything the server sends on it (bytes it
// had no request for, or the close) ends it: a connection the server closed
// is never handed out knowingly. A server may still close one at the very
// moment it is taken; the transport then repeats the request once on a new
// connection (see HttpTransport.h).
//
// One pool serves every transport of a session on the loop's thread. It must
// outlive nothing: transports hold it shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "net/AsyncSocket.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"

namespace net {

constexpr int kPoolIdleMs = 15000;
constexpr std::size_t kPoolMaxPerServer = 8;

class TConnectionPool {
 public:
  // `clock` (not owned, may be null: the system's) measures the idle time.
  explicit TConnectionPool(platform::EventLoop& loop, const platform::Clock* clock = nullptr);
  ~TConnectionPool();
  TConnectionPool(const TConnectionPool&) = delete;
  TConnectionPool& operator=(const TConnectionPool&) = delete;

  int IdleMs = kPoolIdleMs;
  std::size_t MaxPerServer = kPoolMaxPerServer;

  // The connection put last under `key` (the likeliest to be still open),
  // or null. Its event handlers are cleared: the taker sets its own.
  std::unique_ptr<TAsyncSocket> Take(const std::string& key);
  // Keeps a connected socket under `key`; the oldest of the key is closed
  // when more than MaxPerServer would be kept. A socket that is not
  // connected is closed at once.
  void Put(const std::string& key, std::unique_ptr<TAsyncSocket> socket);
  // Closes every kept connection.
  void Clear();
  // Connections kept, in all or under `key`.
  std::size_t IdleCount() const;
  std::size_t IdleCount(const std::string& key) const;
  // Closes the connections idle for IdleMs; runs on its own timer too.
  void Expire();

 private:
  struct TIdle {
    std::string Key;
    std::unique_ptr<TAsyncSocket> Socket;
    std::uint64_t Since = 0;
    bool Dead = false;  // the server spoke or closed: closed, removed at the next sweep
  };
  void Watch(TIdle& idle);
  void Sweep();
  std::uint64_t Now() const;
  void ArmTimer();

  platform::EventLoop& loop_;
  const platform::Clock* clock_;
  platform::SystemClock systemClock_;
  std::list<TIdle> idle_;  // oldest first
  std::unique_ptr<platform::Timer> timer_;
};

}  // namespace net
