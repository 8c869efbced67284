// Which keystroke pastes into a window: terminals take Ctrl+V as a control character, so they get
// their own paste key. The one list of terminal window classes the core knows.
#pragma once

#include <string_view>

namespace tarno {

enum class PasteKeystroke {
  ControlV,       // every other application
  ControlShiftV,  // a terminal that pastes the clipboard with Ctrl+Shift+V
  ShiftInsert,    // a terminal whose only paste key reads the PRIMARY selection
};

// The paste keystroke for a window of this class (WM_CLASS, any case); Ctrl+V when it is no
// terminal or unknown.
PasteKeystroke paste_keystroke_for_class(std::string_view window_class);

}  // namespace tarno
