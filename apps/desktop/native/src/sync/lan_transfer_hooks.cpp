// The installed transfer handlers, shared by every link and handshake thread.
#include "sync/lan_transfer_hooks.h"

#include <mutex>

namespace tarno {
namespace {

std::mutex& hooks_lock() {
  static std::mutex lock;
  return lock;
}

LanTransferHooks& installed() {
  static LanTransferHooks hooks;
  return hooks;
}

}  // namespace

void set_lan_transfer_hooks(LanTransferHooks hooks) {
  std::lock_guard guard(hooks_lock());
  installed() = std::move(hooks);
}

LanTransferHooks lan_transfer_hooks() {
  std::lock_guard guard(hooks_lock());
  return installed();
}

}  // namespace tarno
