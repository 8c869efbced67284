// Where the core's events go: every window, or one window by label. The shell delivers them into
// the pages; tests record them. Emit through bridge/events.h, which checks names and encodes
// payloads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarno {

// A receiver a page created and passed as a command argument. It lives as long as the page load
// that made it.
struct PageChannel {
  std::uint64_t id = 0;
  std::uint64_t page = 0;
  bool operator==(const PageChannel&) const = default;
};

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is an encoded JSON value. Delivery into a page that is not ready yet is queued.
  virtual void emit_all(std::string_view event, std::string payload_json) = 0;
  virtual void emit_to(std::string_view label, std::string_view event,
                       std::string payload_json) = 0;
  // Sends one message to a page's channel. Answers false, sending nothing, when the window is gone
  // or its page has been replaced since the channel was made.
  virtual bool channel_send(std::string_view label, const PageChannel& channel,
                            std::string message_json) = 0;
};

}  // namespace tarno
