// One target's authentication without sockets: exchanges scripted as steps
// (the response's refusal or acceptance, the challenges it carried), checked
// after each step for the answer, both states and the authorization value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/Base64.h"
#include "net/HttpAuthTarget.h"
#include "net/HttpException.h"
#include "net/NtlmAuthorization.h"
#include "support/NtlmCheck.h"

using namespace net;

namespace {

// The eight bytes a server challenge carries in these scripts; kType2 is built from them and
// CheckNtlmType3 is given them again, so a type-3 value passes only if it was computed against
// this very challenge.
const NtlmChallengeBytes kChallenge = {1, 2, 3, 4, 5, 6, 7, 8};
// The second-step challenge value, built once by the test helper so that steps can carry it alone
// or inside a line of several challenges.
const std::string kType2 = testsupport::NtlmType2Value(kChallenge);

// What the authorization line carries after a step.
enum class Value { None, Basic, Type1, Type3 };

// One scripted exchange: the loop calls Settle with refused, then Answer with the challenges only
// when refused; answered, basic, ntlm and value are what the target must show afterwards.
struct Step {
  bool refused;                         // the response refused this target
  std::vector<std::string> challenges;  // the challenge values it carried (used when refused)
  bool answered;                        // the request goes out again
  THttpBasicState basic;
  THttpNTLMState ntlm;
  Value value;
};

using B = THttpBasicState;
using N = THttpNTLMState;

// Compares both states and the authorization line; a type-3 value is not compared as text but
// decoded by the helper, which checks it against the password, the challenge and the user, and
// reads back the workstation given to Answer.
void Check(const THttpAuthTarget& target, const Step& step, const std::string& where) {
  EXPECT_EQ(target.BasicState(), step.basic) << where;
  EXPECT_EQ(target.NtlmState(), step.ntlm) << where;
  const std::string value = target.AuthorizationValue();
  switch (step.value) {
    case Value::None:
      EXPECT_EQ(value, "") << where;
      break;
    case Value::Basic:
      EXPECT_EQ(value, BasicAuthorizationValue("alice", "SecREt01")) << where;
      break;
    case Value::Type1:
      EXPECT_EQ(value, NtlmType1Value()) << where;
      break;
    case Value::Type3: {
      const auto check = testsupport::CheckNtlmType3(value, "SecREt01", kChallenge, "alice");
      EXPECT_TRUE(check.accepted) << where << ": " << check.reason;
      // The message is read on the next line, so a missing one stops this check instead of being
      // dereferenced.
      ASSERT_TRUE(check.message) << where;
      EXPECT_EQ(check.message->workstation, "WS7") << where;
      break;
    }
  }
  // Both flags follow from the expected NTLM state: under way in ntlmMsg1 and ntlmMsg3, at its
  // first step only in ntlmMsg1; ntlmNone and ntlmDone give false for both.
  EXPECT_EQ(target.NtlmUnderWay(), step.ntlm == N::ntlmMsg1 || step.ntlm == N::ntlmMsg3) << where;
  EXPECT_EQ(target.NtlmFirstStep(), step.ntlm == N::ntlmMsg1) << where;
}

// Each case runs on a fresh target with the same credentials, and its two flags say which schemes
// Answer may choose; where names the case and step, such as "NTLM in two steps, preferred to
// Basic, step 2".
TEST(HttpAuthTargetTest, ExchangesStepByStep) {
  const struct {
    const char* what;
    bool allowNtlm;
    bool allowBasic;
    std::vector<Step> steps;
  } cases[] = {
      {"Basic answered once and accepted", true, true,
       {{true, {"Basic realm=\"x\""}, true, B::basicMsgSent, N::ntlmNone, Value::Basic},
        {false, {}, false, B::basicDone, N::ntlmNone, Value::Basic}}},
      {"Basic refused again is not answered twice", true, true,
       {{true, {"Basic realm=\"x\""}, true, B::basicMsgSent, N::ntlmNone, Value::Basic},
        {true, {"Basic realm=\"x\""}, false, B::basicMsgSent, N::ntlmNone, Value::Basic}}},
      {"accepted Basic refused later starts over", true, true,
       {{true, {"basic"}, true, B::basicMsgSent, N::ntlmNone, Value::Basic},
        {false, {}, false, B::basicDone, N::ntlmNone, Value::Basic},
        {true, {"Basic"}, true, B::basicMsgSent, N::ntlmNone, Value::Basic}}},
      {"NTLM in two steps, preferred to Basic", true, true,
       {{true, {"Basic realm=\"x\"", "NTLM"}, true, B::basicNone, N::ntlmMsg1, Value::Type1},
        {true, {kType2}, true, B::basicNone, N::ntlmMsg3, Value::Type3},
        {false, {}, false, B::basicNone, N::ntlmDone, Value::None}}},
      {"NTLM's answer refused ends the exchange", true, true,
       {{true, {"NTLM"}, true, B::basicNone, N::ntlmMsg1, Value::Type1},
        {true, {kType2}, true, B::basicNone, N::ntlmMsg3, Value::Type3},
        {true, {"NTLM"}, false, B::basicNone, N::ntlmNone, Value::None}}},
      {"an unreadable challenge gets no type-3 step", true, true,
       {{true, {"NTLM"}, true, B::basicNone, N::ntlmMsg1, Value::Type1},
        {true, {"NTLM !!not base64!!"}, false, B::basicNone, N::ntlmNone, Value::None}}},
      {"NTLM not allowed: Basic instead", false, true,
       {{true, {"NTLM", "Basic"}, true, B::basicMsgSent, N::ntlmNone, Value::Basic}}},
      {"neither allowed", false, false, {{true, {"NTLM", "Basic"}, false, B::basicNone, N::ntlmNone, Value::None}}},
      {"no known scheme offered", true, true,
       {{true, {"Digest realm=\"x\"", "Negotiate"}, false, B::basicNone, N::ntlmNone, Value::None}}},
      {"several challenges in one line: NTLM picked among them", true, true,
       {{true, {"Negotiate, Digest realm=\"a, b\", nonce=\"1\", NTLM, Basic realm=\"x\""}, true, B::basicNone,
         N::ntlmMsg1, Value::Type1},
        {true, {"Negotiate, " + kType2 + ", Basic realm=\"x\""}, true, B::basicNone, N::ntlmMsg3, Value::Type3},
        {false, {}, false, B::basicNone, N::ntlmDone, Value::None}}},
      {"several challenges in one line: Basic picked among them", true, true,
       {{true, {"Negotiate, Digest realm=\"NTLM, x\", qop=\"auth\", Basic realm=\"y\""}, true, B::basicMsgSent,
         N::ntlmNone, Value::Basic}}},
      {"a scheme's name inside another's parameters is no challenge", true, true,
       {{true, {"Digest realm=\"Basic\", domain=\"NTLM, Basic\"", "Bearer error=\"NTLM\""}, false, B::basicNone,
         N::ntlmNone, Value::None}}},
      {"schemes that begin like ours are not ours", true, true,
       {{true, {"NTLMv9, Basically"}, false, B::basicNone, N::ntlmNone, Value::None}}},
      {"an acceptance before anything was sent changes nothing", true, true,
       {{false, {}, false, B::basicNone, N::ntlmNone, Value::None}}},
  };
  for (const auto& c : cases) {
    THttpAuthTarget target("Auth");
    target.SetCredentials("alice", "SecREt01");
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const std::string where = std::string(c.what) + ", step " + std::to_string(i + 1);
      // Settle runs on every step, refused or not, before Answer; the first case shows that an
      // accepted step after a Basic answer moves basicMsgSent to basicDone.
      target.Settle(step.refused);
      bool answered = false;
      // On an accepted step Answer is not called, so answered stays false and the step expects no
      // resend.
      if (step.refused) answered = target.Answer(step.challenges, c.allowNtlm, c.allowBasic, "WS7");
      EXPECT_EQ(answered, step.answered) << where;
      Check(target, step, where);
    }
  }
}

