// The paste-stack run. The run's lock is never held across the clipboard write, the keystroke or
// the pause after it: a step copies what it needs, lets go, and re-reads the run afterwards.
#include "paste_stack/paste_stack.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <utility>

#include "bridge/events.h"
#include "clipboard/writes.h"
#include "core/diagnostic_log.h"
#include "core/threads.h"
#include "paste/injection.h"
#include "paste_stack/paste_stack_records.h"
#include "paste_target/paste_target.h"
#include "platform/hotkey_registrar.h"
#include "strip/strip.h"

namespace tarno {

namespace {

// Pastes a list of texts one press at a time. A press enters through run_paste_stack_step, which
// starts a thread for paste_next_stack_item; that step gives Ctrl+V back, writes the text, has the
// main thread type it, advances the index and takes Ctrl+V again. Pause, skip, repeat, reset and
// cancel work on the same locked run and can change it in the middle of a step, so the step
// compares the run's id and index afterwards. Progress goes out through
// publish_paste_stack_progress.
constexpr std::string_view kTag = "strip";

// The index equals the count once the last text is done, and the unsigned subtraction must not go
// below zero: 3 texts at index 1 leave 2, at index 3 none.
std::size_t remaining_of(std::size_t count, std::size_t index) {
  return index >= count ? 0 : count - index;
}

PasteStackProgress progress_of(const SequentialPasteRun& run) {
  return {remaining_of(run.texts.size(), run.index),
          run.texts.size(),
          true,
          run.paused,
          run.index,
          run.target_changed};
}

// Takes Ctrl+V; holding it already counts as taken.
bool take_shortcut(Services& services) {
  if (services.hotkeys == nullptr) return false;
  const Shortcut ctrl_v = paste_stack_shortcut();
  return services.hotkeys->is_registered(ctrl_v) || services.hotkeys->register_shortcut(ctrl_v);
}

void give_back_shortcut(Services& services) {
  if (services.hotkeys != nullptr)
    (void)services.hotkeys->unregister_shortcut(paste_stack_shortcut());
}

// Clears the busy flag on every way out of a step.
struct BusyGuard {
  std::atomic<bool>& flag;
  ~BusyGuard() { flag.store(false); }
};

// Until the pressed V is up, X keeps the keyboard grabbed for us and the typed paste would come
// back here; a release that never comes is waited for only so long.
void wait_key_released(Services& services) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kStackKeyReleaseWaitMs);
  while (services.state.paste_stack->key_down.load() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Ids start at 1 and each start gets a new one, so a step can tell its run from one that replaced
// it, even with the same texts.
std::uint64_t next_run_id() {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

std::string status_word(const PasteStackProgress& p) {
  // Tested first because a changed target also sets paused, and that word would hide the reason.
  if (p.target_changed) return "target changed";
  if (p.paused) return "paused";
  return "active";
}

}  // namespace

Shortcut paste_stack_shortcut() {
  return make_shortcut(modifier::kControl, 'V');
}

PasteStackSnapshot paste_stack_snapshot(Services& services) {
  return services.state.paste_stack->run.with([](const std::optional<SequentialPasteRun>& run) {
    if (!run) return PasteStackSnapshot{};
    return PasteStackSnapshot{true,       run->paused,       run->target_changed,
                              run->index, run->texts.size(), run->target_app};
  });
}

bool start_paste_stack(Services& services, std::vector<std::string> texts,
                       std::optional<std::uint64_t> start_index) {
  if (texts.empty()) return false;
  const std::size_t count = texts.size();
  // With 3 texts, a start of 7 becomes 2. The empty list was turned away above, so count - 1
  // cannot wrap.
  const std::size_t index =
      start_index ? static_cast<std::size_t>(std::min<std::uint64_t>(*start_index, count - 1)) : 0;
  // An earlier run is dropped; a step still running for it sees another id and leaves this one be.
  const std::optional<std::string> target = services.state.paste_target.get();
  SequentialPasteRun run{std::move(texts), target, index, false, false};
  run.id = next_run_id();
  // Stored before Ctrl+V is taken, so a press that arrives at once finds its run; a failed take
  // removes it again.
  services.state.paste_stack->run.set(std::move(run));
  if (!take_shortcut(services)) {
    services.state.paste_stack->run.set(std::nullopt);
    log_diagnostic(kTag, "paste stack not started: Ctrl+V is held by another client");
    return false;
  }
  hide_paste_strip(services);
  restore_source_focus(services);
  log_diagnostic(kTag, "paste stack started: total=" + std::to_string(count) + " index=" +
                           std::to_string(index) + " target=" + target.value_or("none"));
  publish_paste_stack_progress(services,
                               {remaining_of(count, index), count, true, false, index, false});
  return true;
}

void pause_paste_stack(Services& services, bool paused) {
  bool now_paused = true;
  if (paused) {
    give_back_shortcut(services);
  } else {
    // Without this check a resume with no run would take Ctrl+V with nothing to paste.
    if (!services.state.paste_stack->run.get()) return;
    now_paused = !take_shortcut(services);
  }
  services.state.paste_stack->run.with([&](std::optional<SequentialPasteRun>& run) {
    // The run may have ended since the check above, as its lock is not held while the shortcut is
    // taken.
    if (!run) return;
    run->paused = now_paused;
    if (!now_paused) {
      run->target_app.reset();
      run->target_changed = false;
    }
  });
  refresh_paste_stack_progress(services);
}

void skip_paste_stack(Services& services) {
  // The lock covers only the index change; cancelling and refreshing take it themselves, so they
  // come after. With 3 texts at index 2, next is 3 and the run ends.
  const bool ended =
      services.state.paste_stack->run.with([](std::optional<SequentialPasteRun>& run) {
        if (!run) return false;
        const std::size_t next = run->index + 1;
        run->index = std::min(run->texts.size(), next);
        return next >= run->texts.size();
      });
  if (ended) {
    cancel_paste_stack(services);
  } else {
    refresh_paste_stack_progress(services);
  }
}

void repeat_paste_stack(Services& services) {
  services.state.paste_stack->run.with([](std::optional<SequentialPasteRun>& run) {
    // At index 0 there is nothing to go back to, and the unsigned index would wrap.
    if (run && run->index > 0) --run->index;
  });
  refresh_paste_stack_progress(services);
}

void reset_paste_stack(Services& services) {
  services.state.paste_stack->run.with([](std::optional<SequentialPasteRun>& run) {
    if (run) run->index = 0;
  });
  refresh_paste_stack_progress(services);
}

void cancel_paste_stack(Services& services) {
  const auto run =
      services.state.paste_stack->run.with([](std::optional<SequentialPasteRun>& current) {
        // Moved out and cleared under one lock, so of two cancels at the same time only one gets
        // the run; the other publishes default progress.
        return std::exchange(current, std::nullopt);
      });
  give_back_shortcut(services);
  PasteStackProgress progress;
  if (run) {
    progress = {remaining_of(run->texts.size(), run->index),
                run->texts.size(),
                false,
                false,
                run->index,
                false};
  }
  log_diagnostic(kTag, "paste stack ended at " + std::to_string(progress.current_index) + " of " +
                           std::to_string(progress.total));
  publish_paste_stack_progress(services, progress);
}

void tray_cancel_paste_stack(Services& services) {
  cancel_paste_stack(services);
}

PasteStackProgress get_paste_stack_progress(Services& services) {
  return services.state.paste_stack->run.with([](const std::optional<SequentialPasteRun>& run) {
    return run ? progress_of(*run) : PasteStackProgress{};
  });
}

void refresh_paste_stack_progress(Services& services) {
  const auto progress = services.state.paste_stack->run.with(
      [](const std::optional<SequentialPasteRun>& run) -> std::optional<PasteStackProgress> {
        if (!run) return std::nullopt;
        return progress_of(*run);
      });
  // Published after the lock is released, because the tray and the windows are told from here.
  if (progress) publish_paste_stack_progress(services, *progress);
}

// Without an active run the enabled flags keep their defaults, and the tooltip is free to show the
// capture pause instead.
PasteStackTrayView paste_stack_tray_view(Services& services, const PasteStackProgress& p) {
  PasteStackTrayView view;
  view.progress = p;
  if (p.active) {
    const std::string status = status_word(p) + " · " + std::to_string(p.remaining) + " remaining";
    view.tooltip = "Tarno · paste stack " + status;
    view.submenu_title = "Paste Stack · " + status;
    view.repeat_enabled = p.current_index > 0;
    view.skip_enabled = p.remaining > 0;
    view.pause_label = p.paused ? "Resume" : "Pause";
    view.pause_enabled = true;
    view.stop_enabled = true;
  } else {
    view.tooltip = services.state.capture_pause.get().paused ? "Tarno · capture paused" : "Tarno";
    view.submenu_title = "Paste Stack";
    view.pause_label = "Pause";
  }
  return view;
}

std::optional<PasteStackProgress> published_paste_stack_progress(Services& services) {
  return services.state.paste_stack->published_progress.get();
}

void publish_paste_stack_progress(Services& services, const PasteStackProgress& progress) {
  // Kept first, so a listener that asks in answer to the notice reads this progress or a later
  // one.
  services.state.paste_stack->published_progress.set(progress);
  services.state.tray_notice->send(paste_stack_tray_view(services, progress));
  (void)bridge::emit_all(services.events, bridge::event::kPasteStackChanged, progress);
}

// Waits at most 2 s, unlike paste_into_target, so a busy main thread cannot hold the step, and
// with it step_busy, for good.
bool paste_keystroke_on_main_thread(Services& services) {
  try {
    auto answer =
        services.main_thread.invoke([&services] { return inject_v_with_held_ctrl(services); });
    if (answer.wait_for(std::chrono::milliseconds(kStackKeystrokeWaitMs)) !=
        std::future_status::ready) {
      log_diagnostic(kTag, "paste stack keystroke: no answer from the main thread in time");
      return false;
    }
    return answer.get();
  } catch (...) {
    // The main thread is gone, or the task was dropped without running.
    return false;
  }
}

void paste_next_stack_item(Services& services) {
  // The exchange tests and sets in one go. The guard is built only by the press that won, so a
  // dropped press does not clear the flag of the running step.
  if (services.state.paste_stack->step_busy.exchange(true)) return;
  BusyGuard busy{services.state.paste_stack->step_busy};
  // Read before anything we do can move the focus.
  const auto exe = window_process_path_foreground(services);

  const bool target_changed =
      services.state.paste_stack->run.with([&](std::optional<SequentialPasteRun>& run) {
        if (!run) return false;
        // The first press fixes the target when none is set. If exe could not be read, target_app
        // stays empty and the next press tries again.
        if (!run->target_app) {
          run->target_app = exe;
          return false;
        }
        // An executable that cannot be read never counts as a change.
        if (exe && *exe != *run->target_app) {
          run->paused = true;
          run->target_changed = true;
          return true;
        }
        return false;
      });
  if (target_changed) {
    log_diagnostic(kTag, "paste stack press from another application: " + exe.value_or("none"));
    // With the run paused, Ctrl+V must reach the application in front again. Resuming takes it
    // back and lets the next press fix a new target.
    give_back_shortcut(services);
    refresh_paste_stack_progress(services);
    return;
  }

  // What a step carries across the unlocked part: its text by value, and the run id and index to
  // compare with afterwards.
  struct Step {
    std::string text;
    std::size_t total = 0;
    std::size_t at = 0;
    std::uint64_t run = 0;
  };
  const auto step = services.state.paste_stack->run.with(
      [](const std::optional<SequentialPasteRun>& run) -> std::optional<Step> {
        // A step that ends here has not yet given Ctrl+V back, so the shortcut stays as it was.
        if (!run || run->paused || run->index >= run->texts.size()) return std::nullopt;
        return Step{run->texts[run->index], run->texts.size(), run->index, run->id};
      });
  if (!step) return;

  // The typed keystroke must not come back to us as another press.
  give_back_shortcut(services);
  bool pasted = false;
  if (services.clipboard != nullptr) {
    const Status written = write_clip_to_clipboard(
        {*services.clipboard, services.state, services.clock}, step->text, std::nullopt);
    if (written) {
      wait_key_released(services);
      pasted = paste_keystroke_on_main_thread(services);
    } else {
      log_diagnostic(kTag, "paste stack clipboard write failed: " + written.error());
    }
  }
  // step_busy is still set, so no other step can overwrite the clipboard while the target reads
  // this text.
  std::this_thread::sleep_for(std::chrono::milliseconds(kStackAfterPasteMs));

  const auto after = services.state.paste_stack->run.with(
      [&](std::optional<SequentialPasteRun>& run) -> std::optional<SequentialPasteRun> {
        if (!run || run->id != step->run) return std::nullopt;  // ended or replaced meanwhile
        // A repeat, skip or reset made during the step wins.
        if (pasted && run->index == step->at) run->index = step->at + 1;
        // Carries no texts, which is why the total below comes from the step.
        SequentialPasteRun view;
        view.index = run->index;
        view.paused = run->paused;
        view.target_changed = run->target_changed;
        return view;
      });
  if (!after) {
    // A run started during the step may have found Ctrl+V still ours and kept it, before this
    // step gave it back.
    const auto now = paste_stack_snapshot(services);
    if (now.active && !now.paused) (void)take_shortcut(services);
    return;
  }
  const std::string stepped = std::string("paste stack step: pasted=") +
                              (pasted ? "true" : "false") + " next=" + std::to_string(after->index);
  // The run ends before Ctrl+V would be taken again; the cancel publishes the final position as
  // inactive.
  if (after->index >= step->total) {
    log_diagnostic(kTag, stepped);
    cancel_paste_stack(services);
    return;
  }
  // A pause made during the step keeps Ctrl+V released: taken again, the next press would be
  // swallowed by a paused run.
  if (!after->paused) (void)take_shortcut(services);
  // Logged once the run holds Ctrl+V again, so the line says the next press is the run's.
  log_diagnostic(kTag, stepped);
  publish_paste_stack_progress(
      services, {remaining_of(step->total, after->index), step->total, true, after->paused,
                 after->index, after->target_changed});
}

void run_paste_stack_step(Services& services) {
  // Set before the thread starts. Set by the thread itself, it could land after a quick release,
  // and wait_key_released would run its full 500 ms.
  services.state.paste_stack->key_down.store(true);
  if (!thread_registry().run("tarno-stack", [&services] { paste_next_stack_item(services); })) {
    log_diagnostic(kTag, "a paste-stack step's thread could not be started; the press is lost");
  }
}

void paste_stack_key_released(Services& services) {
  // Ends the polling in wait_key_released, which looks about every 2 ms.
  services.state.paste_stack->key_down.store(false);
}

}  // namespace tarno
