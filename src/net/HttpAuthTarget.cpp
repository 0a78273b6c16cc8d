// Basic and NTLM for one target.
#include "net/HttpAuthTarget.h"

#include <optional>

#include "base/TextRoutines.h"
#include "net/Base64.h"
#include "net/HttpException.h"
#include "net/NtlmAuthorization.h"

namespace net {

namespace {

// The characters an HTTP token may contain; scheme and parameter names are read as runs of them.
bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// The members of a comma-separated list, trimmed, empty ones dropped; commas
// in quoted strings (with their backslash escapes) do not separate.
std::vector<std::string> ListMembers(std::string_view value) {
  std::vector<std::string> members;
  std::string current;
  bool quoted = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // Inside quotes a backslash and the character after it are copied together, so an escaped
    // quote does not end the quoted part.
    if (quoted && c == '\\' && i + 1 < value.size()) {
      current += c;
      current += value[++i];
      continue;
    }
    // The quote itself is kept in the member; only the toggle tracks quoting.
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      members.push_back(base::Trim(current));
      current.clear();
      continue;
    }
    current += c;
  }
  members.push_back(base::Trim(current));
  // Members left empty by ",," or a trailing comma are dropped here.
  std::erase_if(members, [](const std::string& m) { return m.empty(); });
  return members;
}

}  // namespace

// Example: `NTLM, Basic realm="x", charset="UTF-8"` gives the members "NTLM", `Basic realm="x"`
// and `charset="UTF-8"`; the first two begin a challenge each, since no "=" follows their name,
// and the third is appended to Basic's text as a parameter.
std::vector<THttpChallenge> SplitChallenges(const std::vector<std::string>& values) {
  std::vector<THttpChallenge> challenges;
  for (const auto& value : values) {
    for (const auto& member : ListMembers(value)) {
      std::size_t n = 0;
      while (n < member.size() && IsTokenChar(member[n])) ++n;
      std::size_t after = n;
      while (after < member.size() && (member[after] == ' ' || member[after] == '\t')) ++after;
      const bool parameter = n > 0 && after < member.size() && member[after] == '=';
      if (parameter && !challenges.empty()) {
        challenges.back().text += ", " + member;
      } else if (!parameter && n > 0) {
        challenges.push_back({member.substr(0, n), member});
      }
      // A parameter before any scheme, or a member that begins with no
      // name, belongs to no challenge.
    }
  }
  return challenges;
}

void THttpAuthTarget::Reset() {
  basic_ = THttpBasicState::basicNone;
  ntlm_ = THttpNTLMState::ntlmNone;
}

// After a response: a refusal sends a completed scheme back to None so the next challenge starts
// over; acceptance promotes the message in flight to Done.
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
  std::optional<std::string> ntlmLine;
  bool basicOffered = false;
  // Only the first NTLM challenge is kept, since its text carries the server's data; for Basic
  // only whether it was offered matters.
  for (const auto& challenge : SplitChallenges(challenges)) {
    if (base::SameText(challenge.scheme, "NTLM") && !ntlmLine) ntlmLine = challenge.text;
    if (base::SameText(challenge.scheme, "Basic")) basicOffered = true;
  }
  // NTLM is tried before Basic when both are offered and allowed.
  if (allowNtlm && ntlmLine) {
    switch (ntlm_) {
      case THttpNTLMState::ntlmNone:
        // First round: a type 1 message goes out, and the server's challenge arrives in the next
        // refusal.
        ntlmValue_ = NtlmType1Value();
        ntlm_ = THttpNTLMState::ntlmMsg1;
        return true;
      case THttpNTLMState::ntlmMsg1: {
        // Second round: the server's challenge line is answered with a type 3 message built from
        // the user and password.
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
  // Basic is answered only while no NTLM exchange is half done.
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

// The NTLM value wins while that exchange is under way; the Basic value is built from the user and
// password on each call.
std::string THttpAuthTarget::AuthorizationValue() const {
  if (NtlmUnderWay()) return ntlmValue_;
  if (basic_ != THttpBasicState::basicNone) return BasicAuthorizationValue(user_, password_);
  return {};
}

}  // namespace net
