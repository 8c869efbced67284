// The application context: the three windows and the platform name, built before the
// application on a thread of its own.
#pragma once

#include <string>
#include <vector>

#include "shell/shell.h"

namespace tarno {

struct AppContext {
  std::string identifier = "com.tarno.desktop";
  std::string product_name = "Tarno";
  std::string platform = "linux";
  std::vector<shell::WindowConfig> windows;
};

AppContext create_generated_context();

}  // namespace tarno
