// Caption regions: the hit test and the check of what the page sends.
#include "windows/caption.h"

#include <cmath>

namespace tarno {
namespace {

// Answers what a point on the title bar is from rectangles the page drew, and vets those
// rectangles. The check accepts an empty rectangle (left equal to right), which the hit test then
// never matches, because right and bottom are excluded.
bool well_formed(const PhysicalRect& r) {
  return r.left <= r.right && r.top <= r.bottom;
}

}  // namespace

bool rect_contains(const PhysicalRect& r, std::int32_t x, std::int32_t y) {
  return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

CaptionHit hit_test(const CaptionRegions& regions, std::int32_t x, std::int32_t y) {
  // The buttons go before the drag areas, so a button lying inside a drag rectangle still gets its
  // press.
  if (rect_contains(regions.close, x, y)) return CaptionHit::Close;
  if (rect_contains(regions.maximize, x, y)) return CaptionHit::Maximize;
  if (rect_contains(regions.minimize, x, y)) return CaptionHit::Minimize;
  if (rect_contains(regions.drag, x, y)) return CaptionHit::Caption;
  if (rect_contains(regions.drag_right, x, y)) return CaptionHit::Caption;
  return CaptionHit::None;
}

bool caption_regions_valid(const CaptionRegions& regions) {
  // NaN compares false with 0, so only the finite test stops it.
  if (!std::isfinite(regions.scale_factor) || regions.scale_factor <= 0) return false;
  for (const PhysicalRect* r :
       {&regions.minimize, &regions.maximize, &regions.close, &regions.drag, &regions.drag_right}) {
    if (!well_formed(*r)) return false;
  }
  return true;
}

}  // namespace tarno
