// Handlers of the clipboard commands.
#include "clipboard/clipboard_commands.h"

#include "clipboard/image.h"
#include "clipboard/payload.h"
#include "clipboard/writes.h"

namespace tarno {
namespace {

using bridge::Arg;
using bridge::OptionalArg;
using bridge::RawReply;
using bridge::WholeRequest;
using bridge::with;

const Clock& clock_of(Services& services) {
  return services.clock;
}

}  // namespace

// The hash covers the pixels as decoded, so a turn recorded only in the file's orientation data
// does not change it. Width and height go in beside the pixels.
std::optional<std::string> image_pixel_hash_of(std::span<const std::uint8_t> body) {
  auto image = decode_image(body);  // refuses oversized headers before decoding
  // Bytes that cannot be decoded give none, not an error.
  if (!image) return std::nullopt;
  return format_pixel_hash(image->rgba, image->width, image->height);
}

std::optional<std::string> image_fingerprint_of(std::span<const std::uint8_t> body) {
  auto image = decode_image(body);
  if (!image) return std::nullopt;
  // The orientation is read from the encoded `body`, because the decoded pixels are handed over to
  // be turned. Two files that show the same picture, one turned in its pixels and one by its
  // orientation data, can thus be compared.
  return image_comparison_fingerprint(
      apply_orientation(std::move(image).value(), read_orientation(body)));
}

void register_clipboard_commands(bridge::CommandRegistry& registry) {
  registry.register_handler(
      "copy_text",
      with(Arg<std::string>{"text"}, OptionalArg<std::string>{"html"})
          .run([](Services& s, std::string text, std::optional<std::string> html) -> Outcome<Done> {
            // `s.clipboard` can be null, so it is checked before the dereference below. Only this
            // failure gets its prefix here; a failed write passes on its own text unchanged.
            if (!s.clipboard) return fail("Clipboard write failed: " + std::string(kNoClipboard));
            auto written =
                write_clip_to_clipboard({*s.clipboard, s.state, clock_of(s)}, text, html);
            if (!written) return fail(written.error());
            return Done{};
          }));
  registry.register_handler("read_clipboard",
                            with().run([](Services& s) -> std::optional<std::string> {
                              // Unlike in copy_text, a missing clipboard is no error here: the
                              // answer is none.
                              if (!s.clipboard) return std::nullopt;
                              return read_clipboard_text(*s.clipboard);
                            }));
  registry.register_handler(
      "take_capture_bytes",
      with(Arg<std::uint64_t>{"ticket"}).run([](Services& s, std::uint64_t ticket) {
        return RawReply{take_capture_bytes(s.state, ticket)};
      }));
  registry.register_handler("image_pixel_hash_of",
                            with(WholeRequest{}).run([](Services&, bridge::RawRequest request) {
                              // The image is the request's whole body, not a named argument.
                              return image_pixel_hash_of(request.body);
                            }));
  registry.register_handler("image_fingerprint_of",
                            with(WholeRequest{}).run([](Services&, bridge::RawRequest request) {
                              return image_fingerprint_of(request.body);
                            }));
}

}  // namespace tarno
