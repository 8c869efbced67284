// Making the areas' records and wiring the tray's change notice.
#include "app/area_states.h"

#include "capture/capture_monitor_state.h"
#include "clipboard/clipboard_state.h"
#include "hotkeys/hotkeys_state.h"
#include "hud/hud_state.h"
#include "os_integration/os_integration_state.h"
#include "paste_stack/paste_stack_state.h"
#include "paste_target/paste_target_state.h"
#include "strip/strip_state.h"
#include "tray/tray.h"
#include "tray/tray_state.h"

namespace tarno {

// Each dereference is made for its effect of creating the record, and the value is discarded. An
// area added to the state needs its own line here.
void make_area_states(AppState& state) {
  (void)*state.capture;
  (void)*state.clipboard;
  (void)*state.hotkeys;
  (void)*state.strip;
  (void)*state.hud;
  (void)*state.paste_stack;
  (void)*state.paste_focus;
  (void)*state.os_integration;
  (void)*state.tray;
}

// The callback keeps the raw `services` pointer, so disconnect with null before that object is
// destroyed, or a later tray change would use a dangling pointer.
void connect_tray_notice(AppState& state, Services* services) {
  if (services == nullptr) return state.tray_notice->connect({});
  state.tray_notice->connect(
      [services](const TrayChange& change) { on_tray_change(*services, change); });
}

}  // namespace tarno
