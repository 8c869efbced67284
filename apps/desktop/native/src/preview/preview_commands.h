// The bridge commands of previews: opening a file with its application, and running a code clip
// after the page's confirmation.
#pragma once

namespace tarno {

namespace bridge {
class CommandRegistry;
}

void register_preview_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
