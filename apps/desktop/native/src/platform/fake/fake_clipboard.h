// A clipboard that tests script: set what an "other application" offers, count owner changes, and
// see what our own writes left on it.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/clipboard.h"

namespace tarno::fake {

class FakeClipboard final : public Clipboard {
 public:
  std::vector<std::string> targets() override;
  std::optional<std::vector<std::uint8_t>> read(std::string_view target) override;
  Status write(std::vector<ClipboardFormat> formats) override;
  Status share_with_primary() override;
  ClipboardOwner owner() override;
  std::optional<std::string> owner_application() override;
  std::uint64_t change_count() override;
  std::uint64_t wait_change(std::uint64_t seen, std::chrono::milliseconds timeout) override;

  // Another application takes the clipboard with these formats (a new owner window each time).
  void offer(std::vector<ClipboardFormat> formats, std::optional<std::string> application = {});
  void offer_text(std::string_view text, std::optional<std::string> application = {});
  // Nobody owns the clipboard.
  void clear();
  // The next writes fail with this reason (none: they succeed again).
  void fail_writes(std::optional<std::string> reason);
  // What the owner's window and time look like after a restart of the watcher: time unknown.
  void forget_owner_time();
  // A target whose reads fail though it is offered.
  void break_target(std::string target);
  // What PRIMARY offers: the formats shared last, empty until then.
  std::vector<ClipboardFormat> primary() const;
  // Questions asked of the clipboard so far: target lists and reads.
  std::size_t read_count() const;

 private:
  void take(std::vector<ClipboardFormat> formats, std::optional<std::string> application);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ClipboardFormat> formats_;
  std::vector<ClipboardFormat> primary_;
  std::optional<std::string> application_;
  ClipboardOwner owner_;
  std::uint64_t next_window_ = 0x400001;
  std::uint32_t server_time_ = 1000;
  std::uint64_t changes_ = 0;
  std::optional<std::string> write_failure_;
  std::vector<std::string> broken_;
  std::size_t reads_ = 0;
};

}  // namespace tarno::fake
