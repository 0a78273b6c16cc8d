// When a failed transfer is tried again, and how long it waits first. A
// failure that may pass (the server or the line was busy or broken) is
// retried; one that would fail the same way again is not. Pure rules, no
// clock of their own.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace download {

// Why an attempt ended without a file, as far as a retry cares.
enum class TFailureKind {
  Passing,    // refused or reset connection, a stall, a cut body, 5xx, 408, 429
  Permanent,  // any other 4xx, a TLS refusal, a bad or refused address, a web page
  Local,      // our own file could not be made or written: retrying cannot help
  Stopped,    // the user or the program ended it
};

// The kind of a transfer's failure from the transport's done-error (0 when
// the request itself completed) and the final status code (0 when none
// arrived).
TFailureKind ClassifyFailure(int doneError, int statusCode);

// The seconds a Retry-After value asks for: a number of seconds or an HTTP
// date (against `now`); nullopt for a value that is neither. A date in the
// past is 0.
std::optional<std::int64_t> ParseRetryAfter(std::string_view value, std::time_t now);

struct TRetryWaits {
  int BaseMs = 1000;           // the first wait; each further one doubles it
  int MaxMs = 60000;           // the longest backoff wait
  int MsPerRetryAfterSecond = 1000;  // tests shrink a server's Retry-After
  int MaxRetryAfterMs = 600000;      // a server's wish is honoured up to 10 minutes
};

// The wait before retry number `retry` (1 for the first): the doubled
// backoff, or the server's Retry-After seconds when it gave them (and they
// are longer).
int RetryWaitMs(int retry, std::optional<std::int64_t> retryAfterSeconds, const TRetryWaits& waits);

}  // namespace download
