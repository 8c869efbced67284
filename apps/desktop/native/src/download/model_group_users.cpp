/*
 * Keeps a process-wide list of callbacks and calls each one, in order of registration, with the
 * name of the group to release.
 */
#include "download/model_group_users.h"

#include <mutex>
#include <vector>

namespace tarno {

namespace {

struct Releases {
  std::mutex mutex;
  std::vector<ModelGroupRelease> list;
};

Releases& releases() {
  // Never deleted, so it stays usable while other statics are destroyed at exit.
  static Releases* const all = new Releases();
  return *all;
}

}  // namespace

void add_model_group_release(ModelGroupRelease release) {
  auto& all = releases();
  std::lock_guard lock(all.mutex);
  all.list.push_back(std::move(release));
}

void release_model_group(std::string_view group) {
  std::vector<ModelGroupRelease> copy;
  {
    auto& all = releases();
    std::lock_guard lock(all.mutex);
    copy = all.list;
  }
  // Runs on a copy without the lock, so a callback may itself register another without deadlock.
  for (const auto& release : copy) release(group);
}

}  // namespace tarno
