#pragma once

namespace tarno {
namespace bridge {
class CommandRegistry;
}

// fetch_link_preview.
void register_link_preview_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
