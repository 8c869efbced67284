// The handler table beside the catalogue.
#include "bridge/registry.h"

#include <string>

namespace tarno::bridge {

// Keeps one optional handler slot for each catalogue entry, with the command's catalogue position
// as the index. The table is sized once, here; registration fills an empty slot or records a
// refusal, and lookup and counting only read.
CommandRegistry::CommandRegistry() : handlers_(command_catalogue().size()) {}

bool CommandRegistry::register_handler(std::string_view name, Handler handler) {
  const CommandInfo* info = find_command(name);
  if (info == nullptr) return refuse(std::string(name) + " is not a command.");
  auto& slot = handlers_[catalogue_index(*info)];
  if (slot) return refuse(std::string(name) + " already has a handler.");
  if (handler.reply != info->reply) {
    return refuse(std::string(name) + (info->reply == Reply::Bytes
                                           ? " answers raw bytes, not JSON."
                                           : " answers JSON, not raw bytes."));
  }
  if (!handler.invoke) return refuse(std::string(name) + " was given an empty handler.");
  slot.emplace(std::move(handler));
  return true;
}

bool CommandRegistry::refuse(std::string why) {
  refusals_.push_back(std::move(why));
  return false;
}

const Handler* CommandRegistry::find(const CommandInfo& info) const {
  const auto& slot = handlers_[catalogue_index(info)];
  // Points into the table itself. Slots are not added after construction and a filled one is not
  // replaced, so callers can keep the pointer while the registry stays in place.
  return slot ? &*slot : nullptr;
}

std::size_t CommandRegistry::size() const {
  std::size_t n = 0;
  for (const auto& slot : handlers_) n += slot.has_value();
  return n;
}

std::string not_available(std::string_view name) {
  return std::string(name) + " is not available in this build yet.";
}

}  // namespace tarno::bridge
