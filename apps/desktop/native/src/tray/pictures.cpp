// The tray's pictures. Every pixel is a function of the distance from its centre to a few
// segments or circles, so the pictures are the same on every machine and need no image files.
#include "tray/pictures.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "clipboard/image.h"

namespace tarno {
namespace {

// Computes the tray pictures and the application's mark as straight-alpha RGBA. Distances become
// coverage through clamped linear ramps, and coverage becomes the alpha byte; the clip is a
// polyline whose nearest segment decides each pixel. The paused and stack pictures start from a
// finished clip and edit it in place, clearing a gap before the new shape goes on. The mark
// measures the same polyline at another scale and blends it over a rounded plate. Nothing is kept
// between calls.
struct Point {
  float x;
  float y;
};

// One open polyline in the 36-unit square, y growing downwards. Neighbouring entries are joined
// and the last is not joined back to the first, so the order of the points is the shape.
constexpr Point kClipPath[] = {
    {30.0f, 15.8f}, {18.0f, 27.8f}, {12.8f, 30.2f}, {6.6f, 28.2f}, {4.6f, 22.2f},  {6.9f, 17.1f},
    {19.8f, 5.0f},  {23.2f, 3.8f},  {26.6f, 5.1f},  {28.2f, 8.6f}, {26.6f, 11.8f}, {14.6f, 23.8f},
    {13.1f, 24.2f}, {11.5f, 23.1f}, {11.5f, 21.0f}, {22.5f, 9.8f},
};

constexpr Point kSlashFrom{6.5f, 5.5f};
constexpr Point kSlashTo{29.5f, 30.5f};

// Rows of the 3 x 5 badge glyphs; bit 4 is the left column.
struct Glyph {
  char character;
  std::uint8_t rows[5];
};
// In a row 4 is the left cell, 2 the middle and 1 the right, so '1' with 2, 6, 2, 2, 7 reads .X.
// XX. .X. .X. XXX from the top. The table has to cover every character badge_text can return.
constexpr Glyph kGlyphs[] = {
    {'+', {2, 2, 7, 2, 2}}, {'0', {7, 5, 5, 5, 7}}, {'1', {2, 6, 2, 2, 7}}, {'2', {7, 1, 7, 4, 7}},
    {'3', {7, 1, 7, 1, 7}}, {'4', {5, 5, 7, 1, 1}}, {'5', {7, 4, 7, 1, 7}}, {'6', {7, 4, 7, 5, 7}},
    {'7', {7, 1, 2, 2, 2}}, {'8', {7, 5, 7, 5, 7}}, {'9', {7, 5, 7, 1, 7}},
};

float clampf(float v, float lo, float hi) {
  return std::min(std::max(v, lo), hi);
}

// Halves away from zero, as roundf does.
int round_half_away(float v) {
  return static_cast<int>(std::roundf(v));
}

// Squared, so a nearest-of-many search takes one square root at the end.
float segment_distance_squared(float x, float y, Point p, Point q) {
  const float dx = q.x - p.x;
  const float dy = q.y - p.y;
  const float length2 = dx * dx + dy * dy;
  float t = 0.0f;
  // t is the projection onto the segment, held to 0..1 so that a point beyond an end is measured
  // to that end. A segment of no length keeps t at 0, which avoids a division by zero and measures
  // to p.
  if (length2 > 0.0f) t = clampf(((x - p.x) * dx + (y - p.y) * dy) / length2, 0.0f, 1.0f);
  const float ex = x - (p.x + t * dx);
  const float ey = y - (p.y + t * dy);
  return ex * ex + ey * ey;
}

float segment_distance(float x, float y, Point p, Point q) {
  return std::sqrt(segment_distance_squared(x, y, p, q));
}

// Needs a coverage from 0 to 1, since anything larger would not fit the byte; 0.5 gives 127.5,
// which rounds to 128.
std::uint8_t coverage_alpha(float coverage) {
  return static_cast<std::uint8_t>(round_half_away(255.0f * coverage));
}

// Distance from a point of the tray picture's 36-unit square to the clip's wire.
float clip_distance(float x, float y) {
  float d2 = segment_distance_squared(x, y, kClipPath[0], kClipPath[1]);
  // Segment 0 has already seeded the minimum. The 16 points make 15 segments, so i stops at the
  // last point that still has a successor.
  for (std::size_t i = 1; i + 1 < std::size(kClipPath); ++i) {
    d2 = std::min(d2, segment_distance_squared(x, y, kClipPath[i], kClipPath[i + 1]));
  }
  return std::sqrt(d2);
}

// The wire's coverage at distance `d` (in units) when a unit is `scale` pixels: half as wide as
// 1.75 units, its edge fading over 1.5 pixels at any size. At scale 1 this is exactly
// (2.5 - d) / 1.5, the tray's own.
float clip_coverage(float d, float scale) {
  // At scale 1 the wire is solid up to d = 1 and gone at 2.5. At scale 2 it is solid up to 1.375
  // units and gone at 2.125, which is 2.75 to 4.25 pixels: the same 1.5-pixel fade.
  return clampf((1.75f * scale + 0.75f - d * scale) / 1.5f, 0.0f, 1.0f);
}

template <typename Fn>
void for_each_pixel(Fn&& fn) {
  for (int r = 0; r < kTrayPictureSide; ++r) {
    for (int c = 0; c < kTrayPictureSide; ++c) {
      // Shapes are sampled at pixel centres, so pixel (0, 0) is measured at (0.5, 0.5).
      fn(c, r, static_cast<float>(c) + 0.5f, static_cast<float>(r) + 0.5f);
    }
  }
}

std::string badge_text(std::uint64_t remaining) {
  return remaining <= 99 ? std::to_string(remaining) : std::string("99+");
}

const Glyph* glyph_of(char character) {
  for (const Glyph& g : kGlyphs) {
    if (g.character == character) return &g;
  }
  return nullptr;
}

}  // namespace

TrayPicture draw_tray_icon() {
  TrayPicture picture;
  for_each_pixel([&](int c, int r, float x, float y) {
    std::uint8_t* px = picture.at(c, r);
    // The colour is white even where alpha is 0; the shape is carried by alpha alone.
    px[0] = px[1] = px[2] = 255;
    px[3] = coverage_alpha(clip_coverage(clip_distance(x, y), 1.0f));
  });
  return picture;
}

TrayPicture draw_paused_picture() {
  TrayPicture picture = draw_tray_icon();
  // The gap is cut everywhere before the slash is laid over it.
  for_each_pixel([&](int c, int r, float x, float y) {
    const float d = segment_distance(x, y, kSlashFrom, kSlashTo);
    // v is 1 up to 2.25 units from the slash and 0 from 3.75. The slash itself ends at 2.5, which
    // leaves a band 1.25 units wide on each side where the clip fades back in.
    const float v = clampf((3.75f - d) / 1.5f, 0.0f, 1.0f);
    if (v > 0.0f) {
      std::uint8_t* px = picture.at(c, r);
      px[3] = static_cast<std::uint8_t>(
          std::clamp(round_half_away(static_cast<float>(px[3]) * (1.0f - v)), 0, 255));
    }
  });
  for_each_pixel([&](int c, int r, float x, float y) {
    const float d = segment_distance(x, y, kSlashFrom, kSlashTo);
    const float w = clampf((2.5f - d) / 1.5f, 0.0f, 1.0f);
    if (w > 0.0f) {
      std::uint8_t* px = picture.at(c, r);
      px[0] = px[1] = px[2] = 255;
      // The larger alpha wins, so the slash's soft edge cannot thin what is left of the clip.
      px[3] = std::max(px[3], coverage_alpha(w));
    }
  });
  return picture;
}

int stack_badge_width(std::uint64_t remaining) {
  const int n = static_cast<int>(badge_text(remaining).size());
  // A glyph is three columns doubled, 6 pixels, with 2 between neighbours. "7" needs 6 + 4 = 10
  // and is raised to 14, "42" gives 14 + 4 = 18 and "99+" gives 22 + 4 = 26.
  const int text_width = 6 * n + 2 * (n - 1);
  return std::max(text_width + 4, 14);
}

TrayPicture draw_stack_picture(std::uint64_t remaining) {
  TrayPicture picture = draw_tray_icon();
  const std::string text = badge_text(remaining);
  const int n = static_cast<int>(text.size());
  const int text_width = 6 * n + 2 * (n - 1);
  const int w = std::max(text_width + 4, 14);
  // Clears a rectangle one pixel larger than the pill on each side, so the clip does not touch the
  // badge.
  for (int r = 20; r <= 35; ++r) {
    for (int c = 34 - w; c <= 35; ++c) picture.at(c, r)[3] = 0;
  }
  const float left = static_cast<float>(35 - w);
  for (int r = 21; r <= 34; ++r) {
    for (int c = 35 - w; c <= 34; ++c) {
      const float x = static_cast<float>(c) + 0.5f - left;
      // cx is the nearest point of the pill's centre line, which runs from 7 to w - 7. Keeping
      // pixels within 7 of it gives half-round ends; at w = 14 both limits are 7 and the pill is a
      // circle.
      const float cx = clampf(x, 7.0f, static_cast<float>(w - 7));
      const float dx = x - cx;
      const float dy = static_cast<float>(r) + 0.5f - 28.0f;
      if (dx * dx + dy * dy <= 49.0f) {
        std::uint8_t* px = picture.at(c, r);
        px[0] = px[1] = px[2] = px[3] = 255;
      }
    }
  }
  // Centres the text in the pill: for one digit the pill starts at column 21 and the glyph at 21 +
  // (14 - 6) / 2 = 25.
  int glyph_left = 35 - w + (w - text_width) / 2;
  for (char character : text) {
    if (const Glyph* glyph = glyph_of(character)) {
      for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 3; ++column) {
          if ((glyph->rows[row] & (4 >> column)) == 0) continue;
          for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
              // Each glyph cell is a 2 x 2 block of pixels made transparent, a hole through the
              // white pill.
              picture.at(glyph_left + 2 * column + dx, 23 + 2 * row + dy)[3] = 0;
            }
          }
        }
      }
    }
    glyph_left += 8;
  }
  return picture;
}

