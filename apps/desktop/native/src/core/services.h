// What every command handler and thread reaches: the shared state and the services of the shell.
#pragma once

#include "bridge/event_sink.h"
#include "core/main_thread.h"
#include "platform/window_host.h"
#include "runtime/runtime.h"
#include "state/app_state.h"

namespace tarno {

namespace bridge {
class CommandRegistry;
}
class SecureStore;
class Clipboard;
class Clock;

struct Services {
  AppState& state;
  LlmState& llm;
  Runtime& runtime;
  MainThread& main_thread;
  EventSink& events;
  WindowHost& windows;
  // The command handlers; null means every handler built into the application.
  const bridge::CommandRegistry* commands = nullptr;
  // The platform's store for keys and tokens; null when there is none (its commands then fail).
  SecureStore* secure_store = nullptr;
  // The system clipboard; null when there is none (clipboard commands then fail or answer null).
  Clipboard* clipboard = nullptr;
  // Where capture reads the time; null means the machine's clocks.
  const Clock* clock = nullptr;
};

}  // namespace tarno
