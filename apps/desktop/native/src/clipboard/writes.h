// Tarno's own clipboard writes: text with optional HTML, and pictures from data URLs. Each success
// records the fingerprint that capture will compute for it, so the monitor drops it.
#pragma once

#include <optional>
#include <string>

#include "core/clock.h"
#include "platform/clipboard.h"
#include "state/app_state.h"

namespace tarno {

struct ClipboardAccess {
  Clipboard& clipboard;
  AppState& state;
  const Clock& clock;
};

// The text of a clipboard error: its own message.
std::string format_clipboard_error(const std::string& error);

// Fails with "Clipboard write failed: " and the reason; records nothing then.
Status write_clip_to_clipboard(ClipboardAccess access, const std::string& text,
                               const std::optional<std::string>& html);

// "data:<anything>,<base64 picture>". Fails with "Expected a data URL with base64 image data",
// "Unable to decode image data: ...", "Unable to decode image: ..." or the clipboard's error.
Status write_image_data_url(ClipboardAccess access, std::string_view url);

// The clipboard's text, or none.
std::optional<std::string> read_clipboard_text(Clipboard& clipboard);

}  // namespace tarno
