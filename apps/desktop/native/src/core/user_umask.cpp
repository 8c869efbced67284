// The user's file-creation mask, remembered before the core narrows its own.
#include "core/user_umask.h"

#include <atomic>

namespace tarno {
namespace {
std::atomic<mode_t> g_user_umask{022};
}  // namespace

void remember_user_umask(mode_t mask) {
  g_user_umask.store(mask & 0777);
}

mode_t user_umask() {
  return g_user_umask.load();
}

}  // namespace tarno
