// Construction of the shared state with its defaults.
#include "state/app_state.h"

#include "state/lan_state.h"
#include "state/llm_worker_state.h"

namespace tarno {

// Builds the shared state so that its local-network record, tray notice and language-model worker
// record exist from construction. The area headers are included here because make_shared needs the
// complete types.
std::shared_ptr<LanState> new_lan_state() {
  return std::make_shared<LanState>();
}

AppState::AppState(std::shared_ptr<DatabaseWorkers> workers, std::shared_ptr<TrayNotice> notice)
    : database_workers(std::move(workers)),
      lan(new_lan_state()),
      tray_notice(notice ? std::move(notice) : std::make_shared<TrayNotice>()) {}

LlmState::LlmState() : worker(std::make_shared<LlmWorkerState>()) {}
LlmState::~LlmState() = default;

}  // namespace tarno
