// The rules that turn settings into what the engine runs with, in one place:
// the number of download slots and the proxy.
#pragma once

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

// The proxy of the settings: none when Proxy is blank; the port, user and
// password as stored.
base::TProxyServer ProxyServerOf(const TApplicationOptions& options);

}  // namespace settings
