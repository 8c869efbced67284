// The four global hotkeys (summon the strip, paste plain, new clip, start the paste stack): the
// accelerator grammar, registration with refusal of combinations that type a character,
// suspension while the user records a new one, and the one handler of every shortcut press.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bridge/services.h"
#include "hotkeys/hotkeys_state.h"
#include "platform/shortcut.h"

namespace tarno {

namespace bridge {
class CommandRegistry;
}

enum class HotkeyRole { Summon, PastePlain, CreateClip, StartStack };

// The labels of the bound hotkeys, "" for a role with none.
struct HotkeyBindings {
  std::string summon;
  std::string paste_plain;
  std::string create_clip;
  std::string start_stack;
};

// Whether a desktop-environment shortcut for the strip is offered and which one is installed.
struct GnomeShortcutState {
  bool offered = false;
  std::optional<std::string> installed;
};

// "Ctrl+Alt+V", "CmdOrCtrl+Shift+V", "Alt+F4", "Escape": modifiers and exactly one key joined
// by "+", names in any case. None for any other text.
std::optional<Shortcut> parse_accelerator(std::string_view text);

// Whether Control+Alt with this letter or digit types a character on an installed layout; false
// for every other combination.
bool combo_types_character(Services& services, const Shortcut& shortcut);
bool hotkey_types_character(Services& services, std::string_view accelerator);
// Registers unless the combination types a character; answers whether it is now registered.
bool try_register_shortcut(Services& services, const Shortcut& shortcut);

// Binds the role to the accelerator; answers the accelerator now bound to it (the new one, the
// previous one when refused, or "").
std::string register_hotkey(Services& services, HotkeyRole role, std::string_view accelerator);
std::string bound_hotkey_label(Services& services, HotkeyRole role);
HotkeyBindings bound_hotkeys(Services& services);
void set_global_hotkeys_suspended(Services& services, bool suspended);

// The handler of every registered shortcut, on the registrar's thread. Window work goes to
// threads of its own or to the pages.
void on_global_shortcut(Services& services, const Shortcut& shortcut, bool pressed);
// Makes on_global_shortcut the registrar's handler.
void install_global_shortcut_handler(Services& services);

// Tells the tray the summon and create-clip accelerators, which its Paste Strip and New Clip items
// show, through AppState::tray_notice.
void refresh_tray_accelerators(Services& services);

void register_hotkey_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
