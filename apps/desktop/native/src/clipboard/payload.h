// The capture payload on its way to the page: its JSON form, the bytes tickets that carry its
// picture bytes separately, and delivery to the window that owns capture (or the buffer until one
// claims it).
#pragma once

#include <cstdint>
#include <vector>

#include "bridge/encode.h"
#include "clipboard/clipboard_state.h"
#include "core/event_sink.h"
#include "state/app_state.h"

namespace tarno {

inline constexpr std::size_t kTicketLimit = 24;
inline constexpr std::size_t kOwnerBufferLimit = 16;

// Moves the byte fields into a new ticket and sets bytesTicket; nothing when there are none.
void stash_capture_bytes(AppState& state, ClipPayload& payload);
// The ticket's body (three sections of a 4-byte big-endian length and the bytes), removed from the
// store; empty for an unknown or already taken ticket.
std::vector<std::uint8_t> take_capture_bytes(AppState& state, std::uint64_t ticket);
// Emits "clipboard://changed" to the capture owner, or buffers the payload while there is none.
// `blob_size` is the picture's byte count before the bytes were stashed, for the log line.
void deliver_clip_payload(AppState& state, EventSink& events, const ClipPayload& payload,
                          std::optional<std::size_t> blob_size);

// Its JSON keys, always all of them, in their order.
void encode_fields(bridge::ObjectWriter& out, const ClipPayload& p);

}  // namespace tarno
