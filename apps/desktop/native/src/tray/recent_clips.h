// The tray's "Recent Clips" submenu: the nine newest clips that may be shown there, reloaded from
// the library on a short thread of its own 250 ms after a write (a burst of writes folds into one
// reload), and a chosen one put back on the clipboard.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/services.h"
#include "platform/tray.h"
#include "state/records.h"
#include "tray/tray_state.h"

namespace tarno {

// Clips that are not sensitive, trashed, expired, pictures or files, and whose text is in the row
// (a text kept in a blob leaves `content` empty), newest first.
extern const char* const kRecentClipsQuery;
inline constexpr auto kRecentReloadDelay = std::chrono::milliseconds(250);
inline constexpr std::size_t kRecentLabelLength = 44;
// Shown while the library cannot be opened: the tooltip, and the first recent item (disabled).
inline constexpr const char* kLibraryUnavailableTooltip = "Tarno · library can’t be opened";
extern const std::string kLibraryUnavailableItem;

// True from a reload's scheduling until its thread has waited.
std::atomic<bool>& recent_refresh_pending();
// Queries sent so far, and reloads that have ended (failed or not): probes for tests and
// benchmarks.
std::uint64_t recent_queries_sent();
std::uint64_t recent_reloads_ended();

// Item n (1 to 9), disabled, "n. No recent clip", the digit as its accelerator; no handle yet.
TrayMenuEntry build_recent_item(int n);
std::string recent_clip_label(const nlohmann::json& row);
RecentClip recent_clip_entry(const nlohmann::json& row);
// Up to `n` characters (Unicode scalar values) of `text`, which then starts behind them.
std::string take_chars(std::string_view& text, std::size_t n);

// Schedules a reload and returns at once; a reload already waiting covers this call.
void refresh_tray_recent_clips(Services& services);
// Waits 250 ms, queries the read worker, then replaces the entries and relabels the nine items. A
// query that fails because the library could not be opened empties the entries and says so in
// the tooltip and the first item until a later reload succeeds; any other failure changes nothing.
void reload_recent_clips(Services& services);
// Puts entry n (from 1) on the clipboard as the application's own write; anything else does
// nothing.
void choose_recent_clip(Services& services, std::size_t n);

}  // namespace tarno
