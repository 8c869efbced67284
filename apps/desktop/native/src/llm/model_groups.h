// One previous copy per model group: moved aside by rename, moved back, or the installed copy
// removed. Everything is on disk; nothing is remembered between calls.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/outcome.h"
#include "llm/llm_records.h"
#include "state/app_state.h"

namespace tarno {

// `llm` first stops the worker so that no process holds the model file open.
Outcome<bool> backup_model_group(const std::filesystem::path& root, std::string_view group,
                                 LlmState& llm);
Status rollback_model_group(const std::filesystem::path& root, std::string_view group,
                            LlmState& llm);
Status delete_model_group(const std::filesystem::path& root, std::string_view group, LlmState& llm);
ModelRollbackStatus model_rollback_status(const std::filesystem::path& root);

}  // namespace tarno
