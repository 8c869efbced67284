// Events from the core to the pages: name checks, payload encoding, the catalogue of names, and the
// broadcast of the events the pages send each other.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/command_call.h"
#include "bridge/encode.h"
#include "core/event_sink.h"
#include "core/outcome.h"

namespace tarno::bridge {

// An area, "://" and a name; only ASCII letters, digits, "-", "/", ":" and "_" are allowed.
bool valid_event_name(std::string_view name);

Outcome<Done> check_event_name(std::string_view name);

// Sends `payload` to every window. A refused name or a payload that cannot be encoded sends
// nothing and answers why.
template <typename T>
Outcome<Done> emit_all(EventSink& sink, std::string_view event, const T& payload) {
  if (auto checked = check_event_name(event); !checked) return checked;
  auto json = encode_reply(payload);
  if (!json) return json.failure();
  sink.emit_all(event, std::move(*json));
  return Done{};
}

// Sends `payload` only to the windows labelled `label`.
template <typename T>
Outcome<Done> emit_to(EventSink& sink, std::string_view label, std::string_view event,
                      const T& payload) {
  if (auto checked = check_event_name(event); !checked) return checked;
  auto json = encode_reply(payload);
  if (!json) return json.failure();
  sink.emit_to(label, event, std::move(*json));
  return Done{};
}

// "p2p://diagnostic" to every window: {event, ...fields}; a key `event` among the fields wins.
// Fields that are not an object add nothing. Failures are ignored.
void emit_p2p_diagnostic(EventSink& sink, std::string_view event, const nlohmann::json& fields);

// Names of the events the core sends.
namespace event {
inline constexpr std::string_view kActivationPending = "activation://pending";
inline constexpr std::string_view kExplorerPending = "explorer://pending";
// A later launch's links of our scheme, as the deep-link facility reports them (a list).
inline constexpr std::string_view kDeepLinkNewUrl = "deep-link://new-url";
inline constexpr std::string_view kClipboardChanged = "clipboard://changed";
inline constexpr std::string_view kCaptureChanged = "capture://changed";
inline constexpr std::string_view kLibraryChange = "tarno://library-change";
inline constexpr std::string_view kPresented = "tarno://presented";
inline constexpr std::string_view kWindowShown = "navigate://window-shown";
inline constexpr std::string_view kNavigateSettings = "navigate://settings";
inline constexpr std::string_view kNavigateUpdates = "navigate://updates";
inline constexpr std::string_view kNavigateLibrary = "navigate://library";
inline constexpr std::string_view kNavigateClip = "navigate://clip";
inline constexpr std::string_view kCreateClip = "hotkey://create-clip";
inline constexpr std::string_view kPastePlain = "hotkey://paste-plain";
inline constexpr std::string_view kStartStack = "hotkey://start-stack";
inline constexpr std::string_view kPasteIndex = "hotkey://paste-index";
inline constexpr std::string_view kStripInteractive = "strip://interactive";
inline constexpr std::string_view kStripHidden = "strip://hidden";
inline constexpr std::string_view kPasteStackChanged = "paste-stack://changed";
inline constexpr std::string_view kHud = "tarno://hud";
inline constexpr std::string_view kHudDismiss = "tarno://hud-dismiss";
inline constexpr std::string_view kHudHover = "tarno://hud-hover";
inline constexpr std::string_view kHudAction = "tarno://hud-action";
inline constexpr std::string_view kUpdaterState = "updater://state";
inline constexpr std::string_view kAiModelProgress = "ai-model://progress";
inline constexpr std::string_view kLlmModelProgress = "llm-model://progress";
inline constexpr std::string_view kLlmEvent = "llm://event";
inline constexpr std::string_view kMcpMessage = "mcp://message";
inline constexpr std::string_view kMcpClose = "mcp://close";
inline constexpr std::string_view kP2pPeer = "p2p://peer";
inline constexpr std::string_view kP2pPeerLost = "p2p://peer-lost";
inline constexpr std::string_view kP2pDiagnostic = "p2p://diagnostic";
inline constexpr std::string_view kTransferEvent = "transfer://event";
}  // namespace event

std::span<const std::string_view> core_event_names();

// An event one page broadcasts to every window; `carries_origin` events name their sender in the
// payload's `origin`, so each page can skip its own.
struct PageEvent {
  std::string_view name;
  bool carries_origin;
};
std::span<const PageEvent> page_event_catalogue();

// The transport's "__emit" call: JSON body {event, payload}. Relays a page-sent event to every
// window, the sender included, with its payload unchanged.
CallReply relay_page_event(EventSink& sink, const CommandCall& call);

}  // namespace tarno::bridge
