// Where the service hands transfer connections and transfer calls on: the file-transfer area
// above it installs the handlers once; without them they are closed or dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "state/lan_state.h"
#include "sync/lan_frame.h"

namespace tarno {

struct LanContext;

struct LanTransferHooks {
  // A transfer-open connection whose tag matched and whose opener is another device.
  std::function<void(const LanContext&, OwnedFd, LanReader, LanTransferOpen)> opened;
  // A call-back connection that passed the same checks.
  std::function<void(const LanContext&, OwnedFd, LanReader, LanTransferCallback)> called_back;
  // A frame of a sync link whose first byte is 5.
  std::function<void(const LanContext&, std::span<const std::uint8_t>)> call;
};

// Installs the handlers for the rest of the process (the last call wins).
void set_lan_transfer_hooks(LanTransferHooks hooks);
// The installed handlers; empty functions before any were installed.
LanTransferHooks lan_transfer_hooks();

}  // namespace tarno
