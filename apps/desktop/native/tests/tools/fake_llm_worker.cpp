// A stand-in language-model worker for the supervision tests, started like the real one: it says
// "ready" and answers each generate with one token holding the model path it was given, then
// "done". A user text "hang" is never answered; "signal" gets a token "queued" at once and its
// "done" when a SIGUSR1 arrives after that; "stall" gets a token "stalled", after which the worker
// never reads its input again.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "llm/worker_protocol.h"

namespace {

std::mutex output;
std::vector<std::string> waiting;

void write_line(const tarno::WorkerEvent& event) {
  const std::string line = tarno::worker_event_to_json(event) + "\n";
  std::lock_guard lock(output);
  if (::write(STDOUT_FILENO, line.data(), line.size()) < 0) std::_Exit(3);
}

}  // namespace

int main() {
  const char* model = std::getenv("TARNO_LLM_MODEL");
  if (std::getenv("TARNO_LLM_WORKER") == nullptr || model == nullptr) return 2;
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  std::thread([usr1] {
    for (;;) {
      int got = 0;
      if (sigwait(&usr1, &got) != 0) continue;
      std::vector<std::string> ids;
      {
        std::lock_guard lock(output);
        ids.swap(waiting);
      }
      for (auto& id : ids) write_line(tarno::WorkerEvent::done(id, false));
    }
  }).detach();
  write_line(tarno::WorkerEvent::ready());
  tarno::LineReader reader(STDIN_FILENO);
  while (auto line = reader.next()) {
    auto request = tarno::parse_worker_request(*line);
    if (!request) continue;
    const auto* generate = std::get_if<tarno::GenerateRequest>(&*request);
    if (generate == nullptr || generate->user == "hang") continue;
    if (generate->user == "stall") {
      write_line(tarno::WorkerEvent::token(generate->id, "stalled"));
      for (;;) ::pause();
    }
    if (generate->user == "signal") {
      {
        std::lock_guard lock(output);
        waiting.push_back(generate->id);
      }
      // Tells the test the request is held, so its signal cannot come before the request.
      write_line(tarno::WorkerEvent::token(generate->id, "queued"));
      continue;
    }
    write_line(tarno::WorkerEvent::token(generate->id, model));
    write_line(tarno::WorkerEvent::done(generate->id, false));
  }
  return 0;
}
