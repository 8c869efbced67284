// The custom title bar: the page reports where it drew its caption buttons and drag areas, and the
// shell answers pointer presses from those rectangles as the window manager's caption would.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "bridge/argument_records.h"

namespace tarno {

using bridge::CaptionRegions;
using bridge::PhysicalRect;

// What a point of the main window's client area is, in the order the regions are tested.
enum class CaptionHit : std::uint8_t {
  None = 0,  // default processing: the page gets the press
  Caption = 2,
  Minimize = 8,
  Maximize = 9,
  Close = 20,
};

// Left and top edges included, right and bottom excluded.
bool rect_contains(const PhysicalRect& r, std::int32_t x, std::int32_t y);

// Close, then maximise, minimise, drag and the right drag filler. Allocates nothing.
CaptionHit hit_test(const CaptionRegions& regions, std::int32_t x, std::int32_t y);

// Checks and stores the regions of a window, replacing earlier ones whole. Refuses (false,
// nothing changed) a scale factor that is not finite and above zero, or a rectangle whose left
// exceeds its right or top its bottom.
bool store_caption_regions(std::string_view label, const CaptionRegions& regions);

// The stored regions' answer for a point of `label`'s client area in physical pixels; None
// before any regions arrive.
CaptionHit caption_hit_test(std::string_view label, std::int32_t x, std::int32_t y);

// The stored regions of a window, if any.
std::optional<CaptionRegions> caption_regions_of(std::string_view label);

// Forgets a window's regions (its window is gone); tests use it to start clean.
void forget_caption_regions(std::string_view label);

}  // namespace tarno
