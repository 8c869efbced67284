// What this platform lets Tarno do, as the pages' setup status, onboarding and support report read
// it: the session, one status per capability with a sentence, and guidance for what is missing.
#pragma once

#include <string>

#include "capabilities/capability_records.h"
#include "platform/desktop_probe.h"

namespace tarno {

// What Tarno itself holds, beside what the desktop offers.
struct TarnoFacts {
  // The paste strip's shortcut while its grab is held; "" when none is.
  std::string summon_shortcut;
  // The loopback command endpoint is listening, so `tarno --strip` reaches this instance.
  bool cli_endpoint = false;
};

// sessionType is XDG_SESSION_TYPE, "x11" when unset with a display open; tier "xwayland" under
// Wayland, where the X11 capabilities reach X11 applications only ("degraded"), else "native".
PlatformCapabilities capability_report(const DesktopFacts& desktop, const TarnoFacts& tarno);

}  // namespace tarno
