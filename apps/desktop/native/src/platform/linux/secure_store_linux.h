// The secure store on the freedesktop Secret Service (GNOME Keyring, KWallet, ...) via libsecret.
// There is deliberately no plaintext fallback: without a Secret Service every call fails with a
// sentence that tells the user what is missing.
#pragma once

#include <memory>

#include "platform/secure_store.h"

namespace tarno::linux_platform {

// Each entry is a secret item with the attributes service = "tarno" and username = its name,
// kept in the default collection, so `secret-tool lookup service tarno username <name>` finds it.
std::unique_ptr<SecureStore> make_secure_store();

// The sentence when no Secret Service answers on the session bus.
inline constexpr const char* kNoSecretService =
    "Couldn't access platform secure storage: no Secret Service provider (such as GNOME Keyring "
    "or KWallet) is running in this session";

}  // namespace tarno::linux_platform
