// What every command handler and thread reaches: the shared state and the services of the shell.
#pragma once

#include "core/clock.h"
#include "core/event_sink.h"
#include "core/main_thread.h"
#include "platform/window_host.h"
#include "runtime/runtime.h"
#include "state/app_state.h"

namespace tarno {

namespace bridge {
class CommandRegistry;
}
class ForegroundWindow;
class KeyInjector;
class SecureStore;
class Clipboard;
class UserVerification;
class Notifier;
class HotkeyRegistrar;
class PowerStatus;
class Tray;
class InstalledApps;
class DesktopProbe;
class StartAtLogin;
class FileOpener;
class ServiceDiscovery;
class FileDialogs;

struct Services {
  AppState& state;
  LlmState& llm;
  Runtime& runtime;
  MainThread& main_thread;
  EventSink& events;
  WindowHost& windows;
  // The command handlers (the application passes builtin_commands()); with none, every command
  // answers that it is not available.
  const bridge::CommandRegistry* commands = nullptr;
  // The platform's store for keys and tokens; null when there is none (its commands then fail).
  SecureStore* secure_store = nullptr;
  // Where expiry, retry and timer logic read time; tests pass a FakeClock.
  Clock& clock = system_clock();
  // The system clipboard; null when there is none (clipboard commands then fail or answer null).
  Clipboard* clipboard = nullptr;
  // The desktop's windows and synthetic keys (paste); null without a display, and then pasting
  // only puts the clip on the clipboard.
  ForegroundWindow* foreground = nullptr;
  KeyInjector* keys = nullptr;
  // Proof of presence before a concealed clip is used; null answers unavailable.
  UserVerification* verification = nullptr;
  // The desktop's notification service; null answers every notification as not shown.
  Notifier* notifier = nullptr;
  // System-wide shortcuts; null without a display, and then no shortcut registers.
  HotkeyRegistrar* hotkeys = nullptr;
  // The machine's battery and mains state; null reads as unknown (mains, no battery).
  PowerStatus* power = nullptr;
  // The notification-area icon; null when there is none (tray updates then do nothing).
  Tray* tray = nullptr;
  // The desktop's installed applications and icon theme; null answers no application icon.
  InstalledApps* installed_apps = nullptr;
  // What the desktop session offers (display, window manager, bus services); null reports none.
  DesktopProbe* desktop_probe = nullptr;
  // The start-at-login entry; null answers start at login as off and unchangeable.
  StartAtLogin* start_at_login = nullptr;
  // The file manager and default applications; null selects nothing and opens nothing (a folder
  // is still opened with xdg-open).
  FileOpener* files = nullptr;
  // Announcing and finding the local-network service; null makes starting sync fail.
  ServiceDiscovery* discovery = nullptr;
  // The system's file and folder dialogs, used on the main thread; null answers every dialog as
  // cancelled.
  FileDialogs* file_dialogs = nullptr;
};

}  // namespace tarno
