// The updater's state in the tray: the update entry's label, and the status "Check for
// Updates…" reads to decide whether opening Settings checks again.
#pragma once

#include <string>

#include "bridge/argument_records.h"
#include "bridge/services.h"

namespace tarno {

// The update entry's label for a state (exact, case-sensitive status).
std::string update_item_label(const bridge::TrayUpdateState& update);

// Relabels the update entry, keeps the status and sends "updater://state" with the whole state
// (five keys, nulls for what is absent). Tray and event failures are ignored. Main thread.
void set_tray_update_state(Services& services, const bridge::TrayUpdateState& update);

}  // namespace tarno
