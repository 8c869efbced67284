// The bridge commands of the clipboard area: copy_text, read_clipboard, take_capture_bytes and the
// two image hash commands.
#pragma once

#include "bridge/registry.h"

namespace tarno {

inline constexpr const char* kNoClipboard = "no clipboard is available";

void register_clipboard_commands(bridge::CommandRegistry& registry);

// The pixel hash of an image file's bytes (no orientation applied), or none.
std::optional<std::string> image_pixel_hash_of(std::span<const std::uint8_t> body);
// The comparison fingerprint of an image file's bytes (orientation applied), or none.
std::optional<std::string> image_fingerprint_of(std::span<const std::uint8_t> body);

}  // namespace tarno
