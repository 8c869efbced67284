// Starting the desktop's helper programs (xdg-mime, the network settings) found on PATH.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarno {

// The full path of `name` on `path_list` (a PATH value), when an executable file is there.
std::optional<std::string> find_program(const std::string& name, const std::string& path_list);

// Runs `argv` (argv[0] a path), waits for it and answers its standard output; none when it could
// not start or did not exit 0. Its standard error goes nowhere.
std::optional<std::string> run_and_read(const std::vector<std::string>& argv);

// Starts `argv` without waiting for it; answers whether it started. The child is reaped by a
// thread of its own so it leaves no zombie.
bool start_detached(const std::vector<std::string>& argv);

// The PATH of this process, or the usual folders when unset.
std::string current_path_list();

}  // namespace tarno
