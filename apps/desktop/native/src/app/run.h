// The process entry and the desktop application's start.
#pragma once

#include <string>
#include <vector>

namespace tarno {

// The whole process: chooses the mode and answers the exit code.
int entry_main(const std::vector<std::string>& args);

// Starts the desktop application and returns when its loop ends (or at once for the short modes).
int run(const std::vector<std::string>& args);

}  // namespace tarno
