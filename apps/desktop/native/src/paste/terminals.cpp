// Terminal window classes and the paste key each one reads.
#include "paste/terminals.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>

namespace tarno {

namespace {

// Window classes in lower case, as the terminals set them. Kept in step with the executable names
// the pages' smart paste treats as terminals (packages/core/src/paste/smartPaste.ts).
constexpr std::string_view kClipboardTerminals[] = {
    "alacritty",
    "com.mitchellh.ghostty",
    "com.raggesilver.blackbox",
    "contour",
    "cool-retro-term",
    "deepin-terminal",
    "foot",
    "footclient",
    "ghostty",
    "gnome-terminal",
    "gnome-terminal-server",
    "guake",
    "hyper",
    "io.elementary.terminal",
    "kgx",
    "kitty",
    "konsole",
    "lxterminal",
    "mate-terminal",
    "org.gnome.console",
    "org.gnome.ptyxis",
    "org.wezfurlong.wezterm",
    "ptyxis",
    "qterminal",
    "rio",
    "sakura",
    "st",
    "st-256color",
    "terminator",
    "terminology",
    "termite",
    "tilda",
    "tilix",
    "warp",
    "wezterm",
    "wezterm-gui",
    "xfce4-terminal",
};

// Their default Ctrl+Shift+V does nothing; Shift+Insert pastes PRIMARY.
constexpr std::string_view kPrimaryTerminals[] = {
    "aterm", "eterm", "rxvt", "rxvt-unicode", "urxvt", "uxterm", "xterm",
};

bool listed(const auto& list, std::string_view name) {
  return std::ranges::find(list, name) != std::end(list);
}

}  // namespace

PasteKeystroke paste_keystroke_for_class(std::string_view window_class) {
  std::string name(window_class);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (listed(kPrimaryTerminals, name)) return PasteKeystroke::ShiftInsert;
  if (listed(kClipboardTerminals, name)) return PasteKeystroke::ControlShiftV;
  return PasteKeystroke::ControlV;
}

}  // namespace tarno
