// Commands of the on-device models that run in the core: embed_search_text and classify_text.
#pragma once

#include "core/clock.h"

namespace tarno {
namespace bridge {
class CommandRegistry;
}

void register_ai_runtime_commands(bridge::CommandRegistry& registry);

// The idle timer: every 30 s, empties the embedding slot after 300 s without use. Its thread is
// never joined; it ends with the process.
void start_ai_idle_reaper(const Clock& clock);

}  // namespace tarno
