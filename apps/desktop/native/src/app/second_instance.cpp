// Order matters: an agent's start never toggles or shows anything.
#include "app/second_instance.h"

#include <algorithm>

namespace tarno {

SecondLaunchAction decide_second_launch(const std::vector<std::string>& args) {
  // Compares whole arguments at any position, so "--strip=1" does not count as "--strip".
  const auto has = [&](std::string_view flag) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a == flag; });
  };
  // Must stay the first test: "--started-by-agent --strip" gives Nothing, not ToggleStrip.
  if (has("--started-by-agent")) return SecondLaunchAction::Nothing;
  if (has("--strip")) return SecondLaunchAction::ToggleStrip;
  if (has("--explorer-action")) return SecondLaunchAction::ExplorerAction;
  // rfind from position 0 can match only at the start, making this a prefix test.
  if (std::any_of(args.begin(), args.end(),
                  [](const std::string& a) { return a.rfind("tarno://", 0) == 0; })) {
    return SecondLaunchAction::Activation;
  }
  return SecondLaunchAction::ShowMain;
}

}  // namespace tarno
