// Where the core's events go: every window, or one window by label. The shell delivers them into
// the pages; tests record them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarno {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is an encoded JSON value. Delivery into a page that is not ready yet is queued.
  virtual void emit_all(std::string_view event, std::string payload_json) = 0;
  virtual void emit_to(std::string_view label, std::string_view event,
                       std::string payload_json) = 0;
  // Sends one channel message to the window that owns the channel.
  virtual void channel_send(std::string_view label, std::uint64_t channel_id,
                            std::string message_json) = 0;
};

}  // namespace tarno
