// The paste stack's own part of the shared state: the run in progress, what it last published,
// and the flags of a step and of the held paste key.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/locked.h"
#include "state/records.h"

namespace tarno {

// A paste-stack run in progress: the texts in paste order, the executable it pastes into (its file
// name), the position of the next text (the count of texts once done), and whether it is paused,
// by the user or because the last press came from another application.
struct SequentialPasteRun {
  std::vector<std::string> texts;
  std::optional<std::string> target_app;
  std::size_t index = 0;
  bool paused = false;
  bool target_changed = false;
  // Tells one run from the next, so a step never advances a run started during it.
  std::uint64_t id = 0;
};

struct PasteStackState {
  // Never held across a clipboard write or a keystroke.
  Locked<std::optional<SequentialPasteRun>> run;
  // The last progress published; the tray's picture shows its count.
  Locked<std::optional<PasteStackProgress>> published_progress;
  // True while one step runs; a press arriving meanwhile is dropped.
  std::atomic<bool> step_busy{false};
  // True from a press until its key is let go: X keeps the keyboard grabbed for us until then, so
  // keys typed meanwhile would come back to us instead of the application.
  std::atomic<bool> key_down{false};
};

}  // namespace tarno
