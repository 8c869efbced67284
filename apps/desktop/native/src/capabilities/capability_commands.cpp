// Handlers of the capability, start-at-login and installed-application commands.
#include "capabilities/capability_commands.h"

#include "bridge/handler.h"
#include "bridge/registry.h"
#include "capabilities/capability_report.h"
#include "capabilities/installed_app_list.h"
#include "cli_server/cli_endpoint.h"
#include "core/diagnostic_log.h"
#include "hotkeys/hotkeys.h"
#include "os_integration/programs.h"
#include "platform/desktop_probe.h"
#include "platform/start_at_login.h"

namespace tarno {

// Answers each command from the services it is handed and treats a missing service as an ordinary
// case: default facts, off, or an empty list. When start at login or the application list fails,
// the reason goes to the diagnostic log and the page gets that same plain value instead of an
// error. Registration ties these functions to their command names, beside commands whose answer is
// fixed and which touch no service.
PlatformCapabilities platform_capabilities(Services& services) {
  const DesktopFacts desktop =
      services.desktop_probe ? services.desktop_probe->probe() : DesktopFacts{};
  TarnoFacts tarno;
  tarno.summon_shortcut = bound_hotkey_label(services, HotkeyRole::Summon);
  tarno.cli_endpoint = cli_endpoint_listening();
  return capability_report(desktop, tarno);
}

bool get_autostart(Services& services) {
  if (services.start_at_login == nullptr) return false;
  const Outcome<bool> enabled = services.start_at_login->is_enabled();
  if (!enabled) {
    log_diagnostic("autostart", enabled.error());
    return false;
  }
  return *enabled;
}

bool set_autostart(Services& services, bool enabled) {
  if (services.start_at_login == nullptr) return false;
  StartAtLogin& entry = *services.start_at_login;
  const Status changed = enabled ? entry.enable() : entry.disable();
  // A false after asking for off does not by itself prove the change worked, since a failed change
  // answers false too; the log holds the reason.
  if (!changed) {
    log_diagnostic("autostart", changed.error());
    return false;
  }
  // Asks the service again instead of echoing `enabled`, so an entry that did not take effect
  // comes back as false.
  return get_autostart(services);
}

std::vector<InstalledAppEntry> installed_apps(Services& services) {
  if (services.installed_apps == nullptr) return {};
  // Listing and resolving both run inside the try, so an exception in either gives up the whole
  // list, not one entry.
  try {
    return installed_app_list(services.installed_apps->list(), current_path_list());
  } catch (const std::exception& e) {
    log_diagnostic("installed-apps", std::string("the list could not be read: ") + e.what());
    return {};
  }
}

// The results of register_handler are not looked at here: a refused handler, such as one for a
// name already taken, is noted in the registry's refusals() and the remaining registrations still
// go ahead.
void register_capability_commands(bridge::CommandRegistry& registry) {
  using bridge::Arg;
  using bridge::ArgValue;
  using bridge::with;
  // The probe waits on the session bus: the catalogue runs this one as a task.
  registry.register_handler("platform_capabilities",
                            with().run([](Services& s) { return platform_capabilities(s); }));
  registry.register_handler("get_autostart",
                            with().run([](Services& s) { return get_autostart(s); }));
  registry.register_handler("set_autostart",
                            with(Arg<bool>{"enabled"}).run([](Services& s, bool enabled) {
                              return set_autostart(s, enabled);
                            }));
  registry.register_handler("installed_apps",
                            with().run([](Services& s) { return installed_apps(s); }));

  // What other desktop platforms offer here answers as having nothing to do.
  registry.register_handler("other_tarno_installed",
                            with().run([](Services&) { return std::optional<std::string>(); }));
  registry.register_handler(
      "publish_handoff",
      with(Arg<std::string>{"id"}, Arg<std::string>{"kind"})
          .run([](Services&, const std::string&, const std::string&) { return false; }));
  // The two accessibility answers are true because nothing is left to grant, while publish_handoff
  // and update_spotlight answer false because nothing was done.
  registry.register_handler("accessibility_status", with().run([](Services&) { return true; }));
  registry.register_handler("request_accessibility", with().run([](Services&) { return true; }));
  registry.register_handler(
      "update_spotlight",
      with(Arg<bool>{"enabled"}, Arg<ArgValue>{"clips"}).run([](Services&, bool, const ArgValue&) {
        return false;
      }));
  registry.register_handler("open_accessibility_settings",
                            with().run([](Services&) { return Done{}; }));
}

}  // namespace tarno
