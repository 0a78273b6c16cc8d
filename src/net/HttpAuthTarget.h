// THttpAuthTarget: what the HTTP client keeps to authenticate to one target,
// the server or the proxy: the credentials, the states of the Basic and NTLM
// exchanges, the NTLM value to send next, and the answer to a refusal (401
// from the server, 407 from the proxy). The transport owns one per target and
// asks it for the value of that target's authorization line; nothing here
// touches a socket. NTLM is preferred to Basic when both are offered and
// allowed; Basic is answered once per exchange.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace net {

// One challenge of a WWW-Authenticate or Proxy-Authenticate value: its scheme
// and the whole challenge as sent ("Basic realm=\"x\"", "NTLM TlRM...").
struct THttpChallenge {
  std::string scheme;  // as sent
  std::string text;    // scheme, blank, parameters or token68; trimmed
};
// The challenges of the values of one target's lines: a value may hold
// several, separated by commas ("Negotiate, NTLM, Basic realm=\"a, b\""). A
// list member that begins with a name and "=" is a parameter of the challenge
// before it; any other member begins a challenge. Commas inside quotes do
// not separate.
std::vector<THttpChallenge> SplitChallenges(const std::vector<std::string>& values);

// Basic exchange: nothing yet, credentials sent, accepted.
enum class THttpBasicState { basicNone, basicMsgSent, basicDone };
// NTLM exchange: nothing yet; type-1 message to send or sent; challenge
// received and type-3 message to send or sent; accepted.
enum class THttpNTLMState { ntlmNone, ntlmMsg1, ntlmMsg3, ntlmDone };

class THttpAuthTarget {
 public:
  // `name` ("Auth", "ProxyAuth") names the target in the errors of Answer.
  explicit THttpAuthTarget(std::string name) : name_(std::move(name)) {}

  void SetCredentials(std::string user, std::string password) {
    user_ = std::move(user);
    password_ = std::move(password);
  }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  THttpBasicState BasicState() const { return basic_; }
  THttpNTLMState NtlmState() const { return ntlm_; }

  // Both exchanges back to nothing (a new request, or a request to another
  // host: credentials for one host are not handed to another).
  void Reset();
  // After each response: a message sent is accepted unless the response is
  // this target's refusal; an accepted exchange that is refused starts over.
  void Settle(bool refused);
  // Answers this target's refusal from the challenge values it carried
  // (WWW-Authenticate or Proxy-Authenticate). True when the request is to be
  // sent again with the next step. NTLM and Basic are picked among the
  // challenges (any number per value), others ignored. A challenge that cannot be read, and a
  // refusal of a type-3 or Basic answer, end the exchange (false). Raises
  // EHttpException(..., 6) when called in a state no refusal leaves behind.
  bool Answer(const std::vector<std::string>& challenges, bool allowNtlm, bool allowBasic,
              std::string_view workstation);

  // An NTLM exchange is between its steps: the request's body waits.
  bool NtlmUnderWay() const { return ntlm_ == THttpNTLMState::ntlmMsg1 || ntlm_ == THttpNTLMState::ntlmMsg3; }
  // The NTLM exchange's first step is due.
  bool NtlmFirstStep() const { return ntlm_ == THttpNTLMState::ntlmMsg1; }
  // The value of this target's authorization line; empty: no line.
  std::string AuthorizationValue() const;

 private:
  std::string name_;
  std::string user_;
  std::string password_;
  THttpBasicState basic_ = THttpBasicState::basicNone;
  THttpNTLMState ntlm_ = THttpNTLMState::ntlmNone;
  std::string ntlmValue_;  // the NTLM value to send next
};

}  // namespace net
