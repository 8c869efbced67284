// The icon of a clip's source application: found among the desktop's installed applications,
// resolved through the icon theme, shrunk to fit 64 x 64, and cached per application name in
// "app-icons" (an empty file remembers that nothing was found).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bridge/services.h"
#include "platform/installed_apps.h"

namespace tarno {

inline constexpr int kAppIconSize = 64;
inline constexpr const char* kAppIconFolder = "app-icons";

// 32 lower-case hex digits of the trimmed, lower-cased name's SHA-256; none for a blank name.
std::optional<std::string> app_icon_key(std::string_view source_app);

// The first application whose Name, desktop-file id (with or without ".desktop"), TryExec or
// Exec's first word (their file names), or StartupWMClass equals `name`, case ignored.
const InstalledApp* match_installed_app(const std::vector<InstalledApp>& apps,
                                        std::string_view name);

// PNG bytes unchanged when both sides are at most `size`; otherwise scaled with Lanczos-3 to fit
// inside size x size keeping proportions, as PNG. None when the bytes are not a picture.
std::optional<std::vector<std::uint8_t>> fit_icon_png(const std::vector<std::uint8_t>& png,
                                                      int size);

// The lookup for one name, without the cache.
std::optional<std::vector<std::uint8_t>> app_icon_png(InstalledApps& apps, std::string_view name,
                                                      int size);

// "data:image/png;base64,..." or none. `folder` is the application data folder (none: no cache).
// Blocks on the lookup: never on the main thread.
std::optional<std::string> app_icon(InstalledApps* apps, std::string_view source_app,
                                    const std::optional<std::filesystem::path>& folder);

}  // namespace tarno
