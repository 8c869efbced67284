// The tray's pictures, drawn in code from distance fields: the paper clip, the same with the
// pause slash or the paste-stack count badge, the settings gear, and the application's mark (the
// same paper clip on a rounded blue square) at any size. Pure functions, single precision, halves
// rounded away from zero.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarno {

inline constexpr int kTrayPictureSide = 36;
inline constexpr int kTrayPictureBytes = kTrayPictureSide * kTrayPictureSide * 4;

// 36 x 36 RGBA, straight alpha, rows from the top, 144 bytes a row.
struct TrayPicture {
  std::array<std::uint8_t, kTrayPictureBytes> rgba{};

  std::uint8_t* at(int column, int row) { return &rgba[(row * kTrayPictureSide + column) * 4]; }
  const std::uint8_t* at(int column, int row) const {
    return &rgba[(row * kTrayPictureSide + column) * 4];
  }
  bool operator==(const TrayPicture&) const = default;
};

// The white paper clip.
TrayPicture draw_tray_icon();
// The paper clip crossed by a slash with a clear gap along both sides.
TrayPicture draw_paused_picture();
// The paper clip with a white pill holding the remaining count ("99+" above 99) as holes.
TrayPicture draw_stack_picture(std::uint64_t remaining);
// The white settings gear.
TrayPicture draw_settings_icon();
// Every colour becomes (28, 28, 30); alpha stays.
void recolour_for_light_taskbar(TrayPicture& picture);

// Width of the count badge for a remaining count: 14, 18 or 26.
int stack_badge_width(std::uint64_t remaining);

// The application's mark, side x side RGBA (straight alpha, rows from the top): the tray's white
// paper clip, scaled so its 36-pixel picture spans three quarters of the side, centred on a blue
// (37, 99, 235) square with rounded corners and a margin of a sixteenth of the side. At 48 the
// clip is the tray's own pixels. Empty for a side below 1.
std::vector<std::uint8_t> draw_application_mark(int side);
// The same as PNG; none when it cannot be encoded.
std::optional<std::vector<std::uint8_t>> application_mark_png(int side);

}  // namespace tarno
