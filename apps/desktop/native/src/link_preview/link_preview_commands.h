#pragma once

#include <functional>

#include "link_preview/guarded_fetch.h"

namespace tarno {
namespace bridge {
class CommandRegistry;
}

// fetch_link_preview, each call under the guard `guard` gives. Only test programs pass another
// guard than the product's (one that opens loopback to a site of their own).
void register_link_preview_commands(bridge::CommandRegistry& registry,
                                    std::function<FetchGuard()> guard = default_fetch_guard);

}  // namespace tarno
