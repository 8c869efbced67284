// Which of the executable's five purposes a process serves, decided from its arguments and
// environment before anything else starts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarno {

// The entry's own decision, from the first argument after the program path only.
enum class EntryMode { McpProxy, StripToggle, Run };

// What run() does once the entry has handed over.
enum class RunMode { UninstallCleanup, LlmWorker, Desktop };

struct RunDecision {
  RunMode mode = RunMode::Desktop;
  std::string llm_model_path;  // set for LlmWorker
};

// `args` holds the program path first.
EntryMode decide_entry_mode(const std::vector<std::string>& args);

// `llm_worker` and `llm_model` are the two variables, absent when unset or not valid UTF-8.
RunDecision decide_run_mode(const std::vector<std::string>& args,
                            const std::optional<std::string>& llm_worker,
                            const std::optional<std::string>& llm_model);

// Reads an environment variable; a value that is not valid UTF-8 counts as unset.
std::optional<std::string> env_text(const char* name);

}  // namespace tarno
