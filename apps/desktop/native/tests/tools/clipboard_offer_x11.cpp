// Another application on the X11 clipboard: takes CLIPBOARD with the given targets and serves them
// until it is killed, for offers xclip cannot make (several targets at once).
//   clipboard_offer_x11 TARGET=FILE [TARGET=FILE ...]
// Prints "offered" once it owns the clipboard.
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>

#include "platform/linux/clipboard_x11.h"

int main(int argc, char** argv) {
  std::vector<tarno::ClipboardFormat> formats;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos) {
      std::cerr << "clipboard_offer_x11: expected TARGET=FILE, got " << arg << "\n";
      return 2;
    }
    std::ifstream in(arg.substr(eq + 1), std::ios::binary);
    formats.push_back(
        {arg.substr(0, eq), std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})});
  }
  auto clipboard = tarno::linux_platform::open_x11_clipboard();
  if (!clipboard) {
    std::cerr << "clipboard_offer_x11: " << clipboard.error() << "\n";
    return 1;
  }
  if (auto written = (*clipboard)->write(std::move(formats)); !written) {
    std::cerr << "clipboard_offer_x11: " << written.error() << "\n";
    return 1;
  }
  std::cout << "offered" << std::endl;
  for (;;) pause();
}
