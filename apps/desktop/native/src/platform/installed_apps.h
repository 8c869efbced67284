// The desktop's installed applications (the desktop entries of the XDG data folders) and its icon
// theme, for the icons shown beside a clip's source application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarno {

struct InstalledApp {
  std::string id;  // the desktop-file id, "org.example.Foo.desktop"
  std::string name;
  std::string try_exec;
  std::string exec;  // the whole command line
  std::string startup_wm_class;
  std::string icon;  // a theme icon name or an absolute path
  // Whether the desktop lists it in its menus (not NoDisplay, not kept to other desktops).
  bool shown = true;
};

class InstalledApps {
 public:
  virtual ~InstalledApps() = default;
  // Every entry the desktop lists (hidden ones left out). Safe on any thread.
  virtual std::vector<InstalledApp> list() = 0;
  // The icon `icon` names (absolute path or theme name, looked up at `size` pixels) as PNG bytes:
  // a PNG file as it is, anything else (SVG, ...) rasterised at `size`; none when not found or
  // unreadable. Safe on any thread.
  virtual std::optional<std::vector<std::uint8_t>> icon_png(const std::string& icon, int size) = 0;
};

}  // namespace tarno
