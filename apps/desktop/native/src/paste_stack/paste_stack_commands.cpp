// The seven synchronous paste-stack commands; they run on the main thread.
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "paste_stack/paste_stack.h"
#include "paste_stack/paste_stack_records.h"

namespace tarno {

// Binds command names to the paste-stack operations and holds no logic of its own. Each
// registration pairs a name and an argument list with a lambda that gets the Services first and
// then the arguments in the listed order. Operations without a result are answered with Done,
// while start and progress pass on what the operation returns.
void register_paste_stack_commands(bridge::CommandRegistry& registry) {
  using bridge::Arg;
  using bridge::OptionalArg;
  using bridge::with;
  registry.register_handler(
      "start_paste_stack",
      with(Arg<std::vector<std::string>>{"texts"}, OptionalArg<std::uint64_t>{"startIndex"})
          .run([](Services& s, std::vector<std::string> texts,
                  std::optional<std::uint64_t> start_index) {
            return start_paste_stack(s, std::move(texts), start_index);
          }));
  registry.register_handler("pause_paste_stack",
                            with(Arg<bool>{"paused"}).run([](Services& s, bool paused) {
                              pause_paste_stack(s, paused);
                              return Done{};
                            }));
  // The inner lambda copies the function pointer because the handler runs after this function has
  // returned. The registry can be captured by reference, as this helper is used only during
  // registration.
  const auto plain = [&registry](const char* name, void (*op)(Services&)) {
    registry.register_handler(name, with().run([op](Services& s) {
      op(s);
      return Done{};
    }));
  };
  plain("skip_paste_stack", skip_paste_stack);
  plain("repeat_paste_stack", repeat_paste_stack);
  plain("reset_paste_stack", reset_paste_stack);
  plain("cancel_paste_stack", cancel_paste_stack);
  registry.register_handler("get_paste_stack_progress",
                            with().run([](Services& s) { return get_paste_stack_progress(s); }));
}

}  // namespace tarno