TrayPicture draw_settings_icon() {
  TrayPicture picture;
  constexpr float kCentre = 18.0f;
  Point teeth_from[8];
  Point teeth_to[8];
  // Eight spokes from radius 10.5 to 14.2, worked out once because every pixel is measured against
  // all of them.
  for (int i = 0; i < 8; ++i) {
    const float angle = static_cast<float>(i) * 0.78539816f;  // 45 degrees
    const float cs = std::cos(angle);
    const float sn = std::sin(angle);
    teeth_from[i] = {kCentre + 10.5f * cs, kCentre + 10.5f * sn};
    teeth_to[i] = {kCentre + 14.2f * cs, kCentre + 14.2f * sn};
  }
  for_each_pixel([&](int c, int r, float x, float y) {
    const float d = std::sqrt((x - kCentre) * (x - kCentre) + (y - kCentre) * (y - kCentre));
    // The ring is solid within 2 units of radius 8.5, that is from 6.5 to 10.5, and has faded out
    // at 5.3 and 11.7.
    const float ring = clampf((3.2f - std::fabs(d - 8.5f)) / 1.2f, 0.0f, 1.0f);
    const float hub = clampf((2.0f - d) / 1.1f, 0.0f, 1.0f);
    float s2 = segment_distance_squared(x, y, teeth_from[0], teeth_to[0]);
    for (int i = 1; i < 8; ++i) {
      s2 = std::min(s2, segment_distance_squared(x, y, teeth_from[i], teeth_to[i]));
    }
    const float s = std::sqrt(s2);
    const float teeth = clampf((2.6f - s) / 1.2f, 0.0f, 1.0f);
    std::uint8_t* px = picture.at(c, r);
    px[0] = px[1] = px[2] = 255;
    // The maximum joins the overlapping parts without exceeding 1, as a sum could.
    px[3] = coverage_alpha(std::max({ring, hub, teeth}));
  });
  return picture;
}

