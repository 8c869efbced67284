// Paths of this build that tests read at run time. They are compiled into one small file of
// their own, so a clone elsewhere recompiles only that file and the compiler cache serves every
// suite that uses them.
#pragma once

#include <filesystem>

namespace tarno::testing {

const char* test_data_dir();      // tests/data of the sources
const char* executable_path();    // the built application
const char* pages_schema_copy();  // the pages' copy of the schema statements
const char* scripts_dir();        // the project's scripts folder
const char* fakes_dir();          // tests/fakes: stand-ins for outside services

// The fetched-dependency cache scripts/bootstrap fills (TARNO_DEPS_CACHE, else the user's cache
// folder); its models/ holds the pinned model files.
std::filesystem::path deps_cache_dir();

}  // namespace tarno::testing
