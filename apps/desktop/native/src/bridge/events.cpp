// Event names, the diagnostic event of the network code, and the page-to-page broadcast.
#include "bridge/events.h"

#include "bridge/decode.h"
#include "bridge/json_value.h"

namespace tarno::bridge {
namespace {

// Decides which event names may travel, and sends two kinds of event: the network diagnostic and
// those the pages send each other. The diagnostic goes through the header's emit_all, which checks
// the name's characters and encodes the payload. A relayed page event must instead equal an entry
// of kPageEvents, and then goes straight to the sink. Both tables are constants with static
// storage, so the spans handed out over them stay valid for the whole run.
constexpr std::string_view kCoreEvents[] = {
    event::kActivationPending,
    event::kExplorerPending,
    event::kClipboardChanged,
    event::kCaptureChanged,
    event::kLibraryChange,
    event::kPresented,
    event::kWindowShown,
    event::kNavigateSettings,
    event::kNavigateUpdates,
    event::kNavigateLibrary,
    event::kNavigateClip,
    event::kCreateClip,
    event::kPastePlain,
    event::kStartStack,
    event::kPasteIndex,
    event::kStripInteractive,
    event::kStripHidden,
    event::kPasteStackChanged,
    event::kHud,
    event::kHudDismiss,
    event::kHudHover,
    event::kHudAction,
    event::kUpdaterState,
    event::kAiModelProgress,
    event::kLlmModelProgress,
    event::kLlmEvent,
    event::kMcpMessage,
    event::kMcpClose,
    event::kP2pPeer,
    event::kP2pPeerLost,
    event::kP2pDiagnostic,
    event::kTransferEvent,
};

constexpr PageEvent kPageEvents[] = {
    {"tarno://library-change", true},     {"tarno://capture-progress", false},
    {"tarno://blob-arrived", true},       {"tarno://blobs-rekeyed", true},
    {"tarno://group-key-changed", false}, {"tarno://devices", true},
    {"tarno://settings", true},           {"tarno://stack", false},
    {"tarno://sync-status", true},        {"tarno://sync-status-request", false},
};

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == ':' || c == '_';
}

}  // namespace

bool valid_event_name(std::string_view name) {
  // The loop finds nothing to refuse in an empty name, so it would pass without this line.
  if (name.empty()) return false;
  for (const char c : name) {
    if (!allowed(c)) return false;
  }
  return true;
}

Outcome<Done> check_event_name(std::string_view name) {
  if (valid_event_name(name)) return Done{};
  return fail("Event names may only use letters, digits, \"-\", \"/\", \":\" and \"_\".");
}

void emit_p2p_diagnostic(EventSink& sink, std::string_view event, const nlohmann::json& fields) {
  nlohmann::json payload = nlohmann::json::object();
  payload["event"] = std::string(event);
  // items() also walks arrays, with the indices as keys: without this test the array [5] would add
  // a field "0".
  if (fields.is_object()) {
    for (const auto& [key, value] : fields.items()) payload[key] = value;
  }
  (void)emit_all(sink, event::kP2pDiagnostic, payload);
}

std::span<const std::string_view> core_event_names() {
  return kCoreEvents;
}

std::span<const PageEvent> page_event_catalogue() {
  return kPageEvents;
}

CallReply relay_page_event(EventSink& sink, const CommandCall& call) {
  const auto* json = std::get_if<JsonBody>(&call.body);
  if (json == nullptr) return ErrorReply{"Page events are sent as JSON."};
  auto body = parse_arguments(json->text);
  if (!body) return ErrorReply{"Page events are sent as JSON: " + body.error()};
  const ArgValue* name = body->find("event");
  if (name == nullptr) return ErrorReply{missing_field("event")};
  if (name->kind != ArgValue::Kind::String) return ErrorReply{invalid_type(*name, "a string")};
  bool known = false;
  for (const auto& page_event : kPageEvents) known = known || page_event.name == name->text;
  if (!known) return ErrorReply{name->text + " is not an event the pages send."};
  // A missing payload is relayed as null, so receivers cannot tell it from a written null.
  const ArgValue* payload = body->find("payload");
  JsonWriter out;
  if (payload != nullptr) {
    out.arg_value(*payload);
  } else {
    out.null();
  }
  // Tested before sending, so a payload the writer could not encode reaches no window and the
  // calling page gets the reason.
  if (out.error()) return ErrorReply{"JSON error: " + *out.error()};
  sink.emit_all(name->text, out.take());
  return JsonReply{"null"};
}

}  // namespace tarno::bridge
