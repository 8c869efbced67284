// The monitor thread's passes.
#include "capture/monitor.h"

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "capture/capture_state.h"
#include "clipboard/own_writes.h"
#include "clipboard/payload.h"
#include "clipboard/reading.h"
#include "core/diagnostic_log.h"
#include "core/threads.h"
#include "storage/paths.h"

namespace tarno {
namespace {

// Monitors still running, so a shutdown or a test can wait for the retired ones, and the
// clipboards they read, so a shutdown can end a read that an owner drags out.
std::mutex g_live_lock;
std::condition_variable g_live_changed;
int g_live = 0;
std::vector<Clipboard*> g_live_clipboards;
// Joined at the stop, so no monitor is still tearing down (its thread-local state half freed)
// when the process ends.
std::vector<ThreadHandle> g_threads;

void retire(Clipboard* clipboard) {
  std::lock_guard guard(g_live_lock);
  --g_live;
  if (auto it = std::find(g_live_clipboards.begin(), g_live_clipboards.end(), clipboard);
      it != g_live_clipboards.end()) {
    g_live_clipboards.erase(it);
  }
}

std::string trim(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::uint64_t clipboard_sequence(const ClipboardOwner& owner, std::optional<std::uint64_t> last) {
  if (!owner.taken_at && owner.window != 0 && last &&
      (*last >> 32) == (owner.window & 0xFFFFFFFF)) {
    return *last;
  }
  return ((owner.window & 0xFFFFFFFF) << 32) | owner.taken_at.value_or(0);
}

std::optional<std::uint64_t> load_clipboard_sequence(
    const std::optional<std::filesystem::path>& folder) {
  if (!folder) return std::nullopt;
  std::ifstream in(*folder / kClipboardSequenceFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = trim(buffer.str());
  if (!text.empty() && text.front() == '+') text.erase(0, 1);
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

void save_clipboard_sequence(const std::optional<std::filesystem::path>& folder,
                             std::uint64_t number) {
  if (!folder) return;
  if (!create_private_directories(*folder)) return;
  (void)write_private_file(*folder / kClipboardSequenceFile, std::to_string(number));
}

void run_clipboard_monitor(MonitorContext context, std::uint64_t generation) {
  AppState& state = context.state;
  Clipboard& clipboard = context.clipboard;
  state.capture->status.with([](CaptureStatus& status) { status.clipboard_access = "granted"; });
  std::optional<std::uint64_t> last = load_clipboard_sequence(context.folder);
  std::optional<std::string> last_pixel_hash;
  std::uint64_t seen = clipboard.change_count();
  for (;;) {
    const std::uint64_t now = clipboard.wait_change(seen, kMonitorWait);
    if (now != seen) {
      // A burst of owner changes (one application writing, then another) settles first.
      std::this_thread::sleep_for(kMonitorSettle);
      seen = now;
    }
    if (state.capture->monitor_generation.load() != generation) return;
    const Instant tick = context.clock.now();
    state.capture->status.with([&](CaptureStatus& status) { status.last_monitor_tick = tick; });
    const bool paused = is_capture_paused(state, context.clock);
    // A pause that has run out shows as ended within a pass.
    state.tray_notice->send(TrayStatusChanged{});
    const std::uint64_t sequence = clipboard_sequence(clipboard.owner(), last);
    if (paused) {
      // What is copied during a pause is never captured, not even after it ends.
      if (last != sequence) {
        save_clipboard_sequence(context.folder, sequence);
        last = sequence;
      }
      continue;
    }
    if (last == sequence) continue;
    ClipboardReadResult result = capture_clipboard(clipboard, last_pixel_hash);
    if (std::holds_alternative<NothingToCapture>(result)) continue;  // read again next pass
    // Another owner came while this one was read: what was read may be partly of either, and the
    // next pass reads the new one whole.
    if (clipboard.change_count() != seen) continue;
    if (std::holds_alternative<SameImage>(result)) {
      save_clipboard_sequence(context.folder, sequence);
      // Uses up a pending own write of that picture.
      (void)is_self_write(state, context.clock, state.capture->last_fingerprint.get());
      last = sequence;
      continue;
    }
    auto& captured = std::get<Captured>(result);
    ClipPayload& payload = captured.payload;
    last_pixel_hash = payload.pixel_hash;
    state.capture->last_fingerprint.set(captured.fingerprint);
    save_clipboard_sequence(context.folder, sequence);
    last = sequence;
    if (is_self_write(state, context.clock, captured.fingerprint)) continue;
    const std::optional<std::size_t> blob_size =
        payload.blob ? std::optional<std::size_t>(payload.blob->size()) : std::nullopt;
    stash_capture_bytes(state, payload);
    deliver_clip_payload(state, context.events, payload, blob_size);
  }
}

void start_clipboard_monitor(const MonitorContext& context) {
  const std::uint64_t generation = context.state.capture->monitor_generation.fetch_add(1) + 1;
  // A monitor that has not made its first pass yet is not stalled.
  const Instant started = context.clock.now();
  context.state.capture->status.with(
      [&](CaptureStatus& status) { status.last_monitor_tick = started; });
  Clipboard* clipboard = &context.clipboard;
  {
    std::lock_guard guard(g_live_lock);
    ++g_live;
    g_live_clipboards.push_back(clipboard);
  }
  auto running = thread_registry().start("tarno-clipboard", [context, generation, clipboard] {
    run_clipboard_monitor(context, generation);
    retire(clipboard);
    g_live_changed.notify_all();
  });
  if (!running) {
    retire(clipboard);
    log_diagnostic("capture", "the clipboard monitor could not start: " + running.error());
    return;
  }
  std::lock_guard guard(g_live_lock);
  g_threads.push_back(std::move(running).value());
}

void stop_clipboard_monitors(AppState& state) {
  state.capture->monitor_generation.fetch_add(1);
  std::unique_lock guard(g_live_lock);
  for (Clipboard* clipboard : g_live_clipboards) clipboard->end_reads();
  g_live_changed.wait(guard, [] { return g_live == 0; });
  std::vector<ThreadHandle> ended = std::move(g_threads);
  g_threads.clear();
  guard.unlock();
  for (auto& thread : ended) thread.join();
}

}  // namespace tarno
