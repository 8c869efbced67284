// Handlers of the capture commands.
#include "capture/capture_commands.h"

#include "bridge/events.h"
#include "capture/capture_state.h"

namespace tarno {
namespace {

using bridge::Arg;
using bridge::ArgValue;
using bridge::CallingWindow;
using bridge::OptionalArg;
using bridge::with;

// Ties the capture commands to the shared capture state, which the handlers read and change
// through the capture functions. Pausing and restarting the monitor both answer with a snapshot
// taken after the change, so the page sees the effect of its own call. Time is read from the
// services' clock, so a test clock can drive timed pauses. Monitoring needs a clipboard: without
// one there is no monitor context to start from.
const Clock& clock_of(Services& services) {
  return services.clock;
}

}  // namespace

std::optional<MonitorContext> monitor_context_of(Services& services) {
  if (!services.clipboard) return std::nullopt;
  return MonitorContext{services.state, *services.clipboard, services.events, clock_of(services),
                        capture_data_folder()};
}

void register_capture_commands(bridge::CommandRegistry& registry) {
  registry.register_handler("get_capture_state", with().run([](Services& s) {
    return capture_state_snapshot(s.state, clock_of(s));
  }));
  registry.register_handler(
      "set_capture_paused",
      with(Arg<bool>{"paused"}, OptionalArg<std::uint32_t>{"minutes"})
          .run([](Services& s, bool paused, std::optional<std::uint32_t> minutes) {
            set_capture_paused(s.state, clock_of(s), paused, minutes, capture_data_folder());
            // Sent after the pause is stored, so whoever reads the state on this notice finds the
            // new one.
            s.state.tray_notice->send(TrayStatusChanged{});
            return capture_state_snapshot(s.state, clock_of(s));
          }));
  registry.register_handler("claim_capture_owner",
                            with(CallingWindow{}).run([](Services& s, std::string window) {
                              return claim_capture_owner(s.state, window);
                            }));
  registry.register_handler(
      "report_capture_outcome",
      with(OptionalArg<std::string>{"sourceApp"}, OptionalArg<std::string>{"ignoredReason"})
          .run([](Services& s, std::optional<std::string> source_app,
                  std::optional<std::string> ignored_reason) {
            return report_capture_outcome(s.state, clock_of(s), s.events, std::move(source_app),
                                          std::move(ignored_reason));
          }));
  registry.register_handler(
      "log_capture_debug",
      with(Arg<std::string>{"event"}, OptionalArg<ArgValue>{"fields"})
          .run([](Services&, std::string event, std::optional<ArgValue> fields) -> Outcome<Done> {
            // Absent fields are logged as the text null. Fields that cannot be encoded fail the
            // command before anything is logged. The lambda spells out its return type because it
            // returns both a failure and Done.
            std::string text = "null";
            if (fields) {
              auto encoded = bridge::encode_reply(*fields);
              if (!encoded) return fail(encoded.error());
              text = std::move(*encoded);
            }
            log_capture_debug(event, text);
            return Done{};
          }));
  registry.register_handler("restart_clipboard_monitor", with().run([](Services& s) {
    // Without a clipboard nothing is started, but the command still succeeds, and the event and
    // the reply go out as usual.
    if (auto context = monitor_context_of(s)) start_clipboard_monitor(*context);
    // One snapshot serves both the event and the reply, so listeners and the caller get the same
    // state. A failed emit is ignored and does not cost the caller its answer.
    CaptureState snapshot = capture_state_snapshot(s.state, clock_of(s));
    (void)bridge::emit_all(s.events, bridge::event::kCaptureChanged, snapshot);
    return snapshot;
  }));
}

}  // namespace tarno
