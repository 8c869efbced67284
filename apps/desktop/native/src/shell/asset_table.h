// The embedded asset table generated from the built pages at build time.
#pragma once

#include <cstddef>
#include <span>

namespace tarno::shell {

struct AssetEntry {
  const char* path;  // relative to dist/, "/"-separated, no leading slash
  const char* mime;
  std::size_t offset;  // into asset_blob()
  std::size_t packed_size;
  std::size_t size;
};

// Sorted by path.
std::span<const AssetEntry> asset_entries();
const unsigned char* asset_blob();

}  // namespace tarno::shell
