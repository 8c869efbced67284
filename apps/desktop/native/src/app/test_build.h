// What a test build takes at start beyond a release build: `TARNO_RELAY_URL` from the environment
// in place of the build's relay address, and `--automation`, with which a WebDriver session drives
// the main window. A release build reads neither variable nor flag, and refuses the flag.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/outcome.h"

namespace tarno {

struct TestBuildStart {
  bool automation = false;
  // Set: the relay address this process uses instead of the build's; empty means no relay.
  std::optional<std::string> relay_url;
};

// True for a relay address with a scheme (wss, ws, https or http) and a host.
bool is_relay_address(std::string_view url);

// This start's test settings from `args` (program path first) and the environment, or the
// sentence that refuses the start.
Outcome<TestBuildStart> read_test_build_start(const std::vector<std::string>& args);

}  // namespace tarno
