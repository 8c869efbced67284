// The hotkeys area's own part of the shared state: the shortcut bound to each role and the label
// it was bound from. Registration changes are serialised by the lock of `suspended`.
#pragma once

#include <optional>
#include <string>

#include "core/locked.h"
#include "platform/shortcut.h"

namespace tarno {

inline constexpr const char* kDefaultSummonAccelerator = "Ctrl+Alt+V";
// Not Ctrl+Shift+V: that is every terminal's own paste key, and a grab takes it from all of them.
inline constexpr const char* kDefaultPastePlainAccelerator = "Ctrl+Alt+Shift+V";
inline constexpr const char* kDefaultCreateClipAccelerator = "Ctrl+Alt+N";
inline constexpr const char* kDefaultStartStackAccelerator = "Ctrl+Alt+S";

struct HotkeysState {
  Locked<std::optional<Shortcut>> summon_hotkey;
  Locked<std::optional<Shortcut>> paste_plain_hotkey;
  Locked<std::optional<Shortcut>> create_clip_hotkey;
  Locked<std::optional<Shortcut>> start_stack_hotkey;
  Locked<std::string> summon_accelerator{kDefaultSummonAccelerator};
  Locked<std::string> paste_plain_accelerator{kDefaultPastePlainAccelerator};
  Locked<std::string> create_clip_accelerator{kDefaultCreateClipAccelerator};
  Locked<std::string> start_stack_accelerator{kDefaultStartStackAccelerator};
  Locked<bool> suspended{false};
};

}  // namespace tarno
