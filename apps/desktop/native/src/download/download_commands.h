#pragma once

namespace tarno {
namespace bridge {
class CommandRegistry;
}

// write_ai_model_file, ai_model_install_status, ai_model_source, ai_model_disk_usage,
// download_ai_model_file and verify_ai_models.
void register_download_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
