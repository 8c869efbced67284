/*
 * Keeps at most one earlier copy of each model group by moving whole folders between the models
 * root and its `.rollback` folder. Backup, rollback and delete all pass through check_group first,
 * which validates the name and makes the group's users let go of its files. After that they only
 * test, remove and rename paths, and hand failures back as messages.
 */
#include "llm/model_groups.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include "download/model_group_users.h"
#include "download/models_folder.h"
#include "llm/worker_supervisor.h"

namespace fs = std::filesystem;

namespace tarno {

namespace {

// Must run before the group name is joined to a path: only names listed in kModelGroups get
// through, so something like "../x" never reaches remove_tree. The worker is stopped even if the
// caller then finds nothing to do.
Status check_group(std::string_view group, LlmState& llm) {
  bool known = false;
  for (auto name : kModelGroups) known = known || name == group;
  if (!known) return fail("Unknown model group: " + std::string(group) + ".");
  if (group == "llm") stop_llm_worker(llm);
  // An engine that keeps the group's files in memory must not outlive them.
  release_model_group(group);
  return done();
}

// Looks at the entry itself without following a symbolic link, so a dangling link still counts as
// present and gets removed or moved.
bool present(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

std::error_code remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  return error;
}

// A rename moves the folder without copying its files, but it works only within one file system.
std::error_code move(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

}  // namespace

Outcome<bool> backup_model_group(const fs::path& root, std::string_view group_name, LlmState& llm) {
  if (auto checked = check_group(group_name, llm); !checked) return checked.failure();
  std::string group(group_name);
  auto installed = root / group;
  auto previous = root / ".rollback" / group;
  // Tested before the old rollback is touched, so a backup with nothing installed leaves the
  // earlier copy in place.
  if (!present(installed)) return false;
  // A rename cannot replace a folder that has content, so the old copy has to go first.
  if (present(previous)) {
    if (auto error = remove_tree(previous))
      return fail("Unable to replace the previous " + group + " rollback: " + error.message());
  }
  if (auto error = create_private_dirs(root / ".rollback"))
    return fail("Unable to create model rollback storage: " + error.message());
  if (auto error = move(installed, previous))
    return fail("Unable to preserve the installed " + group + " model: " + error.message());
  return true;
}

// Uses the rollback up: `.rollback/ocr` becomes `ocr`, and a second call fails because no copy is
// left.
Status rollback_model_group(const fs::path& root, std::string_view group_name, LlmState& llm) {
  if (auto checked = check_group(group_name, llm); !checked) return checked;
  std::string group(group_name);
  auto installed = root / group;
  auto previous = root / ".rollback" / group;
  if (!present(previous)) return fail("No rollback is available for " + group + ".");
  if (present(installed)) {
    if (auto error = remove_tree(installed))
      return fail("Unable to remove the current " + group + " model: " + error.message());
  }
  if (auto error = move(previous, installed))
    return fail("Unable to restore the previous " + group + " model: " + error.message());
  return done();
}

// Leaves the group's rollback copy alone, so a deleted model can still be restored. Deleting a
// group that is not installed succeeds.
Status delete_model_group(const fs::path& root, std::string_view group_name, LlmState& llm) {
  if (auto checked = check_group(group_name, llm); !checked) return checked;
  auto installed = root / std::string(group_name);
  if (present(installed)) {
    if (auto error = remove_tree(installed))
      return fail("Unable to delete " + installed.string() + ": " + error.message());
  }
  return done();
}

ModelRollbackStatus model_rollback_status(const fs::path& root) {
  auto previous = root / ".rollback";
  // Filled by position with three bools, so the order must match the struct; a swap would compile
  // unnoticed.
  return ModelRollbackStatus{present(previous / "embeddings"), present(previous / "ocr"),
                             present(previous / "llm")};
}

}  // namespace tarno
