// The test build's start settings (compiled with TARNO_TEST_AUTOMATION in a test build only).
#include "app/test_build.h"

#include <algorithm>

#include "app/start_mode.h"

namespace tarno {

namespace {
constexpr std::string_view kAutomationFlag = "--automation";
}  // namespace

bool is_relay_address(std::string_view url) {
  for (std::string_view scheme : {"wss://", "ws://", "https://", "http://"}) {
    if (!url.starts_with(scheme)) continue;
    const auto rest = url.substr(scheme.size());
    return !rest.empty() && rest.find_first_of("/?#") != 0;
  }
  return false;
}

Outcome<TestBuildStart> read_test_build_start(const std::vector<std::string>& args) {
  TestBuildStart start;
  start.automation = std::find(args.begin() + std::min<std::size_t>(1, args.size()), args.end(),
                               kAutomationFlag) != args.end();
#ifdef TARNO_TEST_AUTOMATION
  if (auto relay = env_text("TARNO_RELAY_URL")) {
    if (!relay->empty() && !is_relay_address(*relay)) {
      return fail("TARNO_RELAY_URL needs a scheme (wss, ws, https or http) and a host: " + *relay);
    }
    start.relay_url = std::move(relay);
  }
#else
  // Automation hands the windows to whoever reaches the web engine's inspector port.
  if (start.automation) return fail("--automation is accepted by a test build only");
#endif
  return start;
}

}  // namespace tarno
