// File dialogs for tests: each request is recorded and answered at once with what the test set.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_dialogs.h"

namespace tarno::fake {

class FakeFileDialogs final : public FileDialogs {
 public:
  void save(std::string_view label, const SaveDialogRequest& request,
            std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> answer;
    {
      std::lock_guard lock(lock_);
      saves_.push_back({std::string(label), request});
      answer = save_answer_;
    }
    done(answer);
  }
  void open(std::string_view label, const OpenDialogRequest& request,
            std::function<void(std::vector<std::string>)> done) override {
    std::vector<std::string> answer;
    {
      std::lock_guard lock(lock_);
      opens_.push_back({std::string(label), request});
      answer = open_answer_;
    }
    done(answer);
  }

  void choose_folder(std::string_view label, const FolderDialogRequest& request,
                     std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> answer;
    {
      std::lock_guard lock(lock_);
      folders_.push_back({std::string(label), request});
      answer = folder_answer_;
    }
    done(answer);
  }

  // The folder the next folder dialogs choose; nothing plays the user cancelling.
  void answer_folder(std::optional<std::string> path) {
    std::lock_guard lock(lock_);
    folder_answer_ = std::move(path);
  }
  struct Folder {
    std::string label;
    FolderDialogRequest request;
  };
  std::vector<Folder> folders() const {
    std::lock_guard lock(lock_);
    return folders_;
  }
  // The path the next save dialogs choose; nothing plays the user cancelling.
  void answer_save(std::optional<std::string> path) {
    std::lock_guard lock(lock_);
    save_answer_ = std::move(path);
  }
  // The files the next open dialogs choose; none plays the user cancelling.
  void answer_open(std::vector<std::string> paths) {
    std::lock_guard lock(lock_);
    open_answer_ = std::move(paths);
  }
  struct Save {
    std::string label;
    SaveDialogRequest request;
  };
  struct Open {
    std::string label;
    OpenDialogRequest request;
  };
  std::vector<Save> saves() const {
    std::lock_guard lock(lock_);
    return saves_;
  }
  std::vector<Open> opens() const {
    std::lock_guard lock(lock_);
    return opens_;
  }

 private:
  mutable std::mutex lock_;
  std::optional<std::string> save_answer_;
  std::vector<std::string> open_answer_;
  std::vector<Save> saves_;
  std::vector<Open> opens_;
  std::optional<std::string> folder_answer_;
  std::vector<Folder> folders_;
};

}  // namespace tarno::fake
