// Proof of presence through the scripted verifier: what passes, what the pages are told when it
// cannot run.
#include "verification/verification.h"

#include "bridge_test_support.h"
#include "platform/fake/fake_desktop.h"

namespace tarno {
namespace {

using testing::json_of;

// Drives the two presence commands through the bridge, with a scripted verifier in place of the
// system prompt. SetUp hands the fixture's verifier to the shared services and registers the
// commands; a test then scripts the verifier's answer, calls a command by name and compares the
// JSON text the page would receive.
class VerificationTest : public testing::BridgeFixture {
 protected:
  fake::FakeVerifier verifier;
  void SetUp() override {
    services.verification = &verifier;
    register_verification_commands(registry);
  }
};

// Every result other than a pass, and a failure to show the prompt at all, gives the same false,
// so the page cannot tell a cancelled prompt from a broken one.
TEST_F(VerificationTest, OnlyAPassedPromptAnswersTrue) {
  EXPECT_EQ(json_of(reply_json("authenticate_sensitive")), "true");
  EXPECT_EQ(verifier.prompts(), std::vector<std::string>{"Reveal sensitive Tarno clip"});
  for (const auto result : {VerificationResult::Canceled, VerificationResult::RetriesExhausted,
                            VerificationResult::NotConfiguredForUser,
                            VerificationResult::DeviceBusy, VerificationResult::Unknown}) {
    verifier.answer_verification(result);
    EXPECT_EQ(json_of(reply_json("authenticate_sensitive")), "false");
  }
  verifier.answer_verification(fail("the prompt could not be shown"));
  EXPECT_EQ(json_of(reply_json("authenticate_sensitive")), "false");
}

TEST_F(VerificationTest, UnavailabilityIsAnsweredByReason) {
  const std::pair<VerifierAvailability, const char*> cases[] = {
      {VerifierAvailability::Available, "null"},
      {VerifierAvailability::DeviceNotPresent, "\"no-device\""},
      {VerifierAvailability::NotConfiguredForUser, "\"not-set-up\""},
      {VerifierAvailability::DisabledByPolicy, "\"disabled-by-policy\""},
      {VerifierAvailability::DeviceBusy, "\"busy\""},
      {VerifierAvailability::Unknown, "\"no-device\""},
  };
  for (const auto& [availability, reply] : cases) {
    verifier.answer_availability(availability);
    EXPECT_EQ(json_of(reply_json("sensitive_auth_unavailable")), reply);
  }
  // A failed availability query answers null, the same reply as Available, so the page is given no
  // reason.
  verifier.answer_availability(fail("polkit did not answer"));
  EXPECT_EQ(json_of(reply_json("sensitive_auth_unavailable")), "null");
}

TEST_F(VerificationTest, WithoutAVerifierNothingPassesAndTheReasonIsNoDevice) {
  // Cleared after SetUp has registered the commands, so the test relies on their looking the
  // verifier up at each call.
  services.verification = nullptr;
  EXPECT_EQ(json_of(reply_json("authenticate_sensitive")), "false");
  EXPECT_EQ(json_of(reply_json("sensitive_auth_unavailable")), "\"no-device\"");
}

}  // namespace
}  // namespace tarno
