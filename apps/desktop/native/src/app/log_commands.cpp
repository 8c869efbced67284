// Command handlers over the diagnostic logger's two rings.
#include "app/log_commands.h"

#include "bridge/handler.h"
#include "bridge/registry.h"
#include "core/diagnostic_log.h"

namespace tarno {

using bridge::Arg;
using bridge::with;

// None of the three handlers uses the Services it is given: each goes straight to the logger's
// free functions, so they need none of the backends that start-up fills in.
void register_log_commands(bridge::CommandRegistry& registry) {
  registry.register_handler("diagnostic_log_lines",
                            with().run([](Services&) { return diagnostic_log_lines(); }));
  registry.register_handler("support_log_lines",
                            with().run([](Services&) { return support_log_lines(); }));
  registry.register_handler("record_support_line",
                            with(Arg<std::string>{"line"}).run([](Services&, std::string line) {
                              // The handler owns its copy of the text, so it can be moved on;
                              // `line` must not be read after this.
                              record_support_line(std::move(line));
                              return Done{};
                            }));
}

}  // namespace tarno
