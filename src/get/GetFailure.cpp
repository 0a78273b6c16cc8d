/*
 * Maps a transport done-error and status code to one failure kind, and folds the set of kinds a
 * run collected into a single exit status. It also vets an address the user typed before anything
 * is sent for it, and words resolve and connect failures in plain terms. ClassifyRequest's kind is
 * what a caller collects for ExitStatusFor and passes to ConnectionReason.
 */
#include "get/GetFailure.h"

#include "base/TextRoutines.h"
#include "get/GetOptions.h"
#include "net/HttpTransport.h"
#include "net/HttpUrl.h"
#include "net/TlsSocket.h"
#include "platform/WinsockErrors.h"

namespace get {

FailureKind ClassifyRequest(int doneError, int status, bool answered) {
  switch (doneError) {
    case 0:
      // With no transport error, only a status of 400 or more is a failure of its own. Any other
      // ending counts as Other.
      return status >= 400 ? FailureKind::HttpStatus : FailureKind::Other;
    case net::kTlsErrFailed:
      return FailureKind::Tls;
    case net::kHttpErrInvalidAddress:
      return FailureKind::BadAddress;
    case net::kHttpErrBodyIncomplete:
      return FailureKind::Incomplete;
    case net::kHttpErrAborted:
      // Only a stall or a time-out aborts a request velmora-get runs.
      return answered ? FailureKind::Incomplete : FailureKind::Connect;
    case net::kHttpErrInvalidResponse:
    case net::kHttpErrRelocationRefused:
      return FailureKind::Other;
    default:
      break;
  }
  // Codes between the two name-lookup constants are Resolve. Any other code from 10000 to 10999 is
  // a socket error: Connect before a response header began, Incomplete after one did.
  if (doneError >= platform::kWsaHOST_NOT_FOUND && doneError <= platform::kWsaNO_DATA) return FailureKind::Resolve;
  if (doneError >= 10000 && doneError < 11000) return answered ? FailureKind::Incomplete : FailureKind::Connect;
  return FailureKind::Other;
}

int ExitStatusFor(const std::set<FailureKind>& kinds) {
  if (kinds.empty()) return kGetExitOk;
  // Two or more distinct kinds share one status, whatever they are. Duplicates cannot occur
  // because the argument is a set.
  if (kinds.size() > 1) return kGetExitSeveral;
  switch (*kinds.begin()) {
    case FailureKind::BadAddress: return kGetExitBadAddress;
    case FailureKind::Resolve: return kGetExitResolve;
    case FailureKind::Connect: return kGetExitConnect;
    case FailureKind::Tls: return kGetExitTls;
    case FailureKind::HttpStatus: return kGetExitHttp;
    case FailureKind::Write: return kGetExitWrite;
    case FailureKind::Incomplete: return kGetExitIncomplete;
    case FailureKind::Other: break;
  }
  // Other falls through to the generic failure status.
  return kGetExitFailed;
}

std::string AddressProblem(const std::string& address) {
  static const std::string kInvalid = "Invalid address";
  if (net::HasControlCharacter(address)) return kInvalid;
  // The host is taken from the address with its user info removed.
  const net::THttpUrl url = net::ParseURL(base::AddressWithoutUserInfo(address));
  const std::string& host = url.Host;
  if (host.empty() || host.find_first_of(" <>\"{}|\\^`[]") != std::string::npos) {
    // A bracketed literal ("[::1]") is an address; "[bad" is not.
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']' &&
                           host.find_first_of(" []", 1) == host.size() - 1;
    if (!bracketed) return kInvalid;
  }
  if (!url.Port.empty()) {
    // Ports longer than five characters are refused before stoi, so the conversion cannot
    // overflow. "080" passes as 80.
    if (url.Port.size() > 5 || url.Port.find_first_not_of("0123456789") != std::string::npos) return kInvalid;
    const int port = std::stoi(url.Port);
    if (port < 1 || port > 65535) return kInvalid;
  }
  // This check comes after the host and port checks, so an address with both a bad host and a bad
  // scheme reports "Invalid address".
  if (url.Proto != "http" && url.Proto != "https") return "Unsupported scheme";
  return {};
}

std::string ConnectionReason(FailureKind kind, int doneError, const std::string& host, const std::string& proxy) {
  std::string reason;
  // Through a proxy, the host lookup that failed is the proxy's, so the address's host is not
  // named.
  if (kind == FailureKind::Resolve)
    reason = proxy.empty() ? "Could not resolve host " + host : "Could not resolve its host";
  else if (doneError == net::kHttpErrAborted || doneError == platform::kWsaETIMEDOUT)
    reason = "Connection timed out";
  else
    reason = platform::WinsockErrorText(doneError);
  return proxy.empty() ? reason : "Proxy " + proxy + ": " + reason;
}

}  // namespace get
