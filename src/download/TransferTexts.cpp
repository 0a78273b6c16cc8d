/*
 * Turns byte counts, elapsed time and speed into the short texts a transfer's progress line shows.
 * Each function works only from its arguments and keeps no state, so a caller can recompute them
 * for every body fragment.
 */
#include "download/TransferTexts.h"

#include <cmath>
#include <cstdio>

namespace download {

namespace {
// Nearest whole number, halves to even (the default floating-point rounding).
long long RoundHalfEven(double v) { return std::llrint(v); }

// snprintf into a 64-byte buffer truncates rather than overruns; each format used in this file
// prints a single double.
std::string Format(const char* fmt, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, v);
  return buf;
}
}  // namespace

double TransferSpeed(std::int64_t receivedBytes, std::int64_t elapsedMs) {
  return static_cast<double>(receivedBytes) * 1000.0 / static_cast<double>(elapsedMs);
}

std::string TimeLeftText(std::int64_t expectedLength, std::int64_t receivedBytes, double speed) {
  if (expectedLength < 0) return "--:--:--";
  long long seconds = 0;
  // A zero length or zero speed leaves the estimate at 0. Otherwise the bytes left are divided by
  // the speed: 5,000,000 left at 2,000,000 B/s is 2.5, which rounds to even and gives 2 seconds.
  if (expectedLength != 0 && speed != 0)
    seconds = RoundHalfEven(static_cast<double>(expectedLength - receivedBytes) / speed);
  // Receiving more than the expected length makes the count negative, so it is clamped to zero.
  if (seconds < 0) seconds = 0;
  char buf[64];
  // Precision .2 on an integer pads it to two digits. Hours never wrap: 90000 seconds prints
  // "25:00:00".
  std::snprintf(buf, sizeof buf, "%.2lld:%.2lld:%.2lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
  return buf;
}

std::string SpeedText(double speed) { return Format("%.2f", speed / 1024.0) + " KB/Sec"; }

std::string ProgressText(std::int64_t expectedLength, std::int64_t receivedBytes) {
  if (expectedLength <= 0) return Format("%2.2f MB", static_cast<double>(receivedBytes) / 1048576.0);
  // For example, 1,572,864 bytes of 3,145,728 is 50.0, which prints "50% of 3.00 MB".
  const long long percent = RoundHalfEven(static_cast<double>(receivedBytes) * 100.0 / static_cast<double>(expectedLength));
  return std::to_string(percent) + "% of " + Format("%2.2f MB", static_cast<double>(expectedLength) / 1048576.0);
}

std::string SecondsText(int ms) {
  // 30000 ms gives "30". 300 ms gives "0.3", because %g drops trailing zeros.
  return ms % 1000 == 0 ? std::to_string(ms / 1000) : Format("%g", ms / 1000.0);
}

std::string TransferErrorLine(const std::string& reason, const std::string& address) {
  return "Error: " + reason + " - " + address;
}

}  // namespace download
