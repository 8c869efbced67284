// The own-write record: oldest first, by age and by count.
#include "clipboard/own_writes.h"

#include <algorithm>

namespace tarno {
namespace {

using Entries = std::vector<std::pair<std::string, Instant>>;

// Keeps fingerprints oldest first, and both calls drop expired ones before they add or search.
// Ages are cut to whole seconds, so 9.9 seconds still counts and 10 does not.
void drop_expired(Entries& entries, Instant now) {
  std::erase_if(entries, [&](const auto& entry) {
    return std::chrono::duration_cast<std::chrono::seconds>(now - entry.second) >=
           kOwnWriteLifetime;
  });
}

}  // namespace

void record_self_write(AppState& state, const Clock& clock, std::string fingerprint) {
  const Instant now = clock.now();
  state.clipboard->own_writes.with([&](Entries& entries) {
    drop_expired(entries, now);
    entries.emplace_back(std::move(fingerprint), now);
    while (entries.size() > kOwnWriteLimit) entries.erase(entries.begin());
  });
}

bool is_self_write(AppState& state, const Clock& clock, const std::string& fingerprint) {
  const Instant now = clock.now();
  return state.clipboard->own_writes.with([&](Entries& entries) {
    drop_expired(entries, now);
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const auto& entry) { return entry.first == fingerprint; });
    if (it == entries.end()) return false;
    // The search finds the oldest match, and it goes together with what was recorded before it.
    // With A, B, A recorded, a match on A leaves B, A, so a repeated write can be recognised
    // again.
    entries.erase(entries.begin(), it + 1);
    return true;
  });
}

}  // namespace tarno
