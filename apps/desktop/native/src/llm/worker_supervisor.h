// The parent's side of the language-model worker: starting it on demand as a child of this
// executable, writing requests, passing its events to the pages as "llm://event", and ending it
// when the model changes or it has been idle long enough.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/clock.h"
#include "core/event_sink.h"
#include "core/outcome.h"
#include "llm/worker_protocol.h"
#include "state/app_state.h"

namespace tarno {

inline constexpr std::chrono::seconds kLlmReaperPeriod{15};
inline constexpr std::chrono::seconds kLlmIdleLimit{90};

// Makes sure a worker runs for the selected preset's file below `root`; refreshes the idle clock of
// one that does.
Outcome<Done> ensure_llm_worker(LlmState& llm, EventSink& events, const Clock& clock,
                                const std::filesystem::path& root);
// `llm_transform`: a worker, then one "generate" line, counted as pending before it is written.
Outcome<Done> submit_llm_generation(LlmState& llm, EventSink& events, const Clock& clock,
                                    const std::filesystem::path& root, GenerateRequest request);
// Writes one request line to the running worker; never starts one.
Outcome<Done> send_worker_request(LlmState& llm, const Clock& clock, const WorkerRequest& request);
// Ends the worker, if one runs, and waits for its process and its pump.
void stop_llm_worker(LlmState& llm);
// One pass of the idle reaper: ends a worker with nothing pending that was last used at least
// 90 s before `now`. Answers whether it ended one.
bool reap_idle_llm_worker(LlmState& llm, std::chrono::steady_clock::time_point now);
// The reaper thread: a pass every 15 s for the life of the process.
void start_llm_idle_reaper(LlmState& llm, const Clock& clock);
// The process id of the running worker, 0 when none runs.
int llm_worker_pid(LlmState& llm);

}  // namespace tarno
