// Lookup and decompression of the embedded pages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::shell {

struct Asset {
  std::string mime;
  std::vector<unsigned char> bytes;
};

// `path` is the URL path ("/main.html", "/assets/x.js"); "/" means index.html. Query strings and
// fragments are ignored. Absent for unknown paths; decompression is done per request.
std::optional<Asset> load_asset(std::string_view path);

}  // namespace tarno::shell
