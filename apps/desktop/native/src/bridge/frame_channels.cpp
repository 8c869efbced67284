// Peer-frame channels of the pages, kept in the local-network state.
#include "bridge/frame_channels.h"

#include "bridge/encode.h"
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "core/base64.h"

namespace tarno::bridge {

void subscribe_frame_channel(LanState& lan, const std::string& label, PageChannel channel) {
  std::lock_guard guard(lan.lock);
  lan.frame_channels.insert_or_assign(label, channel);
}

std::size_t deliver_frame_to_pages(LanState& lan, EventSink& sink,
                                   std::span<const std::uint8_t> payload) {
  // One buffer for the whole message: frames may be megabytes.
  std::string message;
  message.reserve(12 + (payload.size() + 2) / 3 * 4);
  message += "{\"bytes\":\"";
  base64_append(message, payload);
  message += "\"}";
  std::size_t delivered = 0;
  std::lock_guard guard(lan.lock);
  for (auto it = lan.frame_channels.begin(); it != lan.frame_channels.end();) {
    // The last channel takes the buffer itself; the others a copy.
    const bool last = std::next(it) == lan.frame_channels.end();
    std::string body = last ? std::exchange(message, {}) : message;
    if (sink.channel_send(it->first, it->second, std::move(body))) {
      ++delivered;
      ++it;
    } else {
      it = lan.frame_channels.erase(it);
    }
  }
  return delivered;
}

void register_frame_channel_commands(CommandRegistry& registry) {
  registry.register_handler(
      "subscribe_p2p_frames",
      with(CallingWindow{}, ChannelArg{})
          .run([](Services& services, std::string label, PageChannel channel) {
            subscribe_frame_channel(*services.state.lan, label, channel);
            return Done{};
          }));
}

}  // namespace tarno::bridge
