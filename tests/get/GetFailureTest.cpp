// velmora-get's failure rules: which addresses are refused before anything
// is sent, which kind a transport's outcome is, and the exit status of a set
// of kinds.
#include "get/GetFailure.h"

#include <gtest/gtest.h>

#include "get/GetOptions.h"
#include "net/HttpTransport.h"
#include "net/TlsSocket.h"
#include "platform/WinsockErrors.h"

namespace {

using get::FailureKind;

TEST(GetFailureTest, AddressesThatCannotBeOneAreNamed) {
  const struct {
    const char* address;
    const char* problem;
  } cases[] = {
      {"http://example.com/a.mp4", ""},
      {"HTTPS://Example.com:443/a.mp4", ""},
      {"example.com/a.mp4", ""},  // no scheme: http
      {"http://u:p w@example.com/a.mp4", ""},  // credentials are not the host
      {"http://127.0.0.1:1/", ""},
      {"http://127.0.0.1:65535/", ""},
      {"http://[::1]:8080/", ""},
      {"http://127.0.0.1:65536/", "Invalid address"},
      {"http://127.0.0.1:0/", "Invalid address"},
      {"http://127.0.0.1:99999/", "Invalid address"},
      {"http://127.0.0.1:8o/", "Invalid address"},
      {"http://[bad/", "Invalid address"},
      {"http://a b/", "Invalid address"},
      {"http://a\tb/", "Invalid address"},
      {"http://a/b\r\nHost: c", "Invalid address"},
      {"http:///x", "Invalid address"},
      {"file:///", "Invalid address"},
      {"htp://example.com/a", "Unsupported scheme"},
      {"ftp://example.com/a.mp4", "Unsupported scheme"},
  };
  for (const auto& c : cases) EXPECT_EQ(get::AddressProblem(c.address), c.problem) << c.address;
}

TEST(GetFailureTest, ATransportsOutcomeHasOneKind) {
  const struct {
    int doneError;
    int status;
    bool answered;
    FailureKind kind;
  } cases[] = {
      {0, 404, true, FailureKind::HttpStatus},
      {0, 503, true, FailureKind::HttpStatus},
      {0, 200, true, FailureKind::Other},
      {0, 302, true, FailureKind::Other},
      {platform::kWsaECONNREFUSED, 0, false, FailureKind::Connect},
      {platform::kWsaEHOSTUNREACH, 0, false, FailureKind::Connect},
      {platform::kWsaETIMEDOUT, 0, false, FailureKind::Connect},
      {platform::kWsaECONNRESET, 200, true, FailureKind::Incomplete},
      {platform::kWsaHOST_NOT_FOUND, 0, false, FailureKind::Resolve},
      {platform::kWsaTRY_AGAIN, 0, false, FailureKind::Resolve},
      {net::kTlsErrFailed, 0, false, FailureKind::Tls},
      {net::kHttpErrInvalidAddress, 0, false, FailureKind::BadAddress},
      {net::kHttpErrBodyIncomplete, 200, true, FailureKind::Incomplete},
      {net::kHttpErrAborted, 0, false, FailureKind::Connect},
      {net::kHttpErrAborted, 200, true, FailureKind::Incomplete},
      {net::kHttpErrInvalidResponse, 0, true, FailureKind::Other},
  };
  for (const auto& c : cases)
    EXPECT_EQ(get::ClassifyRequest(c.doneError, c.status, c.answered), c.kind)
        << c.doneError << " " << c.status << " " << c.answered;
}

TEST(GetFailureTest, OneKindGivesItsStatusAndSeveralTheirOwn) {
  EXPECT_EQ(get::ExitStatusFor({}), get::kGetExitOk);
  EXPECT_EQ(get::ExitStatusFor({FailureKind::Tls}), get::kGetExitTls);
  EXPECT_EQ(get::ExitStatusFor({FailureKind::Other}), get::kGetExitFailed);
  EXPECT_EQ(get::ExitStatusFor({FailureKind::Write, FailureKind::HttpStatus}), get::kGetExitSeveral);
  EXPECT_EQ(get::ExitStatusFor({FailureKind::Other, FailureKind::Incomplete}), get::kGetExitSeveral);
}

}  // namespace
