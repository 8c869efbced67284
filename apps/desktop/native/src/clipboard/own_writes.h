// The fingerprints of what Tarno itself put on the clipboard in the last ten seconds, so the
// monitor does not capture our own writes as new clips.
#pragma once

#include <string>

#include "clipboard/clipboard_state.h"
#include "core/clock.h"
#include "state/app_state.h"

namespace tarno {

inline constexpr std::size_t kOwnWriteLimit = 32;
inline constexpr auto kOwnWriteLifetime = std::chrono::seconds(10);

void record_self_write(AppState& state, const Clock& clock, std::string fingerprint);
// True when the fingerprint matches a recent own write; that entry and every older one are used up.
bool is_self_write(AppState& state, const Clock& clock, const std::string& fingerprint);

}  // namespace tarno
