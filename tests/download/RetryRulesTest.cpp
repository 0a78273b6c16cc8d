// Which failures are retried, how a Retry-After value reads, and how the
// waits grow.
#include "download/RetryRules.h"

#include <gtest/gtest.h>

#include "net/HttpTransport.h"
#include "net/TlsSocket.h"

namespace download {
namespace {

TEST(RetryRulesTest, PassingFailuresAreTheOnesThatMayGoAway) {
  const struct {
    int error;
    int status;
    TFailureKind kind;
  } cases[] = {
      {0, 500, TFailureKind::Passing},   {0, 503, TFailureKind::Passing},
      {0, 408, TFailureKind::Passing},   {0, 429, TFailureKind::Passing},
      {0, 404, TFailureKind::Permanent}, {0, 403, TFailureKind::Permanent},
      {0, 401, TFailureKind::Permanent}, {0, 416, TFailureKind::Permanent},
      {0, 200, TFailureKind::Permanent},  // a web page refused
      {net::kHttpErrBodyIncomplete, 200, TFailureKind::Passing},
      {10061, 0, TFailureKind::Passing},  // connection refused
      {10054, 0, TFailureKind::Passing},  // connection reset
      {11002, 0, TFailureKind::Passing},    // the name's lookup could not be answered this time
      {11001, 0, TFailureKind::Permanent},  // no such name
      {11004, 0, TFailureKind::Permanent},  // a name without an address
      {net::kTlsErrFailed, 404, TFailureKind::Permanent},
      {net::kHttpErrInvalidAddress, 400, TFailureKind::Permanent},
      {net::kHttpErrRelocationRefused, 302, TFailureKind::Permanent},
      {net::kHttpErrInvalidResponse, 0, TFailureKind::Permanent},
      {net::kHttpErrAborted, 404, TFailureKind::Stopped},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClassifyFailure(c.error, c.status), c.kind) << c.error << " " << c.status;
}

TEST(RetryRulesTest, RetryAfterIsSecondsOrADate) {
  const std::time_t now = 1796000000;  // 2026-11-30 00:53:20 UTC
  EXPECT_EQ(ParseRetryAfter("120", now), 120);
  EXPECT_EQ(ParseRetryAfter(" 0 ", now), 0);
  EXPECT_EQ(ParseRetryAfter("99999999999999999999", now), 999999999);
  EXPECT_EQ(ParseRetryAfter("Mon, 30 Nov 2026 00:55:20 GMT", now), 120);
  EXPECT_EQ(ParseRetryAfter("Mon, 30 Nov 2026 00:00:00 GMT", now), 0);  // passed
  for (const char* bad : {"", "-5", "1.5", "soon", "Mon, 30 Nov 2026 09:35:20 CET", "Mon, 31 Foo 2026 09:35:20 GMT"})
    EXPECT_FALSE(ParseRetryAfter(bad, now).has_value()) << bad;
}

TEST(RetryRulesTest, WaitsDoubleUpToTheirLimitAndHonourTheServer) {
  TRetryWaits waits;
  waits.BaseMs = 1000;
  waits.MaxMs = 60000;
  EXPECT_EQ(RetryWaitMs(1, std::nullopt, waits), 1000);
  EXPECT_EQ(RetryWaitMs(2, std::nullopt, waits), 2000);
  EXPECT_EQ(RetryWaitMs(5, std::nullopt, waits), 16000);
  EXPECT_EQ(RetryWaitMs(30, std::nullopt, waits), 60000);
  EXPECT_EQ(RetryWaitMs(1, 30, waits), 30000);    // the server asks for longer
  EXPECT_EQ(RetryWaitMs(5, 1, waits), 16000);     // a shorter wish waits the backoff
  EXPECT_EQ(RetryWaitMs(1, 999999999, waits), 600000);  // at most 10 minutes
}

}  // namespace
}  // namespace download
