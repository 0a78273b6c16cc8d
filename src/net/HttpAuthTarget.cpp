// Basic and NTLM for one target.
#include "net/HttpAuthTarget.h"

#include <optional>

#include "base/TextRoutines.h"
#include "net/Base64.h"
#include "net/HttpException.h"
#include "net/NtlmAuthorization.h"

namespace net {

void THttpAuthTarget::Reset() {
  basic_ = THttpBasicState::basicNone;
  ntlm_ = THttpNTLMState::ntlmNone;
}

void THttpAuthTarget::Settle(bool refused) {
  if (refused) {
    if (basic_ == THttpBasicState::basicDone) basic_ = THttpBasicState::basicNone;
    if (ntlm_ == THttpNTLMState::ntlmDone) ntlm_ = THttpNTLMState::ntlmNone;
  } else {
    if (ntlm_ == THttpNTLMState::ntlmMsg3) ntlm_ = THttpNTLMState::ntlmDone;
    if (basic_ == THttpBasicState::basicMsgSent) basic_ = THttpBasicState::basicDone;
  }
}

bool THttpAuthTarget::Answer(const std::vector<std::string>& challenges, bool allowNtlm, bool allowBasic,
                             std::string_view workstation) {
  const std::string* ntlmLine = nullptr;
  bool basicOffered = false;
  for (const auto& challenge : challenges) {
    if (base::StartsText(challenge, "NTLM") && !ntlmLine) ntlmLine = &challenge;
    if (base::StartsText(challenge, "Basic")) basicOffered = true;
  }
  if (allowNtlm && ntlmLine) {
    switch (ntlm_) {
      case THttpNTLMState::ntlmNone:
        ntlmValue_ = NtlmType1Value();
        ntlm_ = THttpNTLMState::ntlmMsg1;
        return true;
      case THttpNTLMState::ntlmMsg1: {
        std::optional<std::string> type3 = NtlmType3Value(*ntlmLine, user_, password_, workstation);
        if (!type3) {
          ntlm_ = THttpNTLMState::ntlmNone;  // a challenge that cannot be read ends the exchange
          return false;
        }
        ntlmValue_ = *type3;
        ntlm_ = THttpNTLMState::ntlmMsg3;
        return true;
      }
      case THttpNTLMState::ntlmMsg3:
        ntlm_ = THttpNTLMState::ntlmNone;  // the answer was refused
        return false;
      default:
        throw EHttpException("Unexpected " + name_ + "NTLMState", 6);
    }
  }
  if (allowBasic && basicOffered && (ntlm_ == THttpNTLMState::ntlmNone || ntlm_ == THttpNTLMState::ntlmDone)) {
    switch (basic_) {
      case THttpBasicState::basicNone:
        basic_ = THttpBasicState::basicMsgSent;
        return true;
      case THttpBasicState::basicMsgSent:
        return false;  // answered once; refused again
      default:
        throw EHttpException("Unexpected " + name_ + "BasicState", 6);
    }
  }
  return false;
}

std::string THttpAuthTarget::AuthorizationValue() const {
  if (NtlmUnderWay()) return ntlmValue_;
  if (basic_ != THttpBasicState::basicNone) return BasicAuthorizationValue(user_, password_);
  return {};
}

}  // namespace net
