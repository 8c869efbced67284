#pragma once

#include <filesystem>

#include "llm/llm_records.h"
#include "state/app_state.h"

namespace tarno {
namespace bridge {
class CommandRegistry;
}

// The language-model preset commands and the model-group backup commands (which stop the
// language-model worker for the `llm` group).
void register_llm_commands(bridge::CommandRegistry& registry);

// The reply of `llm_models`: the pages poll it every 500 ms while a download runs.
LlmModels llm_models_reply(const LlmState& llm, const std::filesystem::path& root);

}  // namespace tarno
