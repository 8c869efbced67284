// What the running instance does with the arguments of a second launch.
#pragma once

#include <string>
#include <vector>

namespace tarno {

enum class SecondLaunchAction {
  Nothing,         // started by an agent: the instance is already running, which is all it wanted
  ToggleStrip,     // `--strip`
  ExplorerAction,  // `--explorer-action`: carried out or queued by desktop integration
  Activation,      // "tarno://" links: queued for the main window, which is shown
  ShowMain,        // anything else
};

// `args` holds the second process's program path first.
SecondLaunchAction decide_second_launch(const std::vector<std::string>& args);

}  // namespace tarno
