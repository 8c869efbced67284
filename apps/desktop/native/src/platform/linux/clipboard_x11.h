// The CLIPBOARD selection of an X server: changes seen through XFixes, reads on a connection of
// their own, and our own content served by a thread with a third connection, so it stays on the
// clipboard while the process runs, whoever wrote it.
#pragma once

#include <memory>
#include <string>

#include "platform/clipboard.h"

namespace tarno::linux_platform {

// The clipboard of `display_name` (null: $DISPLAY). Fails with a sentence when the display cannot
// be opened or has no XFixes.
Outcome<std::unique_ptr<Clipboard>> open_x11_clipboard(const char* display_name = nullptr);

}  // namespace tarno::linux_platform
