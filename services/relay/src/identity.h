// What the relay checks of a device: that its id begins its public key, and that it signed our
// challenge under that key.
#pragma once

#include <string>
#include <string_view>

namespace tarno::relay {

// The label a device signs ahead of the challenge's nonce. A bare nonce would make the device sign
// a text of the relay's choosing; with the label, no signature made here serves anywhere else.
// The pages hold the same bytes.
inline constexpr std::string_view kRelayAuthLabel = "tarno-relay-auth-v1:";

inline constexpr std::size_t kDeviceIdLength = 12;

// True when the key is the base64 of 32 bytes and the id is its first 12 characters.
bool device_id_matches(std::string_view device_id, std::string_view public_key);

// A fresh challenge: the base64 text of 32 random bytes; empty when the random source fails.
std::string make_nonce();

// Ed25519 over the label and the nonce; false for any malformed key or signature.
bool verify_auth(std::string_view public_key, std::string_view nonce, std::string_view signature);

}  // namespace tarno::relay
