// Tickets, the owner buffer and the payload's keys in their order.
#include "clipboard/payload.h"

#include "bridge/events.h"
#include "core/diagnostic_log.h"

namespace tarno {
namespace {

// Splits a captured clip in two: the image bytes are packed into one buffer held under a ticket,
// and the payload travels without them. stash_capture_bytes belongs before deliver_clip_payload,
// since the encoded payload carries only the ticket that take_capture_bytes redeems. Payloads that
// find no capture owner wait in a bounded buffer.
void append_section(std::vector<std::uint8_t>& body,
                    const std::optional<std::vector<std::uint8_t>>& part) {
  const std::uint32_t length = part ? static_cast<std::uint32_t>(part->size()) : 0;
  // The length goes first, high byte first: 258 is written as 0, 0, 1, 2. An absent part gets
  // length 0, so it reads the same as an empty one.
  for (int shift = 24; shift >= 0; shift -= 8) body.push_back(std::uint8_t(length >> shift));
  if (part) body.insert(body.end(), part->begin(), part->end());
}

std::string kind_of(const ClipPayload& p) {
  // The order decides, since a clip can hold several forms: one with both HTML and text is logged
  // as "html".
  if (p.image_dimensions) return "image";
  if (p.files && !p.files->empty()) return "file";
  if (p.html) return "html";
  return "text";
}

}  // namespace

void stash_capture_bytes(AppState& state, ClipPayload& payload) {
  auto blob = std::move(payload.blob);
  auto list = std::move(payload.list_thumbnail);
  auto card = std::move(payload.card_thumbnail);
  // Moving out of an optional leaves it engaged, so the members are reset to make them truly
  // absent.
  payload.blob.reset();
  payload.list_thumbnail.reset();
  payload.card_thumbnail.reset();
  if (!blob && !list && !card) return;
  std::vector<std::uint8_t> body;
  // 12 is three lengths of four bytes: a blob of 5 bytes and a card of 3 make 20 in total.
  body.reserve(12 + (blob ? blob->size() : 0) + (list ? list->size() : 0) +
               (card ? card->size() : 0));
  append_section(body, blob);
  append_section(body, list);
  append_section(body, card);
  payload.bytes_ticket = state.clipboard->capture_bytes.with([&](CaptureBytes& store) {
    // Numbers count upwards, so a ticket whose bytes were dropped at the limit is not handed to a
    // later capture.
    const std::uint64_t ticket = ++store.next_ticket;
    store.held.emplace_back(ticket, std::move(body));
    while (store.held.size() > kTicketLimit) store.held.erase(store.held.begin());
    return ticket;
  });
}

// A ticket works once. An unknown, used or dropped one gives an empty vector, which cannot be
// mistaken for a stored body, as that has at least its 12 length bytes.
std::vector<std::uint8_t> take_capture_bytes(AppState& state, std::uint64_t ticket) {
  return state.clipboard->capture_bytes.with([&](CaptureBytes& store) {
    for (auto it = store.held.begin(); it != store.held.end(); ++it) {
      if (it->first != ticket) continue;
      // Moved out before the erase, which destroys the entry and invalidates `it`; the loop is
      // left right after.
      auto body = std::move(it->second);
      store.held.erase(it);
      return body;
    }
    return std::vector<std::uint8_t>{};
  });
}

void deliver_clip_payload(AppState& state, EventSink& events, const ClipPayload& payload,
                          std::optional<std::size_t> blob_size) {
  const std::optional<std::string> owner = state.capture_owner.get();
  if (owner) {
    (void)bridge::emit_to(events, *owner, bridge::event::kClipboardChanged, payload);
    return;
  }
  const std::size_t pending = state.pending_payloads.with([&](std::vector<ClipPayload>& buffer) {
    // The newest payload goes to the back and the oldest are dropped once the limit is passed.
    buffer.push_back(payload);
    while (buffer.size() > kOwnerBufferLimit) buffer.erase(buffer.begin());
    return buffer.size();
  });
  // Logs the kind and sizes, not the clip's contents.
  log_diagnostic("capture.native.buffer",
                 "kind=" + kind_of(payload) +
                     " bytes=" + (blob_size ? std::to_string(*blob_size) : std::string("none")) +
                     " dimensions=" +
                     (payload.image_dimensions ? "\"" + *payload.image_dimensions + "\""
                                               : std::string("none")) +
                     " pending=" + std::to_string(pending));
}

// The blob and thumbnails are not among the fields; bytesTicket stands for them.
void encode_fields(bridge::ObjectWriter& out, const ClipPayload& p) {
  out.field("text", p.text)
      .field("html", p.html)
      .field("imageDimensions", p.image_dimensions)
      .field("pixelHash", p.pixel_hash)
      .field("perceptualHash", p.perceptual_hash)
      .field("bytesTicket", p.bytes_ticket)
      .field("files", p.files)
      .field("mime", p.mime)
      .field("sourceApp", p.source_app)
      .field("sourceAppName", p.source_app_name)
      .field("concealed", p.concealed)
      .field("transient", p.transient);
}

}  // namespace tarno
