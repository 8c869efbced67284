// Registration of the desktop-integration commands.
#include "os_integration/os_integration_commands.h"

#include "bridge/registry.h"
#include "bridge/reply_records.h"
#include "os_integration/activations.h"
#include "os_integration/drag_out.h"
#include "os_integration/explorer_actions.h"
#include "os_integration/file_reveal.h"
#include "os_integration/notifications.h"
#include "os_integration/programs.h"
#include "os_integration/shell_odds.h"
#include "os_integration/support_log.h"
#include "storage/paths.h"

namespace tarno {

// Binds the name of each desktop-integration command to a handler in the registry. A registration
// lists the arguments by name and type, in the same order as the lambda's parameters after
// Services; the lambda then hands the work to a function of this area or answers a fixed value.
// Handlers that report a failure text return an Outcome, while others answer a plain value such as
// a bool. The command and argument names are the contract with the callers, so a change to one
// must be made on both sides.
void register_os_integration_commands(bridge::CommandRegistry& registry) {
  using namespace bridge;
  registry.register_handler(
      "show_notification",
      with(Arg<NotificationKind>{"kind"}, Arg<std::string>{"title"}, Arg<std::string>{"body"})
          .run([](Services& s, NotificationKind kind, std::string, std::string) {
            // The caller's texts are required but never shown: only the kind's own are.
            return show_notification(s, kind);
          }));
  registry.register_handler("take_pending_activations", with().run([](Services& s) {
    return take_pending_activations(s.state);
  }));
  registry.register_handler("take_pending_explorer_requests", with().run([](Services& s) {
    std::vector<PendingExplorerRequest> out;
    for (auto& request : take_pending_explorer_requests(s.state)) {
      // The queued request is rebuilt as the reply's own record type; its strings can be moved
      // because nothing in this handler reads them again.
      out.push_back({request.id, std::move(request.kind), std::move(request.payload)});
    }
    return out;
  }));
  registry.register_handler("computer_name", with().run([](Services&) { return computer_name(); }));
  registry.register_handler("open_network_settings", with().run([](Services&) {
    // PATH is read on each call, not once at registration.
    return open_network_settings(current_path_list());
  }));
  // The answer is an empty list and not an error; the element type is spelled out because an empty
  // list gives nothing to deduce it from.
  registry.register_handler("list_mac_intent_requests",
                            with().run([](Services&) { return std::vector<IntentRequest>{}; }));
  registry.register_handler("acknowledge_mac_intent_request",
                            with(Arg<std::string>{"file"}).run([](Services&, std::string file) {
                              auto data = application_data_dir();
                              // A missing data folder answers false, just as a refused name or a
                              // file that could not be deleted does, so the caller cannot tell
                              // these apart.
                              if (!data) return false;
                              return acknowledge_intent_request(data.value() / "intent-inbox",
                                                                file);
                            }));
  registry.register_handler("prepare_drag_file",
                            with(Arg<std::string>{"path"}).run([](Services&, std::string path) {
                              return prepare_drag_file(path);
                            }));
  registry.register_handler("prepare_drag_image",
                            with(Arg<std::string>{"dataUrl"}, Arg<std::string>{"fileName"})
                                .run([](Services&, std::string data_url, std::string file_name) {
                                  return prepare_drag_image(data_url, file_name);
                                }));
  registry.register_handler("schedule_drag_export_cleanup",
                            with(Arg<std::string>{"path"}).run([](Services& s, std::string path) {
                              return schedule_drag_export_cleanup(path, s.clock);
                            }));
  registry.register_handler("inspect_file",
                            with(Arg<std::string>{"path"}).run([](Services&, std::string path) {
                              // A path that cannot be read is an ordinary answer with exists
                              // false, not a failure of the command.
                              return inspect_path(path);
                            }));
  registry.register_handler("reveal_file",
                            with(Arg<std::string>{"path"}).run([](Services& s, std::string path) {
                              // With reveal fixed to true, this command never reaches the
                              // default-application branch: the file is selected in its folder, or
                              // the folder is opened.
                              return reveal_or_open_file(s, path, true);
                            }));
  registry.register_handler(
      "save_diagnostic_log",
      with(Arg<std::string>{"filename"}, Arg<std::string>{"contents"})
          .run([](Services&, std::string filename, std::string contents) -> Outcome<std::string> {
            // The name and size are refused before the folder is looked for or made.
            if (!is_support_log_name(filename)) {
              return fail("The diagnostic log filename is invalid.");
            }
            // The limit counts bytes, not characters, and is inclusive: contents of exactly
            // kSupportLogLimit bytes pass.
            if (contents.size() > kSupportLogLimit) {
              return fail("The diagnostic log is too large to export.");
            }
            // download_folder may create the directory, so it has to come after both checks.
            // save_support_log repeats those checks with the same texts; change the wording in
            // both places.
            auto folder = download_folder();
            if (!folder) return folder.failure();
            return save_support_log(folder.value(), filename, contents);
          }));
  registry.register_handler("map_snapshots_available", with().run([](Services&) { return false; }));
  registry.register_handler(
      "snapshot_address",
      with(Arg<std::string>{"address"}, Arg<double>{"width"}, Arg<double>{"height"},
           Arg<bool>{"dark"})
          .run([](Services&, std::string, double, double, bool) -> Outcome<Done> {
            // No map picture is made here; the folder is only resolved, never created.
            auto cache = application_cache_dir();
            // The arguments are left unnamed because nothing reads them; the directory lookup
            // alone decides between this failure and an empty Done.
            if (!cache) return fail("No cache directory: " + cache.error());
            return Done{};
          }));
}

}  // namespace tarno
