// Proof of presence before a concealed clip is revealed, copied or pasted: the prompt and the
// reason it cannot run, as the pages ask for them.
#pragma once

#include <optional>
#include <string>

#include "bridge/services.h"
#include "platform/user_verification.h"

namespace tarno {

namespace bridge {
class CommandRegistry;
}

// The text the system's prompt shows.
inline constexpr const char* kVerificationPrompt = "Reveal sensitive Tarno clip";

// True only when the user passed; every other outcome, including no verifier, is false.
bool authenticate_sensitive(Services& services);

// "no-device", "not-set-up", "disabled-by-policy" or "busy"; none when the prompt can run or the
// verifier could not be asked.
std::optional<std::string> sensitive_auth_unavailable(Services& services);

// The reason the pages read for an availability; none for Available.
std::optional<std::string> unavailability_reason(VerifierAvailability availability);

void register_verification_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
