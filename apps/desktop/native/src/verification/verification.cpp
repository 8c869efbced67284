// The two verification commands over the platform's verifier.
#include "verification/verification.h"

#include "bridge/handler.h"
#include "bridge/registry.h"

namespace tarno {

bool authenticate_sensitive(Services& services) {
  if (services.verification == nullptr) return false;
  const auto result = services.verification->verify(kVerificationPrompt);
  return result.ok() && *result == VerificationResult::Verified;
}

std::optional<std::string> unavailability_reason(VerifierAvailability availability) {
  switch (availability) {
    case VerifierAvailability::Available:
      return std::nullopt;
    case VerifierAvailability::NotConfiguredForUser:
      return "not-set-up";
    case VerifierAvailability::DisabledByPolicy:
      return "disabled-by-policy";
    case VerifierAvailability::DeviceBusy:
      return "busy";
    case VerifierAvailability::DeviceNotPresent:
    case VerifierAvailability::Unknown:
      break;
  }
  return "no-device";
}

std::optional<std::string> sensitive_auth_unavailable(Services& services) {
  // Without a verifier nothing can ask the user.
  if (services.verification == nullptr) return "no-device";
  const auto availability = services.verification->availability();
  if (!availability) return std::nullopt;
  return unavailability_reason(*availability);
}

void register_verification_commands(bridge::CommandRegistry& registry) {
  using bridge::with;
  // The prompt waits for the user: it runs on the blocking pool and never fails.
  registry.register_handler("authenticate_sensitive",
                            with().run([](Services& s) { return authenticate_sensitive(s); }));
  registry.register_handler("sensitive_auth_unavailable",
                            with().run([](Services& s) { return sensitive_auth_unavailable(s); }));
}

}  // namespace tarno
