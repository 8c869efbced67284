// The update entry's labels and the updater's state the pages publish.
#include "tray/update_state.h"

#include <cmath>

#include "bridge/events.h"
#include "tray/tray.h"

namespace tarno {
namespace {

// round(progress x 100), halves away from zero, as an unsigned 32-bit number.
std::uint32_t percent_of(double progress) {
  // The range checks come before the cast because converting a NaN, negative or too large double
  // to an unsigned integer is undefined. A progress of 0.456 gives 45.6 and so 46; -0.2 and NaN
  // give 0; 1.5 gives 150, as nothing caps the result at 100.
  const double percent = std::round(progress * 100.0);
  if (std::isnan(percent) || percent <= 0) return 0;
  if (percent >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(percent);
}

}  // namespace

std::string update_item_label(const bridge::TrayUpdateState& update) {
  const std::string& status = update.status;
  if (status == "checking") return "Checking for Updates...";
  if (status == "available") {
    return "Update " + update.version.value_or("") + " Available - Download Now";
  }
  if (status == "downloading") {
    if (!update.progress) return "Downloading Update...";
    return "Downloading Update - " + std::to_string(percent_of(*update.progress)) + "%";
  }
  if (status == "ready") return "Update Ready - Restart Now";
  if (status == "installing") return "Installing Update...";
  if (status == "failed") return "Update Check Failed - Try Again";
  if (status == "upToDate") return "Tarno " + update.current_version + " is Up to Date";
  return "Check for Updates...";
}

void set_tray_update_state(Services& services, const bridge::TrayUpdateState& update) {
  // Without a menu entry only the relabelling is skipped. The lambda owns copies of the id and the
  // label because with_tray waits for a limited time, so the work may outlast this call.
  if (const auto item = services.state.tray->update_item.get()) {
    with_tray(services, [item = *item, label = update_item_label(update)](Tray& tray) {
      (void)tray.set_label(item, label);
    });
  }
  // Stored before the event goes out, so code that reacts to the event finds the new status.
  services.state.update_status.set(update.status);
  (void)bridge::emit_all(services.events, bridge::event::kUpdaterState, update);
}

}  // namespace tarno
