#include "download/RetryRules.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <string>

#include "base/TextRoutines.h"
#include "net/HttpTransport.h"
#include "net/TlsSocket.h"
#include "platform/WinsockErrors.h"

namespace download {

TFailureKind ClassifyFailure(int doneError, int statusCode) {
  switch (doneError) {
    case 0: break;
    case net::kHttpErrAborted: return TFailureKind::Stopped;
    case net::kHttpErrBodyIncomplete: return TFailureKind::Passing;
    case net::kHttpErrInvalidResponse:
    case net::kHttpErrRelocationRefused:
    case net::kHttpErrInvalidAddress:
    case net::kTlsErrFailed: return TFailureKind::Permanent;
    // A name that does not exist (or has no address) will not have one a
    // few seconds later; a lookup that could not be answered this time may.
    case platform::kWsaHOST_NOT_FOUND:
    case platform::kWsaNO_DATA: return TFailureKind::Permanent;
    default:
      // The socket's errors: refused, reset, timed out, unreachable.
      return TFailureKind::Passing;
  }
  if (statusCode >= 500 || statusCode == 408 || statusCode == 429) return TFailureKind::Passing;
  if (statusCode >= 400) return TFailureKind::Permanent;
  // A completed request whose answer was still refused (a web page, too
  // many relocations) fails the same way again.
  return TFailureKind::Permanent;
}

namespace {

// The time of an HTTP date in its preferred form ("Sun, 06 Nov 1994
// 08:49:37 GMT"); the two obsolete forms are rare enough to be no date.
std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::string value(base::Trim(text));
  char weekday[4] = {}, month[4] = {}, zone[4] = {};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(value.c_str(), "%3s, %d %3s %d %d:%d:%d %3s", weekday, &day, month, &year, &hour, &minute,
                  &second, zone) != 8 ||
      std::string_view(zone) != "GMT")
    return std::nullopt;
  int monthIndex = -1;
  for (int i = 0; i < 12; ++i)
    if (std::string_view(month) == kMonths[i]) monthIndex = i;
  if (monthIndex < 0 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 || year < 1970) return std::nullopt;
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = monthIndex;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return ::timegm(&tm);
}

}  // namespace

std::optional<std::int64_t> ParseRetryAfter(std::string_view value, std::time_t now) {
  const std::string text = base::Trim(value);
  if (text.empty()) return std::nullopt;
  if (std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    // More digits than any sensible wait: the longest one.
    if (text.size() > 9) return std::int64_t{999999999};
    return std::stoll(std::string(text));
  }
  const std::optional<std::time_t> when = ParseHttpDate(text);
  if (!when) return std::nullopt;
  return std::max<std::int64_t>(0, static_cast<std::int64_t>(*when) - static_cast<std::int64_t>(now));
}

int RetryWaitMs(int retry, std::optional<std::int64_t> retryAfterSeconds, const TRetryWaits& waits) {
  std::int64_t backoff = waits.BaseMs;
  for (int i = 1; i < retry && backoff < waits.MaxMs; ++i) backoff *= 2;
  backoff = std::min<std::int64_t>(backoff, waits.MaxMs);
  if (retryAfterSeconds) {
    const std::int64_t asked =
        std::min<std::int64_t>(*retryAfterSeconds, waits.MaxRetryAfterMs / 1000 + 1) * waits.MsPerRetryAfterSecond;
    backoff = std::max(backoff, std::min<std::int64_t>(asked, waits.MaxRetryAfterMs));
  }
  return static_cast<int>(backoff);
}

}  // namespace download
