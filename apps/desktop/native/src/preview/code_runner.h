// Running a code clip the user confirmed: one runtime process with the code as its argument,
// stopped after 10 seconds together with everything it started, and its first output returned.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bridge/encode.h"
#include "core/clock.h"
#include "core/outcome.h"

namespace tarno {

struct CodeRun {
  std::optional<std::int32_t> exit_code;  // none when a signal other than the limit's ended it
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;
};
void encode_fields(bridge::ObjectWriter& out, const CodeRun& r);

inline constexpr std::size_t kCodeOutputLimit = 32768;
inline constexpr std::chrono::seconds kCodeTimeLimit{10};

// How a run is contained: in a bubblewrap sandbox of its own PID namespace and session, or, where
// bubblewrap is missing or cannot make the namespace, as a process group in a session of its own.
enum class CodeContainment { Sandbox, ProcessGroup };

struct CodeRunnerOptions {
  std::string path_list;  // where runtimes and bubblewrap are looked for (a PATH value)
  // Whether the sandbox is tried at all; tests of the plain road turn it off.
  bool allow_sandbox = true;
  std::chrono::milliseconds time_limit = kCodeTimeLimit;
  // How long output is still read once the run has ended, for what a process that left the run's
  // group still holds open.
  std::chrono::milliseconds final_drain = std::chrono::milliseconds(1000);
};

// The program and arguments that run `code` for `language` (ASCII case ignored: "python",
// "javascript", "shell"), the program found on `path_list`. Fails with the sentence the page
// shows for a language that does not run or a runtime that is not there.
Outcome<std::vector<std::string>> code_runtime_command(const std::string& code,
                                                       const std::string& language,
                                                       const std::string& path_list);

// How runs are contained with this `path_list`: the sandbox when bubblewrap is found there and
// can make its namespace (asked once per bubblewrap path, then remembered).
CodeContainment code_containment(const std::string& path_list);

// Runs the code and waits for it. Output is read while it runs, so a program that prints more
// than a pipe holds never stalls on us; only the first kCodeOutputLimit bytes of each stream are
// kept and decoded (a character cut at the limit becomes U+FFFD).
Outcome<CodeRun> run_code(const std::string& code, const std::string& language,
                          const CodeRunnerOptions& options, Clock& clock);

}  // namespace tarno
