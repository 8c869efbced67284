// The tray's pictures: the points the design pins down, the badge sizes and holes, the pause
// slash's cut, the light-taskbar colour, the application's mark, and every picture against its
// committed PNG (TARNO_WRITE_GOLDEN=1 rewrites them for review).
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "clipboard/image.h"
#include "support/test_paths.h"
#include "tray/pictures.h"

namespace tarno {
namespace {

std::uint8_t alpha(const TrayPicture& p, int c, int r) {
  return p.at(c, r)[3];
}

bool every_pixel(const TrayPicture& p, auto&& test) {
  for (int r = 0; r < kTrayPictureSide; ++r) {
    for (int c = 0; c < kTrayPictureSide; ++c) {
      if (!test(p.at(c, r), c, r)) return false;
    }
  }
  return true;
}

float slash_distance(int c, int r) {
  const float x = static_cast<float>(c) + 0.5f;
  const float y = static_cast<float>(r) + 0.5f;
  const float dx = 23.0f;
  const float dy = 25.0f;
  const float t =
      std::min(std::max(((x - 6.5f) * dx + (y - 5.5f) * dy) / (dx * dx + dy * dy), 0.0f), 1.0f);
  return std::hypot(x - (6.5f + t * dx), y - (5.5f + t * dy));
}

TEST(TrayPicturesTest, ThePaperClipIsWhiteAndOpaqueOnItsLineOnly) {
  const TrayPicture clip = draw_tray_icon();
  EXPECT_EQ(alpha(clip, 29, 15), 255);
  EXPECT_EQ(alpha(clip, 0, 0), 0);
  EXPECT_EQ(alpha(clip, 35, 35), 0);
  EXPECT_TRUE(every_pixel(clip, [](const std::uint8_t* px, int, int) {
    return px[0] == 255 && px[1] == 255 && px[2] == 255;
  }));
}

TEST(TrayPicturesTest, TheGearHasItsHubAndRingAndClearCorners) {
  const TrayPicture gear = draw_settings_icon();
  EXPECT_EQ(alpha(gear, 17, 17), 255);
  EXPECT_EQ(alpha(gear, 26, 17), 255);
  for (auto [c, r] : {std::pair{0, 0}, {35, 0}, {0, 35}, {35, 35}}) EXPECT_EQ(alpha(gear, c, r), 0);
}

TEST(TrayPicturesTest, BadgesGrowWithTheCountAndItsDigitsAreHoles) {
  struct Case {
    std::uint64_t remaining;
    int width;
  };
  for (const Case k : {Case{0, 14}, {9, 14}, {10, 18}, {99, 18}, {100, 26}, {123456, 26}}) {
    EXPECT_EQ(stack_badge_width(k.remaining), k.width) << k.remaining;
  }
  // "0" in a 14-wide badge: the glyph starts at column 25, row 23; its middle column is solid
  // on the third glyph row, its left column a hole.
  const TrayPicture zero = draw_stack_picture(0);
  EXPECT_EQ(alpha(zero, 25, 23), 0);
  EXPECT_EQ(alpha(zero, 30, 24), 0);
  EXPECT_EQ(alpha(zero, 25, 27), 0);
  EXPECT_EQ(alpha(zero, 27, 27), 255);
  EXPECT_EQ(alpha(zero, 22, 28), 255);  // pill, left of the glyph
  EXPECT_EQ(alpha(zero, 20, 25), 0);    // cleared band left of the pill
  // "99+" is 26 wide: the pill starts at column 9; "+" is the third glyph, its centre a hole.
  const TrayPicture many = draw_stack_picture(100);
  EXPECT_EQ(alpha(many, 9, 28), 255);
  EXPECT_EQ(alpha(many, 29, 27), 0);
  EXPECT_EQ(draw_stack_picture(100), draw_stack_picture(5000));
  EXPECT_NE(draw_stack_picture(10), draw_stack_picture(11));
}

TEST(TrayPicturesTest, ThePauseSlashCutsAGapAndReplacesTheClipNearItsLine) {
  const TrayPicture clip = draw_tray_icon();
  const TrayPicture paused = draw_paused_picture();
  int near = 0;
  int cut = 0;
  EXPECT_TRUE(every_pixel(paused, [&](const std::uint8_t* px, int c, int r) {
    const float d = slash_distance(c, r);
    if (d <= 2.25f) {
      ++near;
      const auto own = static_cast<std::uint8_t>(
          std::roundf(255.0f * std::min(std::max((2.5f - d) / 1.5f, 0.0f), 1.0f)));
      return px[3] == own && px[0] == 255;
    }
    if (d > 2.5f && d < 3.75f) {
      ++cut;
      const float v = (3.75f - d) / 1.5f;
      const auto kept = static_cast<std::uint8_t>(
          std::roundf(static_cast<float>(alpha(clip, c, r)) * (1.0f - v)));
      return px[3] == kept;
    }
    if (d >= 3.75f) return px[3] == alpha(clip, c, r);
    return true;
  }));
  EXPECT_GT(near, 50);
  EXPECT_GT(cut, 50);
}

TEST(TrayPicturesTest, ALightTaskbarKeepsAlphaAndColoursEveryPixelNearBlack) {
  for (TrayPicture p : {draw_tray_icon(), draw_paused_picture(), draw_stack_picture(7)}) {
    const TrayPicture before = p;
    recolour_for_light_taskbar(p);
    EXPECT_TRUE(every_pixel(p, [&](const std::uint8_t* px, int c, int r) {
      return px[0] == 28 && px[1] == 28 && px[2] == 30 && px[3] == before.at(c, r)[3];
    }));
  }
}

// Compares `rgba` with the committed picture tests/data/tray/<name>.png; with TARNO_WRITE_GOLDEN
// set, `png` is written there first.
void expect_golden(const std::string& name, const std::vector<std::uint8_t>& png,
                   const std::vector<std::uint8_t>& rgba) {
  const std::string path = std::string(testing::test_data_dir()) + "/tray/" + name + ".png";
  if (std::getenv("TARNO_WRITE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  const auto golden = decode_image(bytes);
  ASSERT_TRUE(golden) << path;
  EXPECT_EQ(golden->rgba, rgba) << name;
}

TEST(TrayPicturesTest, EveryPictureMatchesItsCommittedImage) {
  TrayPicture light = draw_paused_picture();
  recolour_for_light_taskbar(light);
  const std::pair<const char*, TrayPicture> pictures[] = {
      {"clip", draw_tray_icon()},
      {"paused", draw_paused_picture()},
      {"stack-0", draw_stack_picture(0)},
      {"stack-42", draw_stack_picture(42)},
      {"stack-99plus", draw_stack_picture(100)},
      {"gear", draw_settings_icon()},
      {"paused-light", light},
  };
  for (const auto& [name, picture] : pictures) {
    Image image{kTrayPictureSide, kTrayPictureSide, {picture.rgba.begin(), picture.rgba.end()}};
    const auto png = encode_png(image);
    ASSERT_TRUE(png);
    expect_golden(name, *png, image.rgba);
  }
}

TEST(TrayPicturesTest, TheApplicationMarkIsTheTrayClipOnARoundedBlueSquare) {
  const auto pixel = [](const std::vector<std::uint8_t>& rgba, int side, int c, int r) {
    const auto* px = &rgba[(static_cast<std::size_t>(r) * side + c) * 4];
    return std::array<int, 4>{px[0], px[1], px[2], px[3]};
  };
  constexpr std::array<int, 4> kWhite{255, 255, 255, 255};
  constexpr std::array<int, 4> kBlue{37, 99, 235, 255};
  // At 48 the clip is drawn one pixel a unit, 6 pixels in: opaque white exactly where the tray's
  // clip is opaque, and nowhere else.
  const TrayPicture clip = draw_tray_icon();
  const auto mark = draw_application_mark(48);
  ASSERT_EQ(mark.size(), 48u * 48u * 4u);
  int white = 0;
  for (int r = 0; r < 48; ++r) {
    for (int c = 0; c < 48; ++c) {
      const bool in_tray = c >= 6 && c < 42 && r >= 6 && r < 42;
      const bool opaque_clip = in_tray && alpha(clip, c - 6, r - 6) == 255;
      EXPECT_EQ(pixel(mark, 48, c, r) == kWhite, opaque_clip) << c << "," << r;
      white += opaque_clip ? 1 : 0;
    }
  }
  EXPECT_GT(white, 100);

  for (const int side : {48, 128, 256}) {
    const auto rgba = draw_application_mark(side);
    ASSERT_EQ(rgba.size(), static_cast<std::size_t>(side) * side * 4) << side;
    const float scale = static_cast<float>(side) * 0.75f / 36.0f;
    const float left = static_cast<float>(side) / 8.0f;
    const auto at_units = [&](float x, float y) {
      return pixel(rgba, side, static_cast<int>(left + x * scale),
                   static_cast<int>(left + y * scale));
    };
    for (auto [c, r] : {std::pair{0, 0}, {side - 1, 0}, {0, side - 1}, {side - 1, side - 1}}) {
      EXPECT_EQ(pixel(rgba, side, c, r)[3], 0) << side;
    }
    // The margin is clear, the square just inside it blue, the rounded corner clear.
    EXPECT_EQ(pixel(rgba, side, side / 2, side / 32)[3], 0) << side;
    EXPECT_EQ(pixel(rgba, side, side / 2, side / 8), kBlue) << side;
    EXPECT_EQ(pixel(rgba, side, side / 10, side / 10)[3], 0) << side;
    EXPECT_EQ(at_units(33.0f, 33.0f), kBlue) << side;
    // The middle of the clip's longest stretch of wire.
    EXPECT_EQ(at_units(13.35f, 11.05f), kWhite) << side;
  }
  EXPECT_TRUE(draw_application_mark(0).empty());
  EXPECT_FALSE(application_mark_png(0).has_value());

  const auto png = application_mark_png(128);
  ASSERT_TRUE(png);
  const auto decoded = decode_image(*png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 128u);
  EXPECT_EQ(decoded->height, 128u);
  EXPECT_EQ(decoded->rgba, draw_application_mark(128));
  expect_golden("mark-128", *png, decoded->rgba);
}

}  // namespace
}  // namespace tarno
