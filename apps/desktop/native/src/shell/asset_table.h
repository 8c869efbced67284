// The embedded asset table generated from the built pages at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tarno::shell {

struct AssetEntry {
  const char* path;  // from the root of the built pages, beginning with "/"
  const char* mime;
  std::size_t offset;  // into asset_blob()
  std::size_t packed_size;
  std::size_t size;
};

std::span<const AssetEntry> asset_entries();
// Open-addressed index over the paths: slot FNV-1a(path) mod size, then the next slots in turn
// until the path or an empty slot (-1); the size is a power of two.
std::span<const std::int32_t> asset_slots();
// The Brotli-compressed files, one after another.
const unsigned char* asset_blob();
// The files' size before compression, in bytes.
std::size_t asset_raw_size();

}  // namespace tarno::shell
