// Notifications through org.freedesktop.Notifications on the session bus (GDBus): buttons as
// actions keyed by their links, one notification kept per tag through replaces_id, and the
// service's ActionInvoked signals heard on a thread of the notifier's own.
#pragma once

#include <memory>

#include "platform/notifier.h"

namespace tarno::linux_platform {

// Never fails: without a session bus every show() answers Failed.
std::unique_ptr<Notifier> make_dbus_notifier();

}  // namespace tarno::linux_platform
