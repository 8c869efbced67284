// Proving to the operating system that the user is present before a concealed clip is revealed,
// copied or pasted. On Linux this is polkit with the user's authentication agent.
#pragma once

#include <string_view>

#include "core/outcome.h"

namespace tarno {

enum class VerifierAvailability {
  Available,
  DeviceNotPresent,      // nothing on this system can ask the user
  NotConfiguredForUser,  // the user's session has no way to answer (no authentication agent)
  DisabledByPolicy,      // the administrator's policy refuses the check
  DeviceBusy,
  Unknown,
};

enum class VerificationResult {
  Verified,
  Canceled,
  DeviceNotPresent,
  NotConfiguredForUser,
  DisabledByPolicy,
  DeviceBusy,
  RetriesExhausted,
  Unknown,
};

class UserVerification {
 public:
  virtual ~UserVerification() = default;
  // Fails when the verifier could not be asked.
  virtual Outcome<VerifierAvailability> availability() = 0;
  // Shows the system's prompt with `message` and waits for the user. Fails when it could not be
  // shown at all.
  virtual Outcome<VerificationResult> verify(std::string_view message) = 0;
};

}  // namespace tarno
