// Start-mode decisions of the process entry and run().
#include "app/start_mode.h"

#include "core/utf8.h"

#include <cstdlib>

namespace tarno {

// Sorts a start by exact matches: the entry looks at `args[1]` alone, so "--strip" in second place
// after the program path is left to run(), whose decision scans the whole list for the cleanup
// flag before it considers the worker.
EntryMode decide_entry_mode(const std::vector<std::string>& args) {
  if (args.size() < 2) return EntryMode::Run;
  if (args[1] == "mcp") return EntryMode::McpProxy;
  if (args[1] == "--strip") return EntryMode::StripToggle;
  return EntryMode::Run;
}

RunDecision decide_run_mode(const std::vector<std::string>& args,
                            const std::optional<std::string>& llm_worker,
                            const std::optional<std::string>& llm_model) {
  for (const auto& arg : args) {
    if (arg == "--uninstall-cleanup") return {RunMode::UninstallCleanup, {}};
  }
  // Both variables must be set; one alone gives a Desktop run. An empty value still counts as set.
  if (llm_worker && llm_model) return {RunMode::LlmWorker, *llm_model};
  return {RunMode::Desktop, {}};
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace tarno
