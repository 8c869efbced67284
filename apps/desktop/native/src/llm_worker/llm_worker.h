// The language-model worker process: the same executable started with TARNO_LLM_WORKER and
// TARNO_LLM_MODEL set. It loads the model, says "ready", and serves generate requests one at a time
// from standard input, streaming events to standard output, for the rest of its life.
#pragma once

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarno {

// Never returns: exit code 1 after a start-up error, 0 when standard input ends.
[[noreturn]] void run_llm_worker(const std::string& model_path);

// TARNO_LLM_GPU_LAYERS: an optional "+" and decimal digits up to 4294967295, capped at
// 2147483647; anything else, or no value, is 0.
std::int32_t parse_gpu_layers(const std::optional<std::string>& value);

// Inference threads: the processors this process may run on, at most 4; TARNO_LLM_THREADS (1 to 4)
// lowers it for measurements.
int llm_worker_threads(const std::optional<std::string>& override_value, unsigned hardware);

// The processors in an affinity mask of `mask_bytes`; `fallback` when there is no mask or it is
// empty.
unsigned processors_in_mask(const cpu_set_t* mask, std::size_t mask_bytes, unsigned fallback);
// The processors the calling thread may run on (its affinity mask, as a container's processor limit
// or taskset narrows it), else the machine's count.
unsigned usable_processors();

// How the worker tokenises one request's prompt, for checks: the prompt's token count and how many
// of them are control tokens (role markers and the like). None when the model does not load.
struct PromptShape {
  std::size_t tokens = 0;
  std::size_t control_tokens = 0;
};
std::optional<PromptShape> worker_prompt_shape(const std::string& model_path,
                                               const std::string& system, const std::string& user);

}  // namespace tarno
