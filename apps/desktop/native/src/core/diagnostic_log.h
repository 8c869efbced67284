// The native diagnostic logger: every line goes to standard error and into a 750-line ring, and a
// second ring keeps the support lines the pages send, so a support report has recent history
// without any log file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarno {

inline constexpr std::size_t kDiagnosticRingLimit = 750;

// Formats "[tarno:<tag> <ms>] <message>"; never fails.
std::string format_diagnostic_line(std::string_view tag, std::uint64_t unix_ms,
                                   std::string_view message);

// Logs from any thread; clock and standard-error failures are ignored.
void log_diagnostic(std::string_view tag, std::string_view message);

// Oldest first, without the lines the pages forwarded under the tag "ts".
std::vector<std::string> diagnostic_log_lines();
std::vector<std::string> support_log_lines();
void record_support_line(std::string line);

// Test seam: empties both rings.
void reset_diagnostic_rings_for_tests();

}  // namespace tarno
