// Which handler serves each command of the catalogue. Each area registers its own handlers:
//
//   void register_capture_commands(bridge::CommandRegistry& registry);   // in the area
//   registry.register_handler("copy_text", with(Arg<std::string>{"text"}, ...).run(...));
//
// and the application's builtin_commands() (app/) calls every area's registration once. A command
// without a handler answers
// "{name} is not available in this build yet."
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/catalogue.h"
#include "bridge/handler.h"
#include "core/outcome.h"

namespace tarno::bridge {

class CommandRegistry {
 public:
  CommandRegistry();

  // Attaches the handler of one command. Refuses, changing nothing and noting why in refusals(),
  // when `name` is not a command, already has a handler, or the handler's reply kind (JSON or raw
  // bytes) is not the command's.
  bool register_handler(std::string_view name, Handler handler);
  const std::vector<std::string>& refusals() const { return refusals_; }

  // The handler of a command, or null when it has none yet.
  const Handler* find(const CommandInfo& info) const;
  std::size_t size() const;

 private:
  bool refuse(std::string why);

  std::vector<std::optional<Handler>> handlers_;  // by catalogue position
  std::vector<std::string> refusals_;
};

// "{name} is not available in this build yet."
std::string not_available(std::string_view name);

}  // namespace tarno::bridge
