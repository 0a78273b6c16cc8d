// The settings record: one field per key of "settings.ini". A plain value;
// whoever holds one holds an independent copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace settings {

struct TApplicationOptions {
  std::string Proxy;
  std::string ProxyPort;
  std::string Username;
  std::string Password;
  std::string OutputDir;   // ends with "/"
  std::string ActiveList;  // extensions joined by ","
  std::string IgnoreList;
  std::uint8_t RequestCredentials = 0;
  std::uint8_t OverwriteExistingFile = 0;  // 0 rename new, 1 overwrite, 2 don't download
  std::int32_t MaxThreads = 5;
  std::uint8_t ShutdownWhenFinish = 0;
  std::uint8_t LeechPrompt = 0;
  std::uint8_t ForceShutdown = 0;
  std::uint8_t UseProxyServer = 0;
  // Kept as stored and never applied: files holding the old defaults (on,
  // 10) would hold every transfer to a crawl.
  std::uint8_t BandwidthThrottling = 1;
  std::int32_t Bandwidth = 10;  // kilobytes per second
  // All transfers together, in kilobytes (1024 bytes) per second; 0: no limit.
  std::int32_t SpeedLimit = 0;
  // "Download!" also takes the media the page's scripts loaded, as the
  // browser saw them.
  std::uint8_t WatchMediaRequests = 1;
  // The main window's right-hand column (the queues and folders), in pixels,
  // as the user last left it.
  std::int32_t RightColumnWidth = 275;
  // The maker's server is asked for a newer version once the main window
  // shows.
  std::uint8_t CheckForUpdates = 1;
  // How often a transfer that failed for a passing reason (a refused or
  // reset connection, a stall, a cut body, 5xx, 408, 429) is tried again.
  std::int32_t Retries = 5;
  // How many connections one large file is fetched over (1: never split),
  // and the least whole length, in mebibytes, of a file that is split.
  std::int32_t ConnectionsPerFile = 4;
  std::int32_t SplitThresholdMB = 16;
  // Streams (HLS): the tallest picture fetched (0: the best there is), and
  // how many connections fetch one stream's segments.
  std::int32_t StreamMaxHeight = 0;
  std::int32_t StreamConnections = 4;

  bool operator==(const TApplicationOptions&) const = default;
};

}  // namespace settings
