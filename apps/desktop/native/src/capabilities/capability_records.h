// The records the capability commands answer: one capability's status, the whole report, and one
// installed application.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "bridge/encode.h"

namespace tarno {

inline constexpr const char* kStatusAvailable = "available";
inline constexpr const char* kStatusDegraded = "degraded";
inline constexpr const char* kStatusUnavailable = "unavailable";

struct CapabilityStatus {
  // True exactly when `status` is "available" or "degraded".
  bool available = false;
  std::string status = kStatusUnavailable;
  // Looked at while running rather than assumed.
  bool tested = true;
  // The mechanism: "x11", "portal", "cli", "status-notifier".
  std::string backend;
  std::string detail;
};

struct PlatformCapabilities {
  std::string platform = "linux";
  std::optional<std::string> session_type;
  std::optional<std::string> desktop;
  std::string tier;
  CapabilityStatus global_hotkey;
  CapabilityStatus active_app_detection;
  CapabilityStatus clipboard_monitoring;
  CapabilityStatus synthetic_paste;
  CapabilityStatus portals;
  CapabilityStatus portal_file_chooser;
  CapabilityStatus portal_background;
  CapabilityStatus portal_notifications;
  CapabilityStatus portal_global_shortcuts;
  CapabilityStatus cli_fallback;
  CapabilityStatus tray;
  std::vector<std::string> guidance;
};

// One entry of the pages' installed-application list: the name people see, and the file name of
// the program it runs, which is how clips name their source application.
struct InstalledAppEntry {
  std::string name;
  std::string identifier;

  friend auto operator<=>(const InstalledAppEntry&, const InstalledAppEntry&) = default;
};

namespace bridge {

inline void encode_fields(ObjectWriter& out, const CapabilityStatus& r) {
  out.field("available", r.available)
      .field("status", r.status)
      .field("tested", r.tested)
      .field("backend", r.backend)
      .field("detail", r.detail);
}

inline void encode_fields(ObjectWriter& out, const PlatformCapabilities& r) {
  out.field("platform", r.platform)
      .field("sessionType", r.session_type)
      .field("desktop", r.desktop)
      .field("tier", r.tier)
      .field("globalHotkey", r.global_hotkey)
      .field("activeAppDetection", r.active_app_detection)
      .field("clipboardMonitoring", r.clipboard_monitoring)
      .field("syntheticPaste", r.synthetic_paste)
      .field("portals", r.portals)
      .field("portalFileChooser", r.portal_file_chooser)
      .field("portalBackground", r.portal_background)
      .field("portalNotifications", r.portal_notifications)
      .field("portalGlobalShortcuts", r.portal_global_shortcuts)
      .field("cliFallback", r.cli_fallback)
      .field("tray", r.tray)
      .field("guidance", r.guidance);
}

inline void encode_fields(ObjectWriter& out, const InstalledAppEntry& r) {
  out.field("name", r.name).field("identifier", r.identifier);
}

}  // namespace bridge
}  // namespace tarno
