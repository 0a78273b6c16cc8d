// The rules that turn settings into what the engine runs with, in one place:
// the number of download slots, retries, the speed limit and the proxy.
#pragma once

#include <cstdint>

#include "base/ProxyServer.h"
#include "settings/ApplicationOptions.h"

namespace settings {

inline constexpr int kMaxThreadsLimit = 250;
inline constexpr int kDefaultMaxThreads = 5;

// The slot count a MaxThreads value gives: above 250 it is 250, below 1 the
// default 5 (what a damaged file or a careless edit leaves).
int ClampMaxThreads(int maxThreads);
inline int SlotCount(const TApplicationOptions& options) { return ClampMaxThreads(options.MaxThreads); }

inline constexpr int kMaxRetries = 100;
// The retry count a Retries value gives: 0 to 100; a negative value is 0.
int ClampRetries(int retries);

inline constexpr int kMaxSpeedLimit = 1024 * 1024;  // KB/s: a gigabyte per second
// The speed limit a SpeedLimit value gives: a negative value is none (0),
// above kMaxSpeedLimit it is that.
int ClampSpeedLimit(int kilobytesPerSecond);
// All transfers together, in bytes per second; 0: no limit.
inline std::uint64_t SpeedLimitBytes(const TApplicationOptions& options) {
  return static_cast<std::uint64_t>(ClampSpeedLimit(options.SpeedLimit)) * 1024;
}
inline constexpr int kMaxConnectionsPerFile = 16;
inline constexpr int kDefaultConnectionsPerFile = 4;
// The connections per file a ConnectionsPerFile value gives: 1 to 16; below
// 1 the default 4.
int ClampConnectionsPerFile(int connections);

inline constexpr int kMaxStreamConnections = 16;
inline constexpr int kDefaultStreamConnections = 4;
// The connections of one stream a StreamConnections value gives: 1 to 16;
// below 1 the default 4.
int ClampStreamConnections(int connections);
// The height cap a StreamMaxHeight value gives: a negative value is none (0).
int ClampStreamMaxHeight(int height);

inline constexpr int kDefaultSplitThresholdMB = 16;
// The split threshold a SplitThresholdMB value gives: at least 1 MiB, at
// most what 64 bits of bytes hold.
int ClampSplitThresholdMB(int megabytes);

// The proxy of the settings: none when Proxy is blank; the port, user and
// password as stored.
base::TProxyServer ProxyServerOf(const TApplicationOptions& options);

}  // namespace settings
