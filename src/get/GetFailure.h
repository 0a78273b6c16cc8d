// What kind of failure ended a page fetch or a transfer, as velmora-get's exit
// status and its own error lines tell it. The engine reports a failure as a
// transport done-error and a status code; these rules turn that pair into
// one kind, word the kinds a user meets most in plain terms, and check an
// address the user gave before anything is sent for it. The desktop
// program's log keeps the engine's own texts.
#pragma once

#include <set>
#include <string>

namespace get {

enum class FailureKind {
  Other,       // none below: a web page where a clip was expected, too many relocations, ...
  BadAddress,  // an unsupported scheme or an address that cannot be one
  Resolve,     // a host name (or the proxy's) not found
  Connect,     // refused, unreachable, timed out before an answer
  Tls,         // a refused certificate or a failed handshake
  HttpStatus,  // an answer with an error status
  Write,       // a file that could not be made or written
  Incomplete,  // a body cut short, or stalled once it had begun
};

// The kind of a request that ended with the transport's `doneError` (0 when
// the request itself completed) and the final `status` (0 when none came).
// `answered`: a response header had begun, so a stall is a cut body rather
// than a connection that never answered.
FailureKind ClassifyRequest(int doneError, int status, bool answered);

// The exit status of a run with failures of the kinds in `kinds` (0 when it
// is empty).
int ExitStatusFor(const std::set<FailureKind>& kinds);

// Why an address the user gave cannot be fetched, or "" when it can:
// "Invalid address" (no host, a blank or control character in it, an
// unbalanced "[", a port that is not 1 to 65535) or "Unsupported scheme"
// (anything but http and https; an address without one is http).
std::string AddressProblem(const std::string& address);

// velmora-get's reason for a failure of kind Resolve or Connect with the
// transport's `doneError` ("Connection refused", "Could not resolve host
// media.example"); through a proxy it names the proxy, which is what the
// connection went to ("Proxy 10.0.0.1:3128: Connection refused"). `host` is
// the address's host; `proxy` is "HOST:PORT" or "".
std::string ConnectionReason(FailureKind kind, int doneError, const std::string& host, const std::string& proxy);

}  // namespace get
