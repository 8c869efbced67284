// Caption regions: one small table behind one lock, copied out per hit test.
#include "lib/caption.h"

#include <cmath>
#include <mutex>
#include <string>

namespace tarno {
namespace {

// In practice only the main window has regions; a fixed set of slots keeps hit tests free of
// allocation.
struct Slot {
  std::string label;
  CaptionRegions regions;
  bool used = false;
};

// One lock covers every slot, so a search and the change that follows it are a single step.
struct Table {
  std::mutex lock;
  Slot slots[4];
};

Table& table() {
  // Built on first use, which C++ makes happen once even when threads arrive together.
  static Table t;
  return t;
}

// Equal edges pass: an empty rectangle is accepted and contains no point, so its region is never
// hit.
bool well_formed(const PhysicalRect& r) {
  return r.left <= r.right && r.top <= r.bottom;
}

}  // namespace

bool rect_contains(const PhysicalRect& r, std::int32_t x, std::int32_t y) {
  return r.left <= x && x < r.right && r.top <= y && y < r.bottom;
}

CaptionHit hit_test(const CaptionRegions& regions, std::int32_t x, std::int32_t y) {
  // The first match wins, so a button lying over a drag area still answers as the button.
  if (rect_contains(regions.close, x, y)) return CaptionHit::Close;
  if (rect_contains(regions.maximize, x, y)) return CaptionHit::Maximize;
  if (rect_contains(regions.minimize, x, y)) return CaptionHit::Minimize;
  if (rect_contains(regions.drag, x, y)) return CaptionHit::Caption;
  if (rect_contains(regions.drag_right, x, y)) return CaptionHit::Caption;
  return CaptionHit::None;
}

bool store_caption_regions(std::string_view label, const CaptionRegions& regions) {
  if (label.empty()) return false;
  // The finite test is needed beside the comparison, because NaN and infinity both get past `<=
  // 0`.
  if (!std::isfinite(regions.scale_factor) || regions.scale_factor <= 0) return false;
  // Checked before the table is touched, so a refusal leaves the earlier regions in place.
  for (const PhysicalRect* r :
       {&regions.minimize, &regions.maximize, &regions.close, &regions.drag, &regions.drag_right}) {
    if (!well_formed(*r)) return false;
  }
  Table& t = table();
  std::lock_guard guard(t.lock);
  Slot* free_slot = nullptr;
  for (Slot& slot : t.slots) {
    if (slot.used && slot.label == label) {
      slot.regions = regions;
      return true;
    }
    // The first free slot is only remembered. The search goes on, since the label may sit in a
    // later slot and storing it here would leave two entries.
    if (!slot.used && free_slot == nullptr) free_slot = &slot;
  }
  // With four other labels stored, a fifth is refused.
  if (free_slot == nullptr) return false;
  free_slot->label = std::string(label);
  free_slot->regions = regions;
  free_slot->used = true;
  return true;
}

std::optional<CaptionRegions> caption_regions_of(std::string_view label) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  for (const Slot& slot : t.slots) {
    if (slot.used && slot.label == label) return slot.regions;
  }
  return std::nullopt;
}

CaptionHit caption_hit_test(std::string_view label, std::int32_t x, std::int32_t y) {
  CaptionRegions copy;
  {
    Table& t = table();
    std::lock_guard guard(t.lock);
    const Slot* found = nullptr;
    for (const Slot& slot : t.slots) {
      if (slot.used && slot.label == label) found = &slot;
    }
    if (found == nullptr) return CaptionHit::None;
    copy = found->regions;
  }
  // Tested on the copy, after the lock is released.
  return hit_test(copy, x, y);
}

void forget_caption_regions(std::string_view label) {
  Table& t = table();
  std::lock_guard guard(t.lock);
  for (Slot& slot : t.slots) {
    // A blank slot has `used` false, so the next new label can take it.
    if (slot.used && slot.label == label) slot = Slot{};
  }
}

}  // namespace tarno
