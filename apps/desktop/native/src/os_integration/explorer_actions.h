// The file-manager actions ("--explorer-action <word> <path>"): what the core finishes alone
// (a file's path, relative path, SHA-256 digest or text on the clipboard) and the requests queued
// for the main window's page (saves and messages), each announced and drained by a command.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/services.h"
#include "core/outcome.h"
#include "os_integration/os_integration_state.h"

namespace tarno {

inline constexpr std::uint64_t kContentLimit = 16'777'216;
inline constexpr std::size_t kExplorerQueueLimit = 16;
inline constexpr std::chrono::milliseconds kExplorerReannounce{750};

inline constexpr const char* kMissingOriginal = "The selected original is no longer available.";
inline constexpr const char* kUnsupportedAction = "That Explorer action is not supported.";
inline constexpr const char* kHashFailed = "Tarno could not hash the selected original.";
inline constexpr const char* kContentTooLarge = "Copy content supports text files up to 16 MB.";
inline constexpr const char* kNotText = "Tarno could not read this file as text.";

// The six action words a file manager's entry passes, in the order the menus show them.
inline constexpr std::string_view kExplorerActionWords[] = {
    "save", "save-collection", "path", "relative", "hash", "content"};

// What an action gives: text for the clipboard, or a message for the user.
struct ClipboardText {
  std::string text;
};
struct UserMessage {
  std::string text;
};
using ExplorerOutcome = std::variant<ClipboardText, UserMessage>;

// The file's text: UTF-16 after FF FE or FE FF (an odd length or an unpaired surrogate fails),
// otherwise UTF-8 with an optional EF BB BF skipped.
std::optional<std::string> decode_text_file(std::string_view bytes);

// The file's SHA-256 as 64 lower-case hex digits; none when it cannot be read.
std::optional<std::string> file_digest_hex(const std::filesystem::path& path);

// Carries out one action word on `path`; `home` is the profile folder ("relative"), none when
// unknown. Blocks on the file; never call it on the main thread.
ExplorerOutcome run_explorer_action(std::string_view word, const std::filesystem::path& path,
                                    const std::optional<std::filesystem::path>& home);

// How the actions run their background work; tests replace these to run it when they choose.
struct ExplorerWork {
  std::function<void(std::function<void()>)> spawn;      // a thread of its own by default
  std::function<void(std::chrono::milliseconds)> sleep;  // a sleep the application's end cuts short
  // Called by "content" between its size check and its read (a file may change there).
  std::function<void(const std::filesystem::path&)> size_checked;
};
void set_explorer_work(ExplorerWork work);

// Draws the next id, appends the request (the oldest beyond 16 is dropped), announces
// "explorer://pending", and 750 ms later "explorer://<kind>" with the payload when it is still
// queued.
void queue_explorer_request(Services& services, std::string kind, std::string payload);

// Looks for "--explorer-action"; answers false without it. With fewer than two arguments after it
// nothing happens. Saves show the main window and queue a request at once; other words run on a
// thread of their own, putting their text on the clipboard or showing their message. Call it on
// the main thread.
bool handle_explorer_action_args(Services& services, const std::vector<std::string>& args);

// The arguments with a relative path after "--explorer-action <word>" made absolute against `cwd`,
// the folder the launching process ran in (for a second launch its own, not the running
// instance's).
std::vector<std::string> with_absolute_explorer_path(std::vector<std::string> args,
                                                     const std::string& cwd);

// Takes every queued request, oldest first, leaving the queue empty.
std::vector<ExplorerRequest> take_pending_explorer_requests(AppState& state);

}  // namespace tarno
