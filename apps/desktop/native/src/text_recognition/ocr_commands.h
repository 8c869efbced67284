#pragma once

namespace tarno {
namespace bridge {
class CommandRegistry;
}

// ocr_image; and the release of the fallback engine when the `ocr` group's files are moved.
void register_text_recognition_commands(bridge::CommandRegistry& registry);

}  // namespace tarno
