// The commands that read the diagnostic rings and add support lines.
#pragma once

namespace tarno {
namespace bridge {
class CommandRegistry;
}

// diagnostic_log_lines, support_log_lines and record_support_line.
void register_log_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
