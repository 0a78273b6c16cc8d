/*
 * Bounds each stored setting to what the engine runs with, and builds the proxy from the settings.
 * Counts that must be positive fall back to their default when below 1; the others are clipped to
 * their range.
 */
#include "settings/OptionRules.h"

#include "base/TextRoutines.h"

namespace settings {

int ClampRetries(int retries) { return retries < 0 ? 0 : (retries > kMaxRetries ? kMaxRetries : retries); }

int ClampSpeedLimit(int kilobytesPerSecond) {
  return kilobytesPerSecond < 0 ? 0 : (kilobytesPerSecond > kMaxSpeedLimit ? kMaxSpeedLimit : kilobytesPerSecond);
}

int ClampConnectionsPerFile(int connections) {
  // Below 1 gives the default, not 1: 0 gives 4, and 20 gives 16.
  if (connections < 1) return kDefaultConnectionsPerFile;
  return connections > kMaxConnectionsPerFile ? kMaxConnectionsPerFile : connections;
}

int ClampStreamConnections(int connections) {
  if (connections < 1) return kDefaultStreamConnections;
  return connections > kMaxStreamConnections ? kMaxStreamConnections : connections;
}

int ClampStreamMaxHeight(int height) { return height < 0 ? 0 : height; }

int ClampSplitThresholdMB(int megabytes) { return megabytes < 1 ? 1 : megabytes; }

int ClampMaxThreads(int maxThreads) {
  if (maxThreads > kMaxThreadsLimit) return kMaxThreadsLimit;
  if (maxThreads < 1) return kDefaultMaxThreads;
  return maxThreads;
}

base::TProxyServer ProxyServerOf(const TApplicationOptions& options) {
  base::TProxyServer proxy;
  proxy.Address = options.Proxy;
  proxy.Port = options.ProxyPort;
  proxy.User = options.Username;
  proxy.Password = options.Password;
  // A Proxy of only blanks gives None. Otherwise the fields are copied untrimmed and the kind is
  // Http.
  proxy.Kind = base::Trim(options.Proxy).empty() ? base::TProxyKind::None : base::TProxyKind::Http;
  return proxy;
}

}  // namespace settings
