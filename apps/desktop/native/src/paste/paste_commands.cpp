// Handlers of paste_text, paste_image_data_url and copy_image_data_url.
#include "paste/paste_commands.h"

#include "bridge/handler.h"
#include "bridge/registry.h"
#include "clipboard/writes.h"
#include "core/diagnostic_log.h"
#include "core/utf8.h"
#include "paste/injection.h"

namespace tarno {

namespace {

using bridge::Arg;
using bridge::CallingWindow;
using bridge::OptionalArg;
using bridge::with;

// Registers the bridge commands that put text or a picture on the clipboard and, for the paste
// commands, type the paste into the target. The write comes first, and its failure ends the
// command before any window is hidden. When only the keystroke fails, the clip stays on the
// clipboard and the answer is kPasteUnavailable, which tells the user to paste by hand.
constexpr std::string_view kTag = "strip";

Status no_clipboard() {
  return fail("Clipboard write failed: no clipboard is available");
}

Status write_text(Services& s, const std::string& text, const std::optional<std::string>& html) {
  // Checked before the braces below dereference the pointer.
  if (s.clipboard == nullptr) return no_clipboard();
  return write_clip_to_clipboard({*s.clipboard, s.state, s.clock}, text, html);
}

Status write_picture(Services& s, const std::string& url) {
  if (s.clipboard == nullptr) return no_clipboard();
  return write_image_data_url({*s.clipboard, s.state, s.clock}, url);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  // UTF-8 continuation bytes look like 10xxxxxx and are not counted: "é" is the bytes C3 A9, and
  // only C3 adds one.
  for (const unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

void register_paste_commands(bridge::CommandRegistry& registry) {
  registry.register_handler(
      "paste_text",
      with(CallingWindow{}, Arg<std::string>{"text"}, OptionalArg<std::string>{"html"},
           Arg<bool>{"plainText"}, OptionalArg<std::uint64_t>{"cursorOffset"})
          .run([](Services& s, std::string caller, std::string text,
                  std::optional<std::string> html, bool plain_text,
                  std::optional<std::uint64_t> cursor_offset) -> Outcome<Done> {
            // Only the length, the flags and the offset are logged, not the text itself.
            log_diagnostic(
                kTag, "paste command received: textChars=" + std::to_string(scalar_count(text)) +
                          " hasHtml=" + (html ? "true" : "false") +
                          " plainText=" + (plain_text ? "true" : "false") + " cursorOffset=" +
                          (cursor_offset ? std::to_string(*cursor_offset) : "none"));
            // Dropped before the write, so a plain paste hands no HTML to the clipboard.
            if (plain_text) html.reset();
            if (auto written = write_text(s, text, html); !written) return written.failure();
            log_diagnostic(kTag, "paste clipboard write succeeded");
            // Too large an offset is ignored rather than clamped: 2048 is used as it is, 2049
            // becomes 0 and the caret stays at the end.
            const std::uint64_t offset =
                cursor_offset && *cursor_offset <= kCursorOffsetLimit ? *cursor_offset : 0;
            // The pages count the offset in UTF-16 units; the caret moves by what it passes over.
            const std::uint32_t moves = caret_moves_for(text, offset);
            if (!paste_into_target(s, std::move(caller), moves)) return fail(kPasteUnavailable);
            return Done{};
          }));
  registry.register_handler(
      "paste_image_data_url",
      with(CallingWindow{}, Arg<std::string>{"dataUrl"})
          .run([](Services& s, std::string caller, std::string url) -> Outcome<Done> {
            if (auto written = write_picture(s, url); !written) return written.failure();
            // An image has no cursor offset, so no Left presses follow.
            if (!paste_into_target(s, std::move(caller), 0)) return fail(kPasteUnavailable);
            return Done{};
          }));
  registry.register_handler(
      "copy_image_data_url",
      with(Arg<std::string>{"dataUrl"}).run([](Services& s, std::string url) -> Outcome<Done> {
        if (auto written = write_picture(s, url); !written) {
          return written.failure();
        }
        return Done{};
      }));
}

}  // namespace tarno
