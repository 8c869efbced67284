// JSON command calls by script message with a reply: "<key>\n<command>\n<argument object>",
// answered with a string, "=" and the JSON answer or "!" and the error sentence. It skips what
// fetch costs a scheme request (a request object, headers, body and response streams). A
// message carries text only, so raw bodies, request headers and byte replies stay on fetch.
#include <random>

#include "bridge/catalogue.h"
#include "shell/gtk_main_thread.h"
#include "shell/shell_impl.h"

namespace tarno::shell {
namespace {

constexpr const char* kNotOurPage = "Commands are only served to Tarno's own pages.";

void send_message_reply(WebKitScriptMessageReply* reply, JSCContext* context, CallReply answer) {
  JSCValue* value = nullptr;
  if (auto* json = std::get_if<JsonReply>(&answer)) {
    value = jsc_value_new_string(context, ("=" + json->text).c_str());
  } else if (std::holds_alternative<BytesReply>(answer)) {
    value = jsc_value_new_string(context, "!That answer is bytes, which only fetch carries.");
  } else {
    value = jsc_value_new_string(context, ("!" + std::get<ErrorReply>(answer).message).c_str());
  }
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

std::string random_message_key() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string key;
  for (int i = 0; i < 4; ++i) {
    const std::uint32_t word = device();
    for (int shift = 0; shift < 32; shift += 4) key += kHex[(word >> shift) & 0xf];
  }
  return key;
}

void Shell::Impl::listen_for_messages(WebKitUserContentManager* content, MessageTarget target) {
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tarno", nullptr);
  g_signal_connect_data(
      content, "script-message-with-reply-received::tarno", G_CALLBACK(&Impl::on_script_message),
      new MessageTarget{target},
      [](gpointer p, GClosure*) { delete static_cast<MessageTarget*>(p); }, GConnectFlags{});
}

gboolean Shell::Impl::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                        WebKitScriptMessageReply* reply, gpointer data) {
  const auto* target = static_cast<MessageTarget*>(data);
  target->impl->handle_message(*target->window, value, reply);
  return TRUE;
}

void Shell::Impl::handle_message(Window& window, JSCValue* value, WebKitScriptMessageReply* reply) {
  const char* page_uri = window.view ? webkit_web_view_get_uri(window.view) : nullptr;
  if (page_uri == nullptr ||
      std::string_view(page_uri).rfind(std::string(kPageOrigin) + "/", 0) != 0) {
    webkit_script_message_reply_return_error_message(reply, kNotOurPage);
    return;
  }
  std::string text;
  if (jsc_value_is_string(value)) {
    char* chars = jsc_value_to_string(value);
    text = chars;
    g_free(chars);
  }
  if (text.size() <= message_key.size() || text.compare(0, message_key.size(), message_key) != 0 ||
      text[message_key.size()] != '\n') {
    webkit_script_message_reply_return_error_message(reply, kNotOurPage);
    return;
  }
  text.erase(0, message_key.size() + 1);
  const std::size_t split = text.find('\n');
  const std::string name = text.substr(0, split);
  if (const auto* info = bridge::find_command(name); info && info->reply == bridge::Reply::Bytes) {
    webkit_script_message_reply_return_error_message(
        reply, (name + " answers bytes and is called by fetch.").c_str());
    return;
  }
  CommandCall call{
      name,
      JsonBody{split == std::string::npos ? std::string("{}") : text.substr(split + 1)},
      {},
      window.config.label,
      Responder([](CallReply) {}),
      window.deliveries.page()};
  webkit_script_message_reply_ref(reply);
  // The answer's value is made in the message's own context and copied to the page from there.
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  call.responder = Responder([reply, context](CallReply answer) {
    auto send = [reply, context, answer = std::move(answer)]() mutable {
      send_message_reply(reply, context, std::move(answer));
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    // A sync command answers inside the message; anything else from the main loop.
    if (g_main_context_is_owner(g_main_context_default())) return send();
    post_to_main_loop(std::move(send));
  });
  route(window, call);
}

}  // namespace tarno::shell
