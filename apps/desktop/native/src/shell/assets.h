// Lookup and decompression of the embedded pages, and what the page scheme answers for a path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::shell {

struct Asset {
  std::string mime;
  std::vector<unsigned char> bytes;
};

// The file at exactly `path` ("/main.html"), decompressed now; absent when there is none or its
// stored bytes do not decompress to their recorded size.
std::optional<Asset> load_asset(std::string_view path);

// The answer to a page's request for `path`: query and fragment dropped, "/" and any path without
// a file answer the index page. Absent only when the table holds no index page.
std::optional<Asset> serve_asset(std::string_view path);

// True for the content type of a page (the ones that carry the content-security policy).
bool is_page_type(std::string_view mime);

struct AssetTableSize {
  std::size_t files = 0;
  std::size_t raw_bytes = 0;
  std::size_t compressed_bytes = 0;
};
AssetTableSize asset_table_size();

}  // namespace tarno::shell
