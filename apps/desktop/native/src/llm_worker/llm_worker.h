// The language-model worker process: the same executable started with TARNO_LLM_WORKER and
// TARNO_LLM_MODEL set. It loads the model, says "ready", and serves generate requests one at a time
// from standard input, streaming events to standard output, for the rest of its life.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarno {

// Never returns: exit code 1 after a start-up error, 0 when standard input ends.
[[noreturn]] void run_llm_worker(const std::string& model_path);

// TARNO_LLM_GPU_LAYERS: an optional "+" and decimal digits up to 4294967295, capped at
// 2147483647; anything else, or no value, is 0.
std::int32_t parse_gpu_layers(const std::optional<std::string>& value);

// Inference threads: the processor's count, at most 4; TARNO_LLM_THREADS (1 to 4) lowers it for
// measurements.
int llm_worker_threads(const std::optional<std::string>& override_value, unsigned hardware);

// How the worker tokenises one request's prompt, for checks: the prompt's token count and how many
// of them are control tokens (role markers and the like). None when the model does not load.
struct PromptShape {
  std::size_t tokens = 0;
  std::size_t control_tokens = 0;
};
std::optional<PromptShape> worker_prompt_shape(const std::string& model_path,
                                               const std::string& system, const std::string& user);

}  // namespace tarno
