// Taking a handler's parameters from the call, and the texts of failed bodies.
#include "bridge/handler.h"

#include <charconv>

namespace tarno::bridge {

// Takes the parameters that need no template out of a call, and words the failures of arguments
// and bodies. The JSON-based sources go through CallArguments::lookup, which parses the body on
// first use and then answers from the kept tree; the window label and the raw body come directly
// from the call. A failed take becomes the call's error reply before the body runs, while the two
// "panicked" texts describe exceptions that a running body let escape.
std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out.append(key).append("` for command `").append(command).append("`: ").append(reason);
  return out;
}

std::string command_panicked(std::string_view command, std::exception_ptr error) {
  return std::string(command) + " failed unexpectedly: " + describe_exception(error);
}

std::string job_panicked(std::exception_ptr error) {
  return "The blocking job panicked: " + describe_exception(error);
}

Outcome<const ArgValue*> CallArguments::lookup(std::string_view key) {
  const auto* json = std::get_if<JsonBody>(&call_.body);
  if (json == nullptr) {
    return fail("command " + call_.name + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  // The outcome is kept even when parsing fails, so later lookups repeat the same reason without
  // parsing again. Empty text counts as {}, which lets a command without arguments send no body.
  if (!parsed_) parsed_.emplace(parse_arguments(json->text.empty() ? "{}" : json->text));
  if (!*parsed_) return parsed_->failure();
  const ArgValue& body = parsed_->value();
  // In a body such as [1] each key counts as absent: a required argument reports a missing key, an
  // optional one is simply empty.
  if (body.kind != ArgValue::Kind::Object) return static_cast<const ArgValue*>(nullptr);
  // Points into parsed_, so the result is valid only while this CallArguments lives.
  return body.find(key);
}

Outcome<std::string> take(const CallingWindow&, CallArguments& args) {
  return args.call().window;
}

Outcome<RawRequest> take(const WholeRequest&, CallArguments& args) {
  CommandCall& call = args.call();
  auto* raw = std::get_if<RawBody>(&call.body);
  if (raw == nullptr) return fail(call.name + " takes a binary body");
  RawRequest request;
  // Moved out of the call, not copied; the call's own body must not be read for its bytes
  // afterwards.
  request.body = std::move(raw->bytes);
  for (const auto& [name, value] : call.headers) request.headers.emplace(name, value);
  return request;
}

Outcome<PageChannel> take(const ChannelArg& source, CallArguments& args) {
  const auto& name = args.call().name;
  auto found = args.lookup(source.key);
  if (!found) return fail(invalid_args(source.key, name, found.error()));
  if (*found == nullptr) {
    return fail(invalid_args(
        source.key, name, "command " + name + " missing required key " + std::string(source.key)));
  }
  const ArgValue& value = **found;
  if (value.kind != ArgValue::Kind::String) {
    return fail(invalid_args(source.key, name, invalid_type(value, "a channel reference")));
  }
  const std::string_view text = value.text;
  PageChannel channel{0, args.call().page};
  const char* digits = text.data() + kChannelPrefix.size();
  const char* end = text.data() + text.size();
  const bool prefixed = text.starts_with(kChannelPrefix) && digits != end;
  const auto parsed =
      prefixed ? std::from_chars(digits, end, channel.id) : std::from_chars_result{};
  // The prefix needs its own test, because the default result used without it also carries the
  // no-error code. After the prefix, "42" gives id 42, "42x" stops short of the end, and a number
  // too large for the id sets an error code.
  if (!prefixed || parsed.ec != std::errc{} || parsed.ptr != end) {
    return fail(invalid_args(source.key, name, invalid_value(value, "a channel reference")));
  }
  return channel;
}

}  // namespace tarno::bridge
