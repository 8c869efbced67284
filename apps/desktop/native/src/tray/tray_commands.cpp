// The tray area's commands: the tooltip badge, the updater's state and source-application icons.
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "storage/paths.h"
#include "tray/app_icons.h"
#include "tray/tray.h"
#include "tray/update_state.h"

namespace tarno {

// Binds three command names to functions of the tray area. Each entry names the one argument it
// reads, and its lambda receives that argument as a typed value together with the shared Services,
// so the name in Arg is part of the contract with callers.
void register_tray_commands(bridge::CommandRegistry& registry) {
  using bridge::Arg;
  using bridge::with;
  registry.register_handler("set_tray_badge",
                            with(Arg<std::string>{"state"}).run([](Services& s, std::string state) {
                              set_tray_badge(s, state);
                              // set_tray_badge returns nothing, so the command answers Done even
                              // when there is no tray.
                              return Done{};
                            }));
  registry.register_handler("set_tray_update_state",
                            with(Arg<bridge::TrayUpdateState>{"update"})
                                .run([](Services& s, bridge::TrayUpdateState update) {
                                  set_tray_update_state(s, update);
                                  return Done{};
                                }));
  registry.register_handler(
      "app_icon", with(Arg<std::string>{"sourceApp"}).run([](Services& s, std::string source_app) {
        // A data directory that cannot be resolved leaves folder empty instead of failing the
        // command; app_icon is still called.
        std::optional<std::filesystem::path> folder;
        if (auto dir = application_data_dir()) folder = std::move(dir).value();
        return app_icon(s.installed_apps, source_app, folder);
      }));
}

}  // namespace tarno
