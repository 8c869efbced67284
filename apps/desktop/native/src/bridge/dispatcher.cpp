// Name matching, body and header checks, and the hand-over to the handler on the thread its mode
// asks for.
#include "bridge/dispatcher.h"
#include "core/utf8.h"

#include <optional>

#include "bridge/blocking.h"
#include "bridge/catalogue.h"
#include "bridge/registry.h"

namespace tarno {
namespace {

using bridge::Body;
using bridge::CommandInfo;
using bridge::Need;

// A header value counts only when every byte is a tab or visible ASCII.
bool counts(const std::string& value) {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// Checks a raw-body command's body and headers before any work; leaves in the call only the
// headers that count. Answers the refusal (or the null answer of a JSON body where that is the
// rule), or nothing when the call may go on.
std::optional<CallReply> check_body(const CommandInfo& info, CommandCall& call) {
  if (info.body == Body::Json) {
    call.headers.clear();  // only the raw-body commands read headers
    return std::nullopt;
  }
  if (std::holds_alternative<JsonBody>(call.body)) {
    if (info.body == Body::RawOrNull) return JsonReply{"null"};
    if (info.json_refusal != nullptr) return ErrorReply{info.json_refusal};
    return ErrorReply{std::string(info.name) + " takes a binary body"};
  }
  std::map<std::string, std::string> counting;
  for (auto& [name, value] : call.headers) {
    if (counts(value)) counting.insert_or_assign(ascii_lower(name), std::move(value));
  }
  call.headers = std::move(counting);
  for (const auto& rule : info.headers) {
    if (rule.need == Need::Optional) continue;
    const auto it = call.headers.find(std::string(rule.name));
    const bool missing =
        it == call.headers.end() || (rule.need == Need::RequiredNonEmpty && it->second.empty());
    if (missing) {
      return ErrorReply{std::string(info.name) + " needs a " + std::string(rule.name) + " header"};
    }
  }
  return std::nullopt;
}

void run_call(Services& services, const CommandInfo& info, const bridge::Handler* handler,
              CommandCall call) {
  if (auto refusal = check_body(info, call)) return call.responder.respond(std::move(*refusal));
  if (handler == nullptr) {
    return call.responder.respond(ErrorReply{bridge::not_available(info.name)});
  }
  handler->invoke(services, std::move(call), info.mode);
}

}  // namespace

std::string command_not_found(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

bool dispatch_command(Services& services, CommandCall& call) {
  const CommandInfo* info = bridge::find_command(call.name);
  if (info == nullptr) return false;
  const bridge::Handler* handler =
      services.commands != nullptr ? services.commands->find(*info) : nullptr;
  if (info->mode == bridge::Mode::Sync) {
    run_call(services, *info, handler, std::move(call));
  } else if (info->mode == bridge::Mode::AsyncPool) {
    // The task of an async+pool command would only hand its body to the pool and wait: the pool
    // job takes the arguments, runs the body and answers, two thread hops fewer per call. A job
    // the stopped pool drops unrun answers as a cancelled blocking job.
    struct PoolCall {
      explicit PoolCall(CommandCall c) : call(std::move(c)) {}
      PoolCall(const PoolCall&) = delete;
      PoolCall& operator=(const PoolCall&) = delete;
      CommandCall call;
      bool ran = false;
      ~PoolCall() {
        if (!ran) call.responder.respond(ErrorReply{bridge::kJobCancelled});
      }
    };
    auto pending = std::make_shared<PoolCall>(std::move(call));
    services.runtime.spawn_blocking([&services, info, handler, pending] {
      pending->ran = true;
      run_call(services, *info, handler, std::move(pending->call));
    });
  } else {
    services.runtime.spawn([&services, info, handler, task = std::move(call)]() mutable {
      run_call(services, *info, handler, std::move(task));
    });
  }
  return true;
}

}  // namespace tarno
