/*
 * Keeps at most one language-model child process per slot, writing requests to it as JSON lines
 * and passing its events on. A submission finds or starts the worker under the slot's lock and
 * raises a shared pending count, then writes after releasing that lock, so a slow pipe does not
 * hold up the slot. One pump thread per worker reads the answers and lowers the count as
 * generations end. The idle reaper relies on that count and on the time of last use to decide when
 * the process may go.
 */
#include "llm/worker_supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "bridge/events.h"
#include "core/diagnostic_log.h"
#include "core/threads.h"
#include "core/utf8.h"
#include "llm/presets.h"
#include "state/llm_worker_state.h"

extern char** environ;

namespace fs = std::filesystem;

namespace tarno {

namespace {

using Pending = std::atomic<std::uint64_t>;

std::string system_text(int error) {
  return std::strerror(error);
}

void emit_event(EventSink& events, const WorkerEvent& event) {
  events.emit_all(bridge::event::kLlmEvent, worker_event_to_json(event));
}

// Stops at zero instead of subtracting blindly: the pump may already have cleared the count, and 0
// minus 1 would wrap to a huge value that keeps the idle reaper from ending the worker. A failed
// exchange reloads `now`, so the zero test runs again on the fresh value.
void count_down(Pending& pending) {
  std::uint64_t now = pending.load();
  while (now > 0 && !pending.compare_exchange_weak(now, now - 1)) {
  }
}

// Runs until the output ends or a line is not valid UTF-8; a line that is valid but does not parse
// is skipped. It owns `out_fd`, and its share of `pending` keeps the counter alive apart from the
// worker record.
void pump_worker_events(EventSink& events, int out_fd, std::shared_ptr<Pending> pending) {
  LineReader reader(out_fd);
  while (auto line = reader.next()) {
    if (!is_valid_utf8(*line)) break;
    auto event = parse_worker_event(*line);
    if (!event) continue;
    // Tokens and "ready" leave the count alone. A start-up error may arrive with nothing pending,
    // and the count then stays 0.
    if (event->kind == WorkerEvent::Kind::Done || event->kind == WorkerEvent::Kind::Error)
      count_down(*pending);
    emit_event(events, *event);
  }
  ::close(out_fd);
  // Reads and clears in one step, so three unanswered requests give a single stop error with an
  // empty id, and a late count_down finds zero.
  if (pending->exchange(0) != 0) emit_event(events, WorkerEvent::error("", kWorkerStopped));
}

// WNOHANG gives 0 while the child still runs. Getting the pid back also reaps the child, after
// which the number may belong to another process, so the caller must drop it.
bool process_ended(pid_t pid) {
  int status = 0;
  const pid_t got = ::waitpid(pid, &status, WNOHANG);
  if (got == pid) return true;
  return got < 0;  // the question failed: treated as ended
}

// The worker's environment: ours with the three variables set.
std::vector<std::string> worker_environment(const fs::path& model) {
  std::vector<std::string> env;
  // Inherited copies are left out because a lookup that takes the first match would otherwise find
  // the old value before the one appended below.
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.starts_with("TARNO_LLM_WORKER=") || entry.starts_with("TARNO_LLM_MODEL=") ||
        entry.starts_with("TARNO_LLM_GPU_LAYERS="))
      continue;
    env.emplace_back(entry);
  }
  env.push_back("TARNO_LLM_WORKER=1");
  env.push_back("TARNO_LLM_MODEL=" + model.string());
  env.push_back("TARNO_LLM_GPU_LAYERS=999");
  return env;
}

Outcome<std::string> worker_program(const LlmWorkerState& slot) {
  if (!slot.program.empty()) return slot.program;
  std::error_code ec;
  auto self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("Unable to locate the app binary: " + ec.message());
  return self.string();
}

// Starts a worker into the empty slot; the caller holds the lock.
Outcome<Done> start_worker_locked(LlmWorkerState& slot, EventSink& events, const Clock& clock,
                                  const fs::path& model) {
  // A dead worker's pipe must give an error on write, not end this process.
  static std::once_flag sigpipe_ignored;
  std::call_once(sigpipe_ignored, [] { ::signal(SIGPIPE, SIG_IGN); });

  auto program = worker_program(slot);
  if (!program) return program.failure();
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0)
    return fail("Unable to start the transform worker: " + system_text(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    // Saved first, since the close calls may overwrite errno.
    const int error = errno;
    ::close(in[0]);
    ::close(in[1]);
    return fail("Unable to start the transform worker: " + system_text(error));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicates at 0 and 1 do not carry O_CLOEXEC, so they survive the exec while the original
  // pipe ends close.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Nothing else of ours reaches the worker, whatever other areas opened without O_CLOEXEC.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  auto env_text = worker_environment(model);
  // These pointers refer into `env_text`, which must stay unchanged until the spawn returns.
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<char*> argv = {program->data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), env.data());
  // The child's two ends are closed next, whatever the result: while this process held out[1], the
  // pump would never see the output end.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // posix_spawn returns its error number, so the message uses `rc` and not errno.
  if (rc != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return fail("Unable to start the transform worker: " + system_text(rc));
  }
  auto worker = std::make_unique<LlmWorkerProcess>();
  worker->pid = pid;
  worker->input = std::make_shared<WorkerInput>(in[1]);
  worker->last_used = clock.now();
  worker->pending = std::make_shared<Pending>(0);
  // The thread takes over out[0] and closes it; only when it cannot start is that done here.
  // `events` is held by reference and must outlive the pump.
  auto pump =
      thread_registry().start("tarno-llm-pump", [&events, fd = out[0], pending = worker->pending] {
        pump_worker_events(events, fd, pending);
      });
  if (!pump) {
    ::close(out[0]);
    return fail("Unable to start the transform worker: " + pump.error());  // the process is killed
  }
  worker->pump = std::move(pump).value();
  slot.worker = std::move(worker);
  return Done{};
}