// Each expected entry is the scheme, a bar, then the challenge's text: commas inside quotes, even
// after an escaped quote, do not split, parameters stay with the scheme before them, empty members
// and a parameter with no scheme before it are dropped, and several values give their challenges
// in order.
TEST(HttpAuthTargetTest, ChallengesAreSplitAtTheCommasBetweenThem) {
  const struct {
    std::vector<std::string> values;
    std::vector<std::string> challenges;  // scheme "|" text
  } cases[] = {
      {{"Basic realm=\"x\""}, {"Basic|Basic realm=\"x\""}},
      {{"NTLM"}, {"NTLM|NTLM"}},
      {{"Negotiate, NTLM"}, {"Negotiate|Negotiate", "NTLM|NTLM"}},
      {{"Basic realm=\"a, b\", charset=\"UTF-8\", NTLM"},
       {"Basic|Basic realm=\"a, b\", charset=\"UTF-8\"", "NTLM|NTLM"}},
      {{"Digest realm=\"r\", qop=\"auth,auth-int\", nonce=\"n\\\",x\", Basic realm=\"s\""},
       {"Digest|Digest realm=\"r\", qop=\"auth,auth-int\", nonce=\"n\\\",x\"", "Basic|Basic realm=\"s\""}},
      {{"NTLM TlRMTVNTUAACAAAA==, Basic"}, {"NTLM|NTLM TlRMTVNTUAACAAAA==", "Basic|Basic"}},
      {{"  , Basic  realm = x ,, "}, {"Basic|Basic  realm = x"}},
      {{"realm=\"orphan\", Basic"}, {"Basic|Basic"}},
      {{"NTLM", "Basic realm=\"x\", Negotiate"}, {"NTLM|NTLM", "Basic|Basic realm=\"x\"", "Negotiate|Negotiate"}},
      {{"", "\"quoted, only\""}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& ch : SplitChallenges(c.values)) got.push_back(ch.scheme + "|" + ch.text);
    // Every case has at least one value, so front() is defined.
    EXPECT_EQ(got, c.challenges) << c.values.front();
  }
}

TEST(HttpAuthTargetTest, ResetForgetsBothExchangesAndMisuseNamesTheTarget) {
  THttpAuthTarget proxy("ProxyAuth");
  proxy.SetCredentials("alice", "SecREt01");
  // A fresh target answers without a Settle first; NTLM is allowed and offered, so the target is
  // at its first NTLM step when Reset runs.
  ASSERT_TRUE(proxy.Answer({"NTLM"}, true, true, "WS7"));
  proxy.Reset();
  EXPECT_EQ(proxy.NtlmState(), N::ntlmNone);
  EXPECT_EQ(proxy.AuthorizationValue(), "");

  // Answering without settling the accepted exchange first is a misuse.
  ASSERT_TRUE(proxy.Answer({"Basic"}, true, true, "WS7"));
  // Settle(false) after a Basic answer leaves Basic done, as in the first case, and Answer from
  // that state throws.
  proxy.Settle(false);
  try {
    proxy.Answer({"Basic"}, true, true, "WS7");
    // Reached only if Answer returned instead of throwing.
    FAIL() << "no exception";
  } catch (const EHttpException& e) {
    // The message carries the name given to the constructor, "ProxyAuth", before "BasicState".
    EXPECT_STREQ(e.what(), "Unexpected ProxyAuthBasicState");
    EXPECT_EQ(e.ErrorCode(), 6);
  }
}

}  // namespace
