// The local-network state shared by device sync and file transfers. Nothing runs until sync
// starts; the transfer area owns these fields.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/event_sink.h"

namespace tarno {

struct LanState {
  std::mutex lock;
  // Peer-frame channels keyed by window label.
  std::map<std::string, PageChannel> frame_channels;
};

}  // namespace tarno
