// The one way areas below the tray tell it that something it shows has changed. The tray sits
// above them, so they never call it: they send a change here, and the application connects the
// tray to it once both exist. Until then a change reaches nobody.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "core/locked.h"
#include "state/records.h"

namespace tarno {

// Capture's pause or the paste stack's count changed: the picture and the pause label follow.
struct TrayStatusChanged {};
// A write to the library may have changed the nine recent clips.
struct TrayRecentClipsChanged {};
// The bound shortcuts the Paste Strip and New Clip entries show; an empty label removes it.
struct TrayAccelerators {
  std::string paste_strip;
  std::string new_clip;
};

// The paste stack's publications arrive as the PasteStackTrayView it computed.
using TrayChange =
    std::variant<TrayStatusChanged, TrayRecentClipsChanged, PasteStackTrayView, TrayAccelerators>;

class TrayNotice {
 public:
  using Receiver = std::function<void(const TrayChange&)>;

  // Replaces the receiver; an empty one disconnects.
  void connect(Receiver receiver) { receiver_.set(std::move(receiver)); }

  // Any thread. The receiver runs outside the slot's lock: the tray takes locks of its own and
  // waits on the main thread.
  void send(const TrayChange& change) const {
    const Receiver receiver = receiver_.get();
    if (receiver) receiver(change);
  }

 private:
  Locked<Receiver> receiver_;
};

}  // namespace tarno
