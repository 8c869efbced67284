// The one list of every area's command registration. An area that builds its commands adds its
// registration call here.
#include "bridge/frame_channels.h"
#include "bridge/registry.h"
#include "capture/capture_commands.h"
#include "clipboard/clipboard_commands.h"
#include "lib/diagnostic_log.h"
#include "lib/log_commands.h"
#include "lib/windows.h"
#include "storage/storage_commands.h"

namespace tarno::bridge {

const CommandRegistry& builtin_commands() {
  static const CommandRegistry* const registry = [] {
    auto* r = new CommandRegistry();
    register_log_commands(*r);
    register_window_commands(*r);
    register_frame_channel_commands(*r);
    register_storage_commands(*r);
    register_clipboard_commands(*r);
    register_capture_commands(*r);
    // A refused registration is a programming fault; the command stays unavailable rather than
    // taking the application down.
    for (const auto& why : r->refusals()) log_diagnostic("bridge", "registration refused: " + why);
    return r;
  }();
  return *registry;
}

}  // namespace tarno::bridge
