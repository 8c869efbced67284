// Registration of the preview commands.
#include "preview/preview_commands.h"

#include "bridge/registry.h"
#include "os_integration/file_reveal.h"
#include "os_integration/programs.h"
#include "preview/code_runner.h"

namespace tarno {

void register_preview_commands(bridge::CommandRegistry& registry) {
  using namespace bridge;
  // Two names for one operation, so the command set is the same on every platform.
  for (const char* name : {"preview_file", "quick_look_file"}) {
    registry.register_handler(name,
                              with(Arg<std::string>{"path"}).run([](Services& s, std::string path) {
                                return reveal_or_open_file(s, path, false);
                              }));
  }
  registry.register_handler("run_code_confirmed",
                            with(Arg<std::string>{"code"}, Arg<std::string>{"language"})
                                .run([](Services& s, std::string code, std::string language) {
                                  CodeRunnerOptions options;
                                  options.path_list = current_path_list();
                                  return run_code(code, language, options, s.clock);
                                }));
}

}  // namespace tarno