Outcome<Done> ensure_locked(LlmWorkerState& slot, EventSink& events, const Clock& clock,
                            const fs::path& root) {
  // A live worker is kept without comparing its model with the selected preset, so a new choice
  // takes effect only after the old worker has been ended.
  if (slot.worker) {
    if (!process_ended(slot.worker->pid)) {
      slot.worker->last_used = clock.now();
      return Done{};
    }
    slot.worker->pid = -1;  // reaped already
    slot.worker.reset();
  }
  const fs::path model = root / fs::path(selected_llm_preset(root).file);
  std::error_code ec;
  if (!fs::is_regular_file(model, ec))
    return fail("The transform model is not installed at " + model.string() + ".");
  return start_worker_locked(slot, events, clock, model);
}

// Writes one request line; a worker that has stopped reading blocks only this caller.
Outcome<Done> write_line(WorkerInput& input, const WorkerRequest& request) {
  std::string line = worker_request_to_json(request);
  line += '\n';
  // Held for the whole line, so partial writes from two callers cannot mix.
  std::lock_guard lock(input.write);
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(input.fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("Unable to reach the transform worker: " + system_text(errno));
    // A pipe may take only part: if 4096 of 10000 bytes went out, the next write starts at byte
    // 4096.
    written += static_cast<std::size_t>(n);
  }
  return Done{};
}

// A line that reached the worker restarts its idle clock, if the worker is still the one written
// to; a failed write leaves the clock alone.
void mark_used(LlmWorkerState& slot, const std::shared_ptr<WorkerInput>& input,
               const Clock& clock) {
  std::lock_guard lock(slot.lock);
  if (slot.worker && slot.worker->input == input) slot.worker->last_used = clock.now();
}

}  // namespace

Outcome<Done> ensure_llm_worker(LlmState& llm, EventSink& events, const Clock& clock,
                                const fs::path& root) {
  std::lock_guard lock(llm.worker->lock);
  return ensure_locked(*llm.worker, events, clock, root);
}

Outcome<Done> submit_llm_generation(LlmState& llm, EventSink& events, const Clock& clock,
                                    const fs::path& root, GenerateRequest request) {
  // Shared copies keep the input and the counter valid after the lock is released, even if the
  // worker is stopped during the write.
  std::shared_ptr<WorkerInput> input;
  std::shared_ptr<Pending> pending;
  {
    std::lock_guard lock(llm.worker->lock);
    auto& slot = *llm.worker;
    if (auto ready = ensure_locked(slot, events, clock, root); !ready) return ready;
    // Counted before the line leaves, so an answer can never be counted down first.
    pending = slot.worker->pending;
    pending->fetch_add(1);
    input = slot.worker->input;
  }
  auto sent = write_line(*input, WorkerRequest{std::move(request)});
  if (!sent) {
    // No answer will come for an unsent line, so its count is taken back.
    count_down(*pending);
    return sent;
  }
  mark_used(*llm.worker, input, clock);
  return sent;
}

// Leaves the pending count alone: a cancel gets no answer of its own, and one with an unknown id
// changes nothing, so counting it could block the reaper.
Outcome<Done> send_worker_request(LlmState& llm, const Clock& clock, const WorkerRequest& request) {
  std::shared_ptr<WorkerInput> input;
  {
    std::lock_guard lock(llm.worker->lock);
    auto& slot = *llm.worker;
    if (!slot.worker) return fail("The transform worker is not running.");
    input = slot.worker->input;
  }
  auto sent = write_line(*input, request);
  if (sent) mark_used(*llm.worker, input, clock);
  return sent;
}

void stop_llm_worker(LlmState& llm) {
  std::lock_guard lock(llm.worker->lock);
  // The pump never takes this lock, so waiting for it while holding the lock cannot deadlock on
  // it.
  llm.worker->worker.reset();
}

namespace {

bool reap_slot(LlmWorkerState& slot, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(slot.lock);
  auto& worker = slot.worker;
  // Events coming back do not refresh `last_used`, so the pending test is what protects a
  // generation running past 90 s. With nothing pending, 89 s idle keeps the worker and 90 s ends
  // it.
  if (!worker || worker->pending->load() != 0 || now - worker->last_used < kLlmIdleLimit)
    return false;
  worker.reset();
  return true;
}

}  // namespace

bool reap_idle_llm_worker(LlmState& llm, std::chrono::steady_clock::time_point now) {
  return reap_slot(*llm.worker, now);
}

void start_llm_idle_reaper(LlmState& llm, const Clock& clock) {
  // The thread keeps the slot alive by itself, so it may outlast `llm`; it ends with the
  // application.
  const Status started = thread_registry().run("tarno-llm-idle", [slot = llm.worker, &clock] {
    while (rest_unless_stopped(kLlmReaperPeriod)) reap_slot(*slot, clock.now());
  });
  // A failed start is only logged; workers still run, but none is ended for being idle by this
  // thread.
  if (!started) log_diagnostic("llm", started.error());
}

int llm_worker_pid(LlmState& llm) {
  std::lock_guard lock(llm.worker->lock);
  return llm.worker->worker ? llm.worker->worker->pid : 0;
}

}  // namespace tarno