std::vector<std::uint8_t> draw_application_mark(int side) {
  if (side < 1) return {};
  const float size = static_cast<float>(side);
  // Pixels per unit of the clip's square. At side 48 this is 1 and clip_left is 6, a whole number,
  // so samples fall on the same points as in the tray picture.
  const float scale = size * 0.75f / static_cast<float>(kTrayPictureSide);
  const float clip_left = (size - static_cast<float>(kTrayPictureSide) * scale) / 2.0f;
  const float centre = size / 2.0f;
  const float half = size / 2.0f - size / 16.0f;
  const float corner = size / 4.0f;
  constexpr float kBlue[3] = {37.0f, 99.0f, 235.0f};
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4);
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      const float x = static_cast<float>(c) + 0.5f;
      const float y = static_cast<float>(r) + 0.5f;
      // Signed distance to the rounded square, its edge anti-aliased over one pixel.
      const float qx = std::fabs(x - centre) - (half - corner);
      const float qy = std::fabs(y - centre) - (half - corner);
      const float ox = std::max(qx, 0.0f);
      const float oy = std::max(qy, 0.0f);
      const float outside = std::sqrt(ox * ox + oy * oy);
      // Negative inside the plate. At side 48 half is 21 and corner 12, so the centre gives -9 -
      // 12 = -21, and a point on the middle of an edge gives 12 - 12 = 0, half covered.
      const float square = outside + std::min(std::max(qx, qy), 0.0f) - corner;
      const float plate = clampf(0.5f - square, 0.0f, 1.0f);
      const float wire =
          clip_coverage(clip_distance((x - clip_left) / scale, (y - clip_left) / scale), scale);
      // The clip's alpha as the tray rounds it, so at scale 1 its pixels are the tray's.
      const float white = static_cast<float>(coverage_alpha(wire)) / 255.0f;
      // The white clip is laid over the blue plate. The colour below is divided by this alpha
      // because the result is straight, not premultiplied; alpha 0 is kept out of that division.
      const float alpha = white + plate * (1.0f - white);
      std::uint8_t* px = &rgba[(static_cast<std::size_t>(r) * side + c) * 4];
      for (int i = 0; i < 3; ++i) {
        const float colour =
            alpha > 0.0f ? (255.0f * white + kBlue[i] * plate * (1.0f - white)) / alpha : 0.0f;
        px[i] = static_cast<std::uint8_t>(std::clamp(round_half_away(colour), 0, 255));
      }
      px[3] = coverage_alpha(alpha);
    }
  }
  return rgba;
}

std::optional<std::vector<std::uint8_t>> application_mark_png(int side) {
  // Checked before the conversion below, where a negative side would turn into a huge unsigned
  // length.
  if (side < 1) return std::nullopt;
  const auto length = static_cast<std::uint32_t>(side);
  return encode_png(Image{length, length, draw_application_mark(side)});
}

void recolour_for_light_taskbar(TrayPicture& picture) {
  // Only the three colour bytes of each pixel are replaced. Call it after the drawing is finished,
  // since the drawing functions write white.
  for (int i = 0; i < kTrayPictureBytes; i += 4) {
    picture.rgba[i] = 28;
    picture.rgba[i + 1] = 28;
    picture.rgba[i + 2] = 30;
  }
}

}  // namespace tarno
