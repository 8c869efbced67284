// The custom title bar: the page reports where it drew its caption buttons and drag areas, and the
// window keeps them (WindowHost::set_caption_regions) and answers pointer presses from those
// rectangles as the window manager's caption would.
#pragma once

#include <cstdint>

#include "bridge/decode.h"
#include "platform/window_host.h"

namespace tarno {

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

// False for a scale factor that is not finite and above zero, or a rectangle whose left exceeds
// its right or top its bottom; such regions are refused whole.
bool caption_regions_valid(const CaptionRegions& regions);

}  // namespace tarno

namespace tarno::bridge {

template <>
struct RecordShape<PhysicalRect> {
  static constexpr std::string_view name = "PhysicalRect";
  static constexpr auto fields = std::make_tuple(
      required("left", &PhysicalRect::left), required("top", &PhysicalRect::top),
      required("right", &PhysicalRect::right), required("bottom", &PhysicalRect::bottom));
};

template <>
struct RecordShape<CaptionRegions> {
  static constexpr std::string_view name = "CaptionRegions";
  static constexpr std::size_t min_elements = 6;
  static constexpr auto fields = std::make_tuple(
      required("minimize", &CaptionRegions::minimize),
      required("maximize", &CaptionRegions::maximize), required("close", &CaptionRegions::close),
      required("drag", &CaptionRegions::drag), defaulted("dragRight", &CaptionRegions::drag_right),
      required("scaleFactor", &CaptionRegions::scale_factor),
      defaulted("dark", &CaptionRegions::dark));
};

}  // namespace tarno::bridge
