#pragma once

namespace tarno {
namespace bridge {
class CommandRegistry;
}

// The language-model preset commands and the model-group backup commands (which stop the
// language-model worker for the `llm` group).
void register_llm_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
