// The system clipboard as capture and our own writes see it: what the current owner offers, its
// data by target, who owns it, and taking it with our own content. On X11 this is the CLIPBOARD
// selection; targets are the selection's target names ("UTF8_STRING", "text/html", "image/png").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/outcome.h"

namespace tarno {

// One representation of a content we put on the clipboard.
struct ClipboardFormat {
  std::string target;
  std::vector<std::uint8_t> bytes;
};

// Who holds the clipboard now. `window` is 0 when nobody does; `taken_at` is the server time at
// which the owner took it, when that is known (an owner that took it while we were not watching and
// does not answer TIMESTAMP leaves it unknown).
struct ClipboardOwner {
  std::uint64_t window = 0;
  std::optional<std::uint32_t> taken_at;
  bool operator==(const ClipboardOwner&) const = default;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The targets the owner offers; empty when nobody owns the clipboard or the owner did not answer.
  virtual std::vector<std::string> targets() = 0;
  // The owner's data for one target; none when it is not offered, refused or not delivered in time.
  virtual std::optional<std::vector<std::uint8_t>> read(std::string_view target) = 0;
  // Takes the clipboard with these formats and keeps serving them until another owner takes it,
  // also after the caller is gone. Fails with the reason when the clipboard could not be taken.
  virtual Status write(std::vector<ClipboardFormat> formats) = 0;
  virtual ClipboardOwner owner() = 0;
  // The executable file name of the owner's process; none when it cannot be told.
  virtual std::optional<std::string> owner_application() = 0;
  // How many times the owner has changed since this clipboard was opened.
  virtual std::uint64_t change_count() = 0;
  // Waits while change_count() equals `seen`, at most `timeout`; answers the count then.
  virtual std::uint64_t wait_change(std::uint64_t seen, std::chrono::milliseconds timeout) = 0;
  // Ends a read in progress at once and fails every later one: the clipboard is about to close.
  virtual void end_reads() {}
};

}  // namespace tarno
