// The desktop integration's own part of the shared state: the links and file-manager requests
// queued for the main window's page.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/locked.h"

namespace tarno {

// One request of a file-manager action for the main window's page: kind "save-file",
// "save-to-collection" or "error"; the payload is the path, or the message for "error".
struct ExplorerRequest {
  std::uint64_t id = 0;
  std::string kind;
  std::string payload;
};

struct OsIntegrationState {
  Locked<std::vector<std::string>> pending_activations;
  Locked<std::vector<ExplorerRequest>> pending_explorer_requests;
  // The last request id handed out; ids start at 1 and are never reused.
  std::atomic<std::uint64_t> explorer_request_seq{0};
};

}  // namespace tarno
