// The peer-frame channel: each window may subscribe one page channel, and every peer frame meant
// for the pages goes to each subscribed channel as one raw-bytes message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/event_sink.h"
#include "state/lan_state.h"

namespace tarno::bridge {

class CommandRegistry;

// Stores `channel` as the receiver of `label`'s window, dropping the one stored before.
void subscribe_frame_channel(LanState& lan, const std::string& label, PageChannel channel);

// Sends a copy of `payload` to every subscribed channel, in table order, as {"bytes": base64}.
// A channel whose page is gone is removed. Answers how many channels took the frame.
std::size_t deliver_frame_to_pages(LanState& lan, EventSink& sink,
                                   std::span<const std::uint8_t> payload);

// subscribe_p2p_frames.
void register_frame_channel_commands(CommandRegistry& registry);

}  // namespace tarno::bridge
