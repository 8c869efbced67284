// Embedded pages: a hash lookup by exact path, Brotli decompression on request.
#include "shell/assets.h"

#include <brotli/decode.h>

#include "shell/asset_table.h"

namespace tarno::shell {
namespace {

// Answers page requests from the embedded table. The path is hashed to a slot, the following slots
// are probed until a path matches, and the entry is decompressed into a new buffer on each call.
// load_asset takes the path as it stands, while serve_asset trims it and falls back to the index
// page.
constexpr std::string_view kIndexPage = "/index.html";

std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : text) {
    // Without the cast, a byte such as 0xE9 could sign-extend and change the hash's upper bits.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h;
}

const AssetEntry* find_entry(std::string_view path) {
  const auto slots = asset_slots();
  const auto entries = asset_entries();
  if (slots.empty()) return nullptr;
  // Stands in for modulo as the size is a power of two: with 8 slots the mask is 7, and the probe
  // after slot 7 is slot 0.
  const std::size_t mask = slots.size() - 1;
  for (std::size_t s = fnv1a(path) & mask, probes = 0; probes < slots.size();
       s = (s + 1) & mask, ++probes) {
    const std::int32_t i = slots[s];
    if (i < 0) return nullptr;
    const AssetEntry& entry = entries[static_cast<std::size_t>(i)];
    if (std::string_view(entry.path) == path) return &entry;
  }
  return nullptr;
}

std::optional<Asset> decompress(const AssetEntry& entry) {
  Asset asset{entry.mime, std::vector<unsigned char>(entry.size)};
  // Passes the buffer's capacity in and brings the number of bytes written back.
  std::size_t out_size = entry.size;
  const auto rc = BrotliDecoderDecompress(entry.packed_size, asset_blob() + entry.offset, &out_size,
                                          asset.bytes.data());
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.size) return std::nullopt;
  return asset;
}

}  // namespace

std::optional<Asset> load_asset(std::string_view path) {
  const AssetEntry* entry = find_entry(path);
  if (entry == nullptr) return std::nullopt;
  return decompress(*entry);
}

std::optional<Asset> serve_asset(std::string_view path) {
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) {
    path = path.substr(0, cut);
  }
  if (path.empty() || path == "/") path = kIndexPage;
  const AssetEntry* entry = find_entry(path);
  // Only a path without an entry falls back; an entry that fails to decompress gives nullopt.
  if (entry == nullptr) entry = find_entry(kIndexPage);
  if (entry == nullptr) return std::nullopt;
  return decompress(*entry);
}

bool is_page_type(std::string_view mime) {
  return mime == "text/html";
}

AssetTableSize asset_table_size() {
  AssetTableSize size;
  for (const AssetEntry& entry : asset_entries()) {
    ++size.files;
    size.compressed_bytes += entry.packed_size;
  }
  size.raw_bytes = asset_raw_size();
  return size;
}

}  // namespace tarno::shell
