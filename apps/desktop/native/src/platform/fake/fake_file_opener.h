// A file manager and default applications in memory: records what was selected and opened.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file_opener.h"

namespace tarno::fake {

class FakeFileOpener final : public FileOpener {
 public:
  // Whether a file manager answers, and whether opening succeeds.
  bool file_manager = true;
  bool opens = true;
  // Paths the desktop would take for programs.
  std::set<std::string> programs;

  bool select_in_file_manager(const std::string& path) override {
    std::lock_guard guard(lock_);
    if (!file_manager) return false;
    selected_.push_back(path);
    return true;
  }
  bool runs_as_program(const std::string& path) override {
    std::lock_guard guard(lock_);
    return programs.contains(path);
  }
  bool open_with_default_application(const std::string& path) override {
    std::lock_guard guard(lock_);
    if (!opens) return false;
    opened_.push_back(path);
    return true;
  }
  std::vector<std::string> selected() {
    std::lock_guard guard(lock_);
    return selected_;
  }
  std::vector<std::string> opened() {
    std::lock_guard guard(lock_);
    return opened_;
  }

 private:
  std::mutex lock_;
  std::vector<std::string> selected_;
  std::vector<std::string> opened_;
};

}  // namespace tarno::fake
