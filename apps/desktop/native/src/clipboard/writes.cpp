// Own writes: every representation we offer, and the fingerprint recorded after success.
#include "clipboard/writes.h"

#include <algorithm>

#include "clipboard/fingerprint.h"
#include "clipboard/image.h"
#include "clipboard/own_writes.h"
#include "core/base64.h"
#include "core/utf8.h"

namespace tarno {
namespace {

// Puts text, HTML or a picture on the clipboard and remembers what was written. Both write
// functions build the full list of formats, hand it over in a single write, and call
// record_self_write only once that has succeeded. The fingerprints must be built exactly as
// capture_clipboard builds them, from the same kind word and the same string. read_clipboard_text
// goes the other way and returns plain text without recording anything.
std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// The text under every name text readers ask for.
void add_text(std::vector<ClipboardFormat>& formats, const std::string& text) {
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
    formats.push_back({target, bytes_of(text)});
  }
}

}  // namespace

std::string format_clipboard_error(const std::string& error) {
  return error;
}

Status write_clip_to_clipboard(ClipboardAccess access, const std::string& text,
                               const std::optional<std::string>& html) {
  std::vector<ClipboardFormat> formats;
  if (html) formats.push_back({"text/html", bytes_of(*html)});
  add_text(formats, text);
  if (auto written = access.clipboard.write(std::move(formats)); !written) {
    return fail("Clipboard write failed: " + format_clipboard_error(written.error()));
  }
  // Both fingerprints are recorded because capture uses the HTML one when it finds non-empty HTML
  // and the text one otherwise.
  if (html) record_self_write(access.state, access.clock, clip_fingerprint("html", *html));
  record_self_write(access.state, access.clock, clip_fingerprint("text", text));
  return done();
}

Status write_image_data_url(ClipboardAccess access, std::string_view url) {
  const auto comma = url.find(',');
  if (comma == std::string_view::npos) return fail("Expected a data URL with base64 image data");
  // Everything before the first comma is ignored, so the picture's format comes from its bytes and
  // not from the declared type.
  auto bytes = base64_decode(url.substr(comma + 1));
  if (!bytes) return fail("Unable to decode image data: Invalid base64 text");
  // The pixel limit holds here too: a small data URL can otherwise ask for gigabytes.
  auto decoded = decode_image(*bytes);
  if (!decoded) return fail("Unable to decode image: " + decoded.error());
  // The rotation is worked into the pixels, so the PNG encoded from them is upright without any
  // orientation tag.
  const Image image = apply_orientation(std::move(decoded).value(), read_orientation(*bytes));
  const std::string perceptual = image_perceptual_hash(image);
  auto png = encode_png(image);
  if (!png) return fail(format_clipboard_error("the picture could not be encoded as PNG"));
  std::vector<ClipboardFormat> formats;
  formats.push_back({"image/png", std::move(*png)});
  if (auto written = access.clipboard.write(std::move(formats)); !written) {
    return fail(format_clipboard_error(written.error()));
  }
  // Hash and size come from the oriented picture, which is what capture sees when it decodes the
  // PNG. A 640 by 480 picture ends in ":640x480", as in add_derivatives.
  record_self_write(access.state, access.clock,
                    clip_fingerprint("image", perceptual + ":" + std::to_string(image.width) + "x" +
                                                  std::to_string(image.height)));
  return done();
}

// Tries the same names that add_text offers and has no Latin-1 fallback. Text that was read but is
// empty comes back as an empty string, not as none.
std::optional<std::string> read_clipboard_text(Clipboard& clipboard) {
  const auto targets = clipboard.targets();
  auto has = [&](std::string_view name) {
    return std::find(targets.begin(), targets.end(), name) != targets.end();
  };
  for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
    if (!has(target)) continue;
    if (auto bytes = clipboard.read(target)) {
      std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      while (!view.empty() && view.back() == '\0') view.remove_suffix(1);
      return utf8_lossy(view);
    }
  }
  return std::nullopt;
}

}  // namespace tarno
