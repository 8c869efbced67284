// Process entry, run() and the application builder.
#include "app/run.h"

#include <pthread.h>
#include <sys/stat.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ai_runtime/ai_runtime_commands.h"
#include "app/area_states.h"
#include "app/builtin_commands.h"
#include "app/context.h"
#include "app/second_launch.h"
#include "app/setup.h"
#include "app/start_mode.h"
#include "app/test_build.h"
#include "backup/drive_settings.h"
#include "backup/staging.h"
#include "bridge/dispatcher.h"
#include "bridge/encode.h"
#include "capture/capture_commands.h"
#include "capture/capture_state.h"
#include "capture/monitor.h"
#include "cli_server/cli_endpoint.h"
#include "core/diagnostic_log.h"
#include "core/private_folder.h"
#include "core/threads.h"
#include "core/user_umask.h"
#include "hotkeys/hotkeys.h"
#include "llm/worker_supervisor.h"
#include "llm_worker/llm_worker.h"
#include "mcp_host/mcp_host.h"
#include "mcp_proxy/cli_client.h"
#include "mcp_proxy/mcp_proxy.h"
#include "os_integration/activations.h"
#include "os_integration/desktop_entry.h"
#include "os_integration/explorer_actions.h"
#include "os_integration/notifications.h"
#include "paste_stack/paste_stack.h"
#include "platform/linux/clipboard_x11.h"
#include "platform/linux/desktop_probe_linux.h"
#include "platform/linux/desktop_x11.h"
#include "platform/linux/file_opener_gio.h"
#include "platform/linux/hotkeys_x11.h"
#include "platform/linux/installed_apps_gio.h"
#include "platform/linux/notifier_dbus.h"
#include "platform/linux/power_supply_linux.h"
#include "platform/linux/secure_store_linux.h"
#include "platform/linux/service_discovery_avahi.h"
#include "platform/linux/single_instance_linux.h"
#include "platform/linux/start_at_login_xdg.h"
#include "platform/linux/termination_linux.h"
#include "platform/linux/tray_sni.h"
#include "platform/linux/verification_polkit.h"
#include "runtime/runtime.h"
#include "shell/gtk_main_thread.h"
#include "shell/shell.h"
#include "state/app_state.h"
#include "storage/database_workers.h"
#include "storage/paths.h"
#include "storage/vector_extension.h"
#include "strip/strip.h"
#include "sync/lan_service.h"
#include "tray/pictures.h"
#include "tray/recent_clips.h"
#include "tray/tray.h"
#include "updater/build_settings.h"
#include "windows/windows.h"

namespace tarno {
namespace {

// The shell's dialogs as they are at each request, so dialogs a test installs later are the ones
// the commands reach.
class ShellFileDialogs final : public FileDialogs {
 public:
  explicit ShellFileDialogs(shell::Shell& shell) : shell_(shell) {}
  void save(std::string_view label, const SaveDialogRequest& request,
            std::function<void(std::optional<std::string>)> done) override {
    shell_.file_dialogs().save(label, request, std::move(done));
  }
  void open(std::string_view label, const OpenDialogRequest& request,
            std::function<void(std::vector<std::string>)> done) override {
    shell_.file_dialogs().open(label, request, std::move(done));
  }
  void choose_folder(std::string_view label, const FolderDialogRequest& request,
                     std::function<void(std::optional<std::string>)> done) override {
    shell_.file_dialogs().choose_folder(label, request, std::move(done));
  }

