// The paste commands: put a clip on the clipboard as our own write, then type the paste into the
// application the user came from.
#pragma once

#include <cstdint>

namespace tarno {

namespace bridge {
class CommandRegistry;
}

// The largest cursor offset honoured; a larger one pastes without moving the caret.
inline constexpr std::uint64_t kCursorOffsetLimit = 2048;

// What the pages show as a copied-instead notice when the keystroke could not be typed.
inline constexpr const char* kPasteUnavailable =
    "Copied to the clipboard, but automatic paste is unavailable. Press Ctrl+V in the target app.";

void register_paste_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
