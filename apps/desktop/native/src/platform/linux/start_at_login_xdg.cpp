// The autostart desktop file: written whole or not at all, removed when turned off.
#include "platform/linux/start_at_login_xdg.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tarno::linux_platform {
namespace {

namespace fs = std::filesystem;

// Turns start at login on and off through one desktop file. Enabling makes the folder, writes the
// whole text to a temporary neighbour, syncs it and renames it over the entry; disabling deletes
// the entry. Nothing about the setting is remembered between calls: is_enabled reads the file each
// time, so a switch flipped by the desktop's own settings is seen. Filesystem failures come back
// as failed outcomes with a message for the user.
std::string reason(const std::error_code& ec) {
  return ec.message();
}

// Strips "\r" as well as blanks, so a file with CRLF line ends still matches: " Hidden = true\r"
// gives the key "Hidden" and the value "true".
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return std::string(text.substr(first, last - first + 1));
}

// Whether the [Desktop Entry] group of `text` says the entry is switched off. The key names are
// case-sensitive and the values are read as the format's booleans.
bool switched_off(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  bool in_entry = false;
  while (std::getline(lines, line)) {
    const std::string t = trimmed(line);
    if (t.empty() || t.front() == '#') continue;
    if (t.front() == '[') {
      // Any other group header ends the entry, so a Hidden=true under an action group does not
      // count.
      in_entry = t == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    const auto equals = t.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = trimmed(std::string_view(t).substr(0, equals));
    const std::string value = trimmed(std::string_view(t).substr(equals + 1));
    // Either key alone is enough. Hidden=false does not end the search, so a later
    // X-GNOME-Autostart-enabled=false still switches the entry off.
    if (key == "Hidden" && value == "true") return true;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return true;
  }
  return false;
}

class XdgStartAtLogin final : public StartAtLogin {
 public:
  XdgStartAtLogin(fs::path entry, std::string text)
      : entry_(std::move(entry)), text_(std::move(text)) {}

  Status enable() override {
    std::error_code ec;
    const fs::path folder = entry_.parent_path();
    fs::create_directories(folder, ec);
    if (ec)
      return fail("The autostart folder " + folder.string() + " cannot be made: " + reason(ec));
    // In the same folder, so the rename stays within one filesystem. For app.desktop the name is
    // .app.desktop.tmp, which does not end in .desktop and so is not an autostart entry itself.
    const fs::path temp = folder / ("." + entry_.filename().string() + ".tmp");
    // A temporary file left by a crash goes first; O_NOFOLLOW refuses a link planted there.
    fs::remove(temp, ec);
    const int fd =
        ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
      return fail("The autostart entry cannot be written: " + std::string(std::strerror(errno)));
    std::string_view left = text_;
    while (!left.empty()) {
      const ssize_t wrote = ::write(fd, left.data(), left.size());
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote <= 0) {
        // A write of zero bytes sets no errno, so EIO stands in for it; looping on would never
        // end.
        const int error = wrote < 0 ? errno : EIO;
        ::close(fd);
        fs::remove(temp, ec);
        return fail("The autostart entry cannot be written: " + std::string(std::strerror(error)));
      }
      left.remove_prefix(static_cast<std::size_t>(wrote));
    }
    // On disk before the rename, so a crash leaves the old entry or the whole new one.
    const bool synced = ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
      fs::remove(temp, ec);
      return fail("The autostart entry cannot be written: " + std::string(std::strerror(errno)));
    }
    fs::rename(temp, entry_, ec);
    if (ec) {
      // A separate code, so the cleanup does not overwrite the reason the rename failed.
      std::error_code ignored;
      fs::remove(temp, ignored);
      return fail("The autostart entry cannot be written: " + reason(ec));
    }
    return done();
  }

  Status disable() override {
    std::error_code ec;
    // Removing a file that is not there is no error, so turning it off twice succeeds.
    fs::remove(entry_, ec);
    if (ec) return fail("The autostart entry cannot be removed: " + reason(ec));
    return done();
  }

  Outcome<bool> is_enabled() override {
    std::error_code ec;
    const fs::file_status status = fs::status(entry_, ec);
    // Tested before ec, because a missing file may set ec too, and here it only means off.
    if (status.type() == fs::file_type::not_found) return false;
    if (ec) return fail("The autostart entry cannot be read: " + reason(ec));
    if (status.type() != fs::file_type::regular) return false;
    std::ifstream in(entry_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) return fail("The autostart entry cannot be read.");
    return !switched_off(text.str());
  }

 private:
  fs::path entry_;
  std::string text_;
};

}  // namespace

std::unique_ptr<StartAtLogin> make_xdg_start_at_login(fs::path entry, std::string text) {
  return std::make_unique<XdgStartAtLogin>(std::move(entry), std::move(text));
}

}  // namespace tarno::linux_platform
