// User verification through polkit: the action "com.tarno.desktop.reveal-sensitive" (installed by
// the project's scripts, "auth_self": the user proves presence with their own password or
// whatever their authentication agent offers). Without polkit, or without an authentication agent
// in the session, verification is unavailable and says why.
#pragma once

#include <memory>

#include "platform/user_verification.h"

namespace tarno::linux_platform {

inline constexpr const char* kRevealAction = "com.tarno.desktop.reveal-sensitive";

std::unique_ptr<UserVerification> make_polkit_verification();

}  // namespace tarno::linux_platform
