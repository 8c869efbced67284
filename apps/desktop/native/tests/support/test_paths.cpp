// The build's paths, given to this file alone by the build.
#include "test_paths.h"

namespace tarno::testing {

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

}  // namespace tarno::testing
