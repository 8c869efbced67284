// Embedded pages: binary search in the table, zlib inflate on request.
#include "shell/assets.h"

#include <algorithm>
#include <cstring>

#include <zlib.h>

#include "shell/asset_table.h"

namespace tarno::shell {

std::optional<Asset> load_asset(std::string_view path) {
  const auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  if (path.empty()) path = "index.html";
  const auto entries = asset_entries();
  const auto it = std::lower_bound(
      entries.begin(), entries.end(), path,
      [](const AssetEntry& e, std::string_view p) { return std::string_view(e.path) < p; });
  if (it == entries.end() || std::string_view(it->path) != path) return std::nullopt;
  Asset asset{it->mime, std::vector<unsigned char>(it->size)};
  uLongf out_len = static_cast<uLongf>(it->size);
  if (it->size > 0) {
    const int rc = uncompress(asset.bytes.data(), &out_len, asset_blob() + it->offset,
                              static_cast<uLong>(it->packed_size));
    if (rc != Z_OK || out_len != it->size) return std::nullopt;
  }
  return asset;
}

}  // namespace tarno::shell
