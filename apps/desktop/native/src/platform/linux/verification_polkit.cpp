// polkit's authority on the system bus, asked for our own process.
#include "platform/linux/verification_polkit.h"

#include <polkit/polkit.h>
#include <unistd.h>

#include <atomic>
#include <optional>

namespace tarno::linux_platform {

namespace {

struct Answer {
  bool authorized = false;
  bool challenge = false;  // the user could prove presence through an agent
  bool dismissed = false;  // the user closed the agent's dialog
};

class PolkitVerification final : public UserVerification {
 public:
  Outcome<VerifierAvailability> availability() override {
    auto answer = check(false);
    // No polkit to ask: nothing on this system can verify the user.
    if (!answer) return VerifierAvailability::DeviceNotPresent;
    if (answer->authorized) return VerifierAvailability::Available;
    if (!answer->challenge) return VerifierAvailability::DisabledByPolicy;
    // polkit does not say whether a session has an agent until it is asked to use one; the last
    // prompt that found none is the answer.
    return no_agent_.load() ? VerifierAvailability::NotConfiguredForUser
                            : VerifierAvailability::Available;
  }

  Outcome<VerificationResult> verify(std::string_view) override {
    // The prompt's text is the action's message in the installed policy.
    auto answer = check(true);
    if (!answer) return VerificationResult::DeviceNotPresent;
    if (answer->authorized) {
      no_agent_.store(false);
      return VerificationResult::Verified;
    }
    // Still a challenge after an interactive check: no agent took it.
    if (answer->challenge) {
      no_agent_.store(true);
      return VerificationResult::NotConfiguredForUser;
    }
    no_agent_.store(false);
    return answer->dismissed ? VerificationResult::Canceled : VerificationResult::DisabledByPolicy;
  }

 private:
  // None when polkit cannot be reached or refuses the question.
  std::optional<Answer> check(bool interactive) {
    GError* error = nullptr;
    PolkitAuthority* authority = polkit_authority_get_sync(nullptr, &error);
    if (authority == nullptr) {
      if (error) g_error_free(error);
      return std::nullopt;
    }
    PolkitSubject* subject = polkit_unix_process_new_for_owner(getpid(), 0, getuid());
    PolkitAuthorizationResult* result = polkit_authority_check_authorization_sync(
        authority, subject, kRevealAction, nullptr,
        interactive ? POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION
                    : POLKIT_CHECK_AUTHORIZATION_FLAGS_NONE,
        nullptr, &error);
    g_object_unref(subject);
    g_object_unref(authority);
    if (result == nullptr) {
      if (error) g_error_free(error);
      return std::nullopt;
    }
    Answer answer;
    answer.authorized = polkit_authorization_result_get_is_authorized(result);
    answer.challenge = polkit_authorization_result_get_is_challenge(result);
    answer.dismissed = polkit_authorization_result_get_dismissed(result);
    g_object_unref(result);
    return answer;
  }

  std::atomic<bool> no_agent_{false};
};

}  // namespace

std::unique_ptr<UserVerification> make_polkit_verification() {
  return std::make_unique<PolkitVerification>();
}

}  // namespace tarno::linux_platform
