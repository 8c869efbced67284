// The build's paths, given to this file alone by the build.
#include "test_paths.h"

#include <cstdlib>

namespace tarno::testing {

// Hands out paths the build defines as macros, and works out the dependency cache folder from the
// environment.
const char* test_data_dir() {
  return TARNO_TEST_DATA;
}
const char* executable_path() {
  return TARNO_EXECUTABLE;
}
const char* pages_schema_copy() {
  return TARNO_PAGES_SCHEMA_COPY;
}
const char* scripts_dir() {
  return TARNO_SCRIPTS_DIR;
}
const char* fakes_dir() {
  return TARNO_FAKES_DIR;
}

// Empty variables count as unset, and a relative XDG_CACHE_HOME is passed over: "/c" gives
// /c/tarno-deps, "c" falls through to HOME.
std::filesystem::path deps_cache_dir() {
  if (const char* c = std::getenv("TARNO_DEPS_CACHE"); c && c[0]) return c;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && x[0] == '/')
    return std::filesystem::path(x) / "tarno-deps";
  return std::filesystem::path(std::getenv("HOME")) / ".cache" / "tarno-deps";
}

}  // namespace tarno::testing
