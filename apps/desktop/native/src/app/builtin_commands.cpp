// The one list of every area's command registration. An area that builds its commands adds its
// registration call here.
#include "app/builtin_commands.h"

#include "ai_runtime/ai_runtime_commands.h"
#include "ai_status/ai_status.h"
#include "app/context.h"
#include "app/log_commands.h"
#include "backup/backup_commands.h"
#include "bridge/frame_channels.h"
#include "capabilities/capability_commands.h"
#include "capture/capture_commands.h"
#include "clipboard/clipboard_commands.h"
#include "core/diagnostic_log.h"
#include "download/download_commands.h"
#include "hotkeys/hotkeys.h"
#include "hud/hud.h"
#include "library/library_commands.h"
#include "link_preview/link_preview_commands.h"
#include "llm/llm_commands.h"
#include "mcp_agents/agent_files.h"
#include "mcp_host/mcp_host.h"
#include "os_integration/os_integration_commands.h"
#include "paste/paste_commands.h"
#include "paste_stack/paste_stack.h"
#include "paste_target/paste_target.h"
#include "preview/preview_commands.h"
#include "storage/storage_commands.h"
#include "strip/strip.h"
#include "sync/lan_commands.h"
#include "text_recognition/ocr_commands.h"
#include "transfer/transfer_commands.h"
#include "tray/tray.h"
#include "verification/verification.h"
#include "windows/windows.h"

namespace tarno {

using bridge::CommandRegistry;

// Returns the same registry on every call, as const, so callers can look commands up but cannot
// add to it.
const CommandRegistry& builtin_commands() {
  // Initialising a function static runs the lambda once, even when several threads make the first
  // call together; the others wait until the whole list is registered.
  static const CommandRegistry* const registry = [] {
    // Allocated and deliberately never deleted, so references to the registry stay valid while
    // other statics are destroyed at exit.
    auto* r = new CommandRegistry();
    // Registration needs only the registry itself. Handlers receive their Services when they run,
    // so this list can be built before any services exist.
    register_log_commands(*r);
    register_window_commands(*r);
    bridge::register_frame_channel_commands(*r);
    register_storage_commands(*r);
    register_library_commands(*r);
    register_download_commands(*r);
    register_llm_commands(*r);
    register_link_preview_commands(*r);
    register_text_recognition_commands(*r);
    register_ai_status_commands(*r);
    register_ai_runtime_commands(*r);
    register_clipboard_commands(*r);
    register_capture_commands(*r);
    register_paste_target_commands(*r);
    register_paste_commands(*r);
    register_verification_commands(*r);
    register_os_integration_commands(*r);
    register_strip_commands(*r);
    register_hotkey_commands(*r);
    register_hud_commands(*r);
    register_paste_stack_commands(*r);
    register_tray_commands(*r);
    register_capability_commands(*r);
    register_preview_commands(*r);
    register_mcp_host_commands(*r);
    register_mcp_agent_commands(*r);
    register_lan_commands(*r);
    register_transfer_commands(*r);
    // The version comes from a default-constructed AppContext, so the configuration's windows,
    // policies and relay address are not built just to read it.
    register_backup_commands(*r, AppContext{}.version);
    // A refused registration is a programming fault; the command stays unavailable rather than
    // taking the application down.
    for (const auto& why : r->refusals()) log_diagnostic("bridge", "registration refused: " + why);
    // Reached even when some registrations were refused, so the remaining commands still work and
    // the refusals are logged once, not on each call.
    return r;
  }();
  return *registry;
}

}  // namespace tarno