 private:
  shell::Shell& shell_;
};

constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr std::chrono::seconds kWorkerEndWait{10};
// Every thread is asked to stop first; one that has not ended by then is named in the log.
constexpr std::chrono::seconds kThreadEndWait{5};

void log_threads_left(const std::vector<std::string>& names) {
  if (names.empty()) return;
  std::string list;
  for (const auto& name : names) list += (list.empty() ? "" : ", ") + name;
  log_diagnostic("threads", "still running at exit: " + list);
}

// The tasks started for the application hold its services, its state and its windows: none may
// still run once they go.
void end_application_tasks() {
  log_threads_left(thread_registry().join_tasks(kThreadEndWait));
}

// Builds the context on a thread with an 8 MiB stack; the construction is deep.
std::optional<AppContext> build_context_on_big_stack(const std::optional<std::string>& relay_url) {
  struct Job {
    const std::optional<std::string>& relay_url;
    std::optional<AppContext> context;
    bool failed = false;
  } job{relay_url};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        pthread_setname_np(pthread_self(), "tarno-context");
        try {
          j->context = create_generated_context(j->relay_url);
        } catch (...) {
          j->failed = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::exit(1);
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fputs("tarno: the generated application context failed during its creation\n", stderr);
    std::exit(101);
  }
  return job.context;
}

// The desktop application from the single-instance claim to the end of its loop. `workers` gets
// the database workers' lifetime as soon as they run, so the caller can wait for their end after
// everything holding their senders is gone.
int run_desktop(const std::vector<std::string>& args, const TestBuildStart& test_start,
                std::shared_ptr<WorkerLifetime>& workers_out) {
  // Single instance comes first, before any display is needed: a second launch only hands over.
  std::unique_ptr<SingleInstance> instance;
  InstanceClaim claim;
  const SecondLaunch launch = this_launch(args);
  if (auto place = linux_platform::default_instance_place()) {
    instance = linux_platform::make_single_instance(std::move(place.value()));
    claim = instance->claim(launch);
  } else {
    claim = {InstanceRole::Failed, place.error()};
  }
  if (claim.role == InstanceRole::HandedOver) return 0;
  if (claim.role == InstanceRole::Unresponsive) {
    std::fputs("tarno: Tarno is already running but did not answer; try again in a moment.\n",
               stderr);
    return 1;
  }
  if (claim.role == InstanceRole::Foreign) {
    std::fprintf(stderr, "tarno: not starting: %s; nothing was handed to it.\n",
                 claim.error.c_str());
    return 1;
  }
  if (claim.role == InstanceRole::Failed) {
    log_diagnostic("single-instance", "running without the single-instance guard: " + claim.error);
  }

  if (!shell::init_toolkit()) {
    std::fputs(
        "tarno: cannot open a display; set DISPLAY to a running X server and start Tarno "
        "again.\n",
        stderr);
    return 1;
  }

  // Folders of ours that an older build or the user made open to others are narrowed before
  // anything is written into them.
  for (const auto& folder : {app_data_dir(), application_data_dir(), application_cache_dir()}) {
    if (folder && path_exists(folder.value())) (void)narrow_private_folder(folder.value());
  }

  Runtime runtime;
  // The database workers start before the shared state that keeps their senders.
  const std::shared_ptr<SecureStore> secure_store = linux_platform::make_secure_store();
  auto workers = start_database_workers(secure_store);
  if (!workers) {
    std::fprintf(stderr, "tarno: %s\n", workers.error().c_str());
    return 1;
  }
  workers_out = workers.value()->lifetime;
  // The workers' writes and the areas' changes reach the tray through one notice.
  AppState state(workers.value(), workers.value()->tray_notice);
  make_area_states(state);
  LlmState llm;
  const std::optional<AppContext> context = build_context_on_big_stack(test_start.relay_url);
  if (test_start.relay_url) {
    log_diagnostic("relay", "relay address from TARNO_RELAY_URL: " +
                                (context->relay_url.empty() ? "none" : context->relay_url));
  }

  shell::GtkMainThread main_thread;
  shell::Shell shell(main_thread, context->platform);
  Services services{state, llm, runtime, main_thread, shell, shell, &builtin_commands()};
  services.secure_store = secure_store.get();
  shell.set_dispatcher([&services](CommandCall& call) { return dispatch_command(services, call); });
  // Closing the main window only hides it; the application lives on.
  shell.set_window_event_handler([&services](const std::string& label, WindowEvent event) {
    if (label == kStripLabel) {
      on_strip_window_event(services, event);
      return true;
    }
    return handle_window_event(services, label, event);
  });
  shell.set_content_policy(context->content_policy);
  {
    nlohmann::json start_settings = nlohmann::json::object();
    if (auto drive = drive_page_settings(); !drive.is_null()) {
      start_settings["drive"] = std::move(drive);
    }
    // The pages take it in place of the relay address they were built with.
    if (test_start.relay_url) start_settings["relayUrl"] = context->relay_url;
    if (!start_settings.empty()) {
      shell.set_start_settings(
          start_settings.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
  }
  shell.set_access_list(context->access);
  // Tarno never replaces its own binary here: the updater only reads the signed feed.
  const UpdateFeedSettings update_feed = build_update_feed_settings();
  shell.set_updater({[update_feed] { return has_update_feed(update_feed); },
                     [&runtime, update_feed, version = context->version](Responder responder) {
                       runtime.spawn_blocking([update_feed, version, responder] {
                         auto offered = check_for_update(update_feed, version);
                         if (!offered) return responder.respond(ErrorReply{offered.error()});
                         auto json = bridge::encode_reply(offered.value());
                         if (!json) return responder.respond(ErrorReply{json.error()});
                         responder.respond(JsonReply{std::move(json).value()});
                       });
                     }});
  if (test_start.automation) {
    shell.allow_automation("main", context->product_name, context->version);
    log_diagnostic("setup", "WebDriver automation of the main window allowed");
  }
  // The hidden main page loads from here on: its web process starts now and works beside the
  // rest of the start-up instead of after it. No page request is served before the loop runs.
  for (const auto& window : context->windows) shell.create_window(window);
  {
    std::vector<std::string> start_links;
    for (const auto& arg : args) {
      if (is_activation_link(arg)) start_links.push_back(arg);
    }
    shell.set_start_links(std::move(start_links));
  }

  // Without a clipboard Tarno still runs; capture and the clipboard commands say so.
  std::unique_ptr<Clipboard> clipboard;
  if (auto opened = linux_platform::open_x11_clipboard()) {
    clipboard = std::move(opened).value();
    services.clipboard = clipboard.get();
  } else {
    log_diagnostic("capture", opened.error());
  }
  // Paste works with the desktop's windows and keys; without them it only copies.
  const std::unique_ptr<linux_platform::X11Desktop> desktop = linux_platform::make_x11_desktop();
  if (desktop) {
    services.foreground = desktop.get();
    services.keys = desktop.get();
  } else {
    log_diagnostic("strip", "no X11 display for paste: pastes stay on the clipboard");
  }
  const std::unique_ptr<UserVerification> verification = linux_platform::make_polkit_verification();
  services.verification = verification.get();
  const std::unique_ptr<Notifier> notifier = linux_platform::make_dbus_notifier();
  services.notifier = notifier.get();
  connect_notification_links(services);
  // Global shortcuts are key grabs of a connection of their own; without it none registers.
  const std::unique_ptr<HotkeyRegistrar> hotkeys = linux_platform::make_x11_hotkeys();
  if (hotkeys) {
    services.hotkeys = hotkeys.get();
    install_global_shortcut_handler(services);
  } else {
    log_diagnostic("hotkeys", "no X11 display for global shortcuts: none is registered");
  }
  linux_platform::SysfsPowerStatus power;
  services.power = &power;
  // The notification-area icon is built in setup; the icon theme is read here, on the main thread.
  const std::unique_ptr<Tray> tray = linux_platform::make_sni_tray();
  services.tray = tray.get();
  const std::unique_ptr<InstalledApps> installed_apps =
      linux_platform::make_gio_installed_apps(linux_platform::current_icon_theme_name());
  services.installed_apps = installed_apps.get();
  const std::unique_ptr<DesktopProbe> desktop_probe = linux_platform::make_desktop_probe();
  services.desktop_probe = desktop_probe.get();
  std::unique_ptr<StartAtLogin> start_at_login;
  if (const auto places = desktop_places_from_env()) {
    start_at_login = linux_platform::make_xdg_start_at_login(
        places->autostart_entry(), autostart_entry_text(executable_path()));
  }
  services.start_at_login = start_at_login.get();
  const std::unique_ptr<FileOpener> file_opener = linux_platform::make_gio_file_opener();
  services.files = file_opener.get();
  linux_platform::AvahiServiceDiscovery discovery;
  services.discovery = &discovery;
  ShellFileDialogs file_dialogs(shell);
  services.file_dialogs = &file_dialogs;
  connect_tray_notice(state, &services);
  if (instance) {
    instance->serve([&services](SecondLaunch second) {
      // A file named relative to the launching shell is that shell's file, not ours.
      on_second_instance(services, launch_arguments(second));
    });
  }
  linux_platform::quit_on_termination_signals([&shell] { shell.quit(); });

  // Each area fills its hooks as it is built; an empty hook is a failed phase, logged as such.
  SetupHooks hooks;
  hooks.main_window_frame = [&shell] {
    // The page draws the caption; the window keeps only what the window manager must give.
    if (!shell.set_decorated("main", false)) return false;
    shell.apply_icon("main");
    shell.set_dark_frame("main", false);
    return true;
  };
  hooks.handle_explorer_action_args = [&services](const std::vector<std::string>& a) {
    return handle_explorer_action_args(services, a);
  };
  hooks.queue_pending_activation = [&services](const std::vector<std::string>& a) {
    return queue_pending_activation(services, a);
  };
  hooks.register_jump_list = [] {
    const auto places = desktop_places_from_env();
    if (!places) return false;
    const bool written = write_desktop_files(*places, executable_path());
    // Drawing the icon at three sizes and xdg-mime (a shell script that reads the desktop's
    // settings) take time: never on the main thread.
    if (!thread_registry().run("tarno-icons", [places = *places] {
          if (!write_application_icons(places, application_mark_png)) {
            log_diagnostic("setup", "the application icon could not be installed");
          }
          (void)claim_scheme_association();
        })) {
      return false;
    }
    return written;
  };
  hooks.resolve_database_path = []() -> std::optional<std::string> {
    auto database = resolve_database_path();
    if (!database) return database.error();
    return std::nullopt;
  };
  hooks.sweep_stale_backup_files = [] { sweep_stale_backup_files(); };
  hooks.sweep_drag_exports = [] {
    if (auto cache = application_cache_dir()) sweep_drag_exports_in(cache.value() / "drag-exports");
  };
  hooks.open_database = [writer = write_worker_sender(*state.database_workers)] {
    send_open(writer);
  };
  hooks.load_capture_pause = [&services] {
    load_capture_pause(services.state, services.clock, capture_data_folder());
  };
  hooks.try_register_shortcut = [&services](const std::string& accelerator) {
    std::optional<Shortcut> shortcut = parse_accelerator(accelerator);
    if (shortcut && try_register_shortcut(services, *shortcut)) {
      log_diagnostic("hotkeys", "global shortcut registered: " + accelerator);
      return shortcut;
    }
    log_diagnostic("hotkeys", "global shortcut unavailable: " + accelerator);
    return std::optional<Shortcut>();
  };
  hooks.refresh_tray_accelerators = [&services] { refresh_tray_accelerators(services); };
  hooks.build_tray = [&services, version = context->version] {
    TrayHooks tray_hooks;
    tray_hooks.version = version;
    tray_hooks.show_paste_strip = [&services] { show_paste_strip(services); };
    tray_hooks.repeat_paste_stack = [&services] { repeat_paste_stack(services); };
    tray_hooks.skip_paste_stack = [&services] { skip_paste_stack(services); };
    tray_hooks.pause_paste_stack = [&services](bool paused) {
      pause_paste_stack(services, paused);
    };
    tray_hooks.cancel_paste_stack = [&services] { tray_cancel_paste_stack(services); };
    tray_hooks.paste_stack_paused = [&services]() -> std::optional<bool> {
      const PasteStackSnapshot run = paste_stack_snapshot(services);
      if (!run.active) return std::nullopt;
      return run.paused;
    };
    const Status built = build_tray(services, std::move(tray_hooks));
    if (!built) log_diagnostic("tray", built.error());
    return built.ok();
  };
  hooks.refresh_tray_recent_clips = [&services] { refresh_tray_recent_clips(services); };
  hooks.start_llm_idle_reaper = [&services] {
    start_llm_idle_reaper(services.llm, services.clock);
  };
  hooks.start_ai_idle_reaper = [&services] { start_ai_idle_reaper(services.clock); };
  hooks.start_clipboard_monitor = [&services] {
    if (auto context = monitor_context_of(services)) start_clipboard_monitor(*context);
  };
  // The strip and the agent host are reached through hooks: a build without them answers
  // "unsupported command" for theirs.
  std::unique_ptr<CliEndpoint> cli_endpoint;
  hooks.start_cli_endpoint = [&services, &cli_endpoint]() -> std::optional<std::string> {
    CliHooks cli_hooks;
    cli_hooks.toggle_paste_strip = [&services] { (void)toggle_paste_strip(services); };
    cli_hooks.mcp_message = [&services](const nlohmann::json& args) {
      return mcp_host_bridge().forward(services.events, args);
    };
    cli_hooks.mcp_close = [&services](const nlohmann::json& args) -> Outcome<nlohmann::json> {
      mcp_host_bridge().close_session(services.events, args);
      return nlohmann::json(nullptr);
    };
    auto started = start_cli_endpoint(
        std::make_shared<CliContext>(CliContext{services, std::move(cli_hooks)}));
    if (!started) return started.error();
    cli_endpoint = std::move(started).value();
    return std::nullopt;
  };
  // A relative path given to the first start is named from the folder it was started in, as a
  // second launch's is from its own.
  const SetupResult setup = setup_app(services, hooks, launch_arguments(launch));
  if (!setup.ok) {
    std::fprintf(stderr, "tarno: building the application failed: %s\n", setup.error.c_str());
    // What the phases before started may be waiting for the loop, which will never run.
    main_thread.close();
    end_application_tasks();
    return 1;
  }
  log_diagnostic("setup", "application started");
  shell.run();
  // A statement still running, or sent from here on, is stopped once the grace has passed: the
  // endpoint's close and the blocking pool's shutdown below wait on their requesters.
  stop_database_statements(*state.database_workers, kExitStatementGrace);
  // Its event pump sends into the windows, which end with this function.
  stop_llm_worker(llm);
  // The monitors read the clipboard and the state that end with this function.
  stop_clipboard_monitors(state);
  // The local-network threads send into the windows and read the discovery backend.
  end_lan_service(lan_context(services), kLanEndWait);
  // Work still queued for the loop runs now; later posts fail their waiters instead of hanging
  // the blocking pool's shutdown.
  main_thread.close();
  // No new endpoint request from here on, and none still running uses what ends with this
  // function. After the main thread's close, so a command waiting for the loop is answered.
  if (cli_endpoint) cli_endpoint->close();
  runtime.shutdown();
  // A write from here on reloads no recent clips: the tray goes with this function.
  connect_tray_notice(state, nullptr);
  // Before the workers close, so a task waiting on the library is answered rather than failed.
  end_application_tasks();
  // Nothing sends requests any more: each worker closes its connection now, while the process is
  // whole, rather than whenever its thread notices the last sender has gone.
  for (const RequestSender& worker :
       {state.database_workers->writer, state.database_workers->reader}) {
    if (!request_close(worker, kWorkerEndWait)) {
      log_diagnostic("database", "a database worker did not close its connection before exit");
    }
  }
  return 0;
}

}  // namespace

int entry_main(const std::vector<std::string>& args) {
  // What the process creates is the user's alone: the library, and the web view's storage and
  // caches, which hold what the pages keep.
  remember_user_umask(::umask(077));
  switch (decide_entry_mode(args)) {
    case EntryMode::McpProxy:
      (void)run_mcp_mode(args);
      return 0;
    case EntryMode::StripToggle:
      if (run_strip_toggle_mode(args)) return 0;
      break;  // no running instance answered: start normally
    case EntryMode::Run:
      break;
  }
  return run(args);
}

int run(const std::vector<std::string>& args) {
  const Outcome<TestBuildStart> test_start = read_test_build_start(args);
  if (!test_start) {
    std::fprintf(stderr, "tarno: not starting: %s.\n", test_start.error().c_str());
    return 2;
  }
  const RunDecision decision =
      decide_run_mode(args, env_text("TARNO_LLM_WORKER"), env_text("TARNO_LLM_MODEL"));
  switch (decision.mode) {
    case RunMode::UninstallCleanup:
      // Nothing else starts: no window, no database; whatever fails, the uninstaller goes on.
      if (const auto places = desktop_places_from_env()) uninstall_cleanup(*places);
      return 0;
    case RunMode::LlmWorker:
      run_llm_worker(decision.llm_model_path);
    case RunMode::Desktop:
      break;
  }

  register_vector_extension();

  std::shared_ptr<WorkerLifetime> workers;
  const int code = run_desktop(args, test_start.value(), workers);
  // Every sender went with the desktop's objects, so both workers are ending. No worker may still
  // be closing its connection while the process's exit-time teardown runs.
  if (workers && !wait_for_workers_to_end(workers, kWorkerEndWait)) {
    log_diagnostic("database", "the database workers did not end before exit");
  }
  // The workers are joined here; every other thread ended with its owner or with the tasks.
  log_threads_left(thread_registry().join_all(kThreadEndWait));
  return code;
}

}  // namespace tarno
