/*
 * Shortens the queue's progress, speed and time-left texts for narrow cells, and composes the tray
 * hint and the message texts. Each short form parses the long text by a fixed shape: a leading
 * percent, a number followed by " MB" or " KB/Sec", or an hours:minutes:seconds time. When the
 * shape does not match, the text comes back unchanged. RateText is shared by the speed cell, the
 * tray hint and the stream descriptions, and scales a rate through KB/s, MB/s and GB/s.
 */
#include "shell/TransferSummary.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace shell {

namespace {

constexpr std::string_view kSpeedUnit = " KB/Sec";

// snprintf writes into a 64-byte buffer and cuts the text rather than running past it; the unit is
// appended afterwards.
std::string Format(const char* format, double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return std::string(text) + unit;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The bytes per second of a speed text, or nothing when it is none.
std::optional<double> ParseSpeed(std::string_view speed) {
  // The text must end in " KB/Sec" with something before it, and that rest must parse entirely as
  // a number; "!(x >= 0)" refuses negatives and NaN. Example: "192.80 KB/Sec" gives 192.80 * 1024
  // = 197427.2 bytes per second.
  if (speed.size() <= kSpeedUnit.size() || speed.substr(speed.size() - kSpeedUnit.size()) != kSpeedUnit) return {};
  const std::string number(speed.substr(0, speed.size() - kSpeedUnit.size()));
  char* end = nullptr;
  const double kilobytes = std::strtod(number.c_str(), &end);
  if (end == number.c_str() || *end != '\0' || !(kilobytes >= 0)) return {};
  return kilobytes * 1024.0;
}

}  // namespace

std::string ShortProgressText(std::string_view progress) {
  std::size_t digits = 0;
  while (digits < progress.size() && IsDigit(progress[digits])) ++digits;
  // Digits must be followed directly by '%'. A text of digits alone, or digits followed by
  // anything else, falls through to the " MB" test.
  if (digits > 0 && digits < progress.size() && progress[digits] == '%') return std::string(progress.substr(0, digits + 1));
  // The size received of a file of unknown length: "12.34 MB".
  constexpr std::string_view kUnit = " MB";
  if (progress.size() <= kUnit.size() || progress.substr(progress.size() - kUnit.size()) != kUnit)
    return std::string(progress);
  const std::string number(progress.substr(0, progress.size() - kUnit.size()));
  char* end = nullptr;
  const double megabytes = std::strtod(number.c_str(), &end);
  if (end == number.c_str() || *end != '\0' || !(megabytes >= 0)) return std::string(progress);
  // Example: "12.34 MB" gives "12 MB", and "1536 MB" gives 1536 / 1024 = 1.5, shown as "1.5 GB".
  // From 999.5 on, "%.0f" would print four digits.
  return megabytes < 999.5 ? Format("%.0f", megabytes, " MB") : Format("%.1f", megabytes / 1024.0, " GB");
}

double SpeedOfText(std::string_view speed) { return ParseSpeed(speed).value_or(0.0); }

std::string RateText(double bytesPerSecond) {
  double value = bytesPerSecond / 1024.0;
  // Each unit is tried in turn, and values too large for it are divided by 1024 for the next.
  // Example: 197427.2 bytes per second is 192.8 KB, at least 9.95, so "193 KB/s". 1572864 is 1536
  // KB, past 999.5, so it becomes 1.5 and gives "1.5 MB/s".
  for (const char* unit : {" KB/s", " MB/s"}) {
    // Three digits at most: past 999.5 the next unit reads better.
    if (value < 9.95) return Format("%.1f", value, unit);
    if (value < 999.5) return Format("%.0f", value, unit);
    value /= 1024.0;
  }
  // After the MB/s step the value is in gigabytes and is shown however many digits it has.
  return Format(value < 9.95 ? "%.1f" : "%.0f", value, " GB/s");
}

std::string ShortSpeedText(std::string_view speed) {
  const std::optional<double> rate = ParseSpeed(speed);
  return rate ? RateText(*rate) : std::string(speed);
}

std::string ShortTimeLeftText(std::string_view timeLeft) {
  if (timeLeft == "--:--:--") return "--:--";
  // "HH:MM:SS" (hours may have more digits).
  const std::size_t first = timeLeft.find(':');
  // The shape is checked by position. The first colon needs at least one hour digit before it, and
  // exactly two minute digits and two second digits follow. Example: "00:01:05" has first = 2 and
  // a size of 8, which is 2 + 6.
  if (first == std::string_view::npos || first == 0 || timeLeft.size() != first + 6 || timeLeft[first + 3] != ':')
    return std::string(timeLeft);
  for (std::size_t i = 0; i < timeLeft.size(); ++i) {
    if (i != first && i != first + 3 && !IsDigit(timeLeft[i])) return std::string(timeLeft);
  }
  // Leading zeros of the hours are removed but one digit is kept: "00" becomes "0", which selects
  // the minutes-only form below.
  std::string_view hours = timeLeft.substr(0, first);
  while (hours.size() > 1 && hours.front() == '0') hours.remove_prefix(1);
  std::string_view minutes = timeLeft.substr(first + 1, 2);
  const std::string_view seconds = timeLeft.substr(first + 4, 2);
  if (hours == "0") {
    // Without hours, one leading zero of the minutes goes as well. "00:01:05" gives "1:05" and
    // "00:00:30" gives "0:30".
    if (minutes.front() == '0') minutes.remove_prefix(1);
    return std::string(minutes) + ":" + std::string(seconds);
  }
  return std::string(hours) + ":" + std::string(minutes) + ":" + std::string(seconds);
}

std::string TrayToolTip(const TTransferCounts& counts) {
  // When neither count is above zero, the bare name is shown without a rate.
  if (counts.Downloading <= 0 && counts.Queued <= 0) return "Velmora";
  return "Velmora - " + std::to_string(counts.Downloading) + " downloading, " + std::to_string(counts.Queued) +
         " queued, " + RateText(counts.BytesPerSecond);
}

std::string QueueDoneMessage(int finished, int failed) {
  return std::to_string(finished) + (finished == 1 ? " file" : " files") + " finished, " + std::to_string(failed) +
         " failed.";
}

std::string QuitWhileRunningQuestion(int running) {
  return running == 1 ? "1 download is running. Quit anyway?"
                      : std::to_string(running) + " downloads are running. Quit anyway?";
}

}  // namespace shell
