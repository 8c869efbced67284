// The local-network state shared by device sync and file transfers. Nothing runs until sync
// starts; the transfer area owns these fields.
#pragma once

#include <map>
#include <mutex>
#include <string>

namespace tarno {

struct LanState {
  std::mutex lock;
  // Peer-frame channels keyed by window label.
  std::map<std::string, std::uint64_t> frame_channels;
};

}  // namespace tarno
