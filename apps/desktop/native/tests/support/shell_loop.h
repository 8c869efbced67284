// What the shell's tests share: one private Xvfb for the program when there is no display, turning
// the main loop until a condition holds, and the lines the test pages recorded.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include <glib.h>
#include <gtest/gtest.h>

#include "core/diagnostic_log.h"
#include "private_xvfb.h"

namespace tarno::testing {

class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_GE(start_private_xvfb_if_needed(), 0) << "Xvfb did not start"; }
  void TearDown() override { stop_private_xvfb(); }
};

inline ::testing::Environment* const kPrivateXvfb =
    ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// Turns the main loop until `done` answers true; answers false when it still does not after
// `seconds`.
template <typename Done>
bool pump_until(Done done, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    if (!g_main_context_iteration(nullptr, FALSE)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return done();
}

// Whether a page recorded a line starting with `prefix`; `out` gets the rest of the first one.
inline bool logged(std::string_view prefix, std::string* out = nullptr) {
  for (const auto& line : support_log_lines()) {
    if (line.rfind(prefix, 0) == 0) {
      if (out) *out = line.substr(prefix.size());
      return true;
    }
  }
  return false;
}

}  // namespace tarno::testing
