// The scripted clipboard of the tests.
#include "platform/fake/fake_clipboard.h"

#include <algorithm>

namespace tarno::fake {

// Plays the system clipboard in memory, with one mutex over all its state. Our own writes and the
// scripted offers both end in take(), which replaces the content and its owner, counts the change
// and wakes those blocked in wait_change(). The scripted failures stay in force across owner
// changes. Lists and values are handed out as copies, so a test can inspect them while another
// thread goes on.
std::vector<std::string> FakeClipboard::targets() {
  std::lock_guard guard(lock_);
  ++reads_;
  std::vector<std::string> names;
  for (const auto& format : formats_) names.push_back(format.target);
  return names;
}

std::optional<std::vector<std::uint8_t>> FakeClipboard::read(std::string_view target) {
  std::lock_guard guard(lock_);
  ++reads_;
  // Checked before the formats, so a broken target is still listed by targets() but yields no
  // data. The attempt has been counted by then.
  if (std::find(broken_.begin(), broken_.end(), target) != broken_.end()) return std::nullopt;
  for (const auto& format : formats_) {
    if (format.target == target) return format.bytes;
  }
  return std::nullopt;
}

Status FakeClipboard::write(std::vector<ClipboardFormat> formats) {
  {
    // The inner scope releases the mutex before take() locks it again; std::mutex is not
    // recursive, so holding it here would deadlock.
    std::lock_guard guard(lock_);
    if (write_failure_) return fail(*write_failure_);
  }
  take(std::move(formats), std::string("tarno"));
  return done();
}

Status FakeClipboard::share_with_primary() {
  std::lock_guard guard(lock_);
  if (write_failure_) return fail(*write_failure_);
  // The application name set by write() marks the content as ours, so an offer under another name
  // makes sharing fail. Sharing copies the formats and does not count as an owner change.
  if (application_ != "tarno" || formats_.empty()) {
    return fail("the clipboard holds nothing of ours");
  }
  primary_ = formats_;
  return done();
}

std::vector<ClipboardFormat> FakeClipboard::primary() const {
  std::lock_guard guard(lock_);
  return primary_;
}

ClipboardOwner FakeClipboard::owner() {
  std::lock_guard guard(lock_);
  return owner_;
}

std::optional<std::string> FakeClipboard::owner_application() {
  std::lock_guard guard(lock_);
  return application_;
}

std::uint64_t FakeClipboard::change_count() {
  std::lock_guard guard(lock_);
  return changes_;
}

std::uint64_t FakeClipboard::wait_change(std::uint64_t seen, std::chrono::milliseconds timeout) {
  std::unique_lock guard(lock_);
  // The predicate is tested before sleeping, so a change made before the call returns at once. On
  // timeout the answer equals the count passed in.
  changed_.wait_for(guard, timeout, [&] { return changes_ != seen; });
  return changes_;
}

void FakeClipboard::offer(std::vector<ClipboardFormat> formats,
                          std::optional<std::string> application) {
  take(std::move(formats), std::move(application));
}

void FakeClipboard::offer_text(std::string_view text, std::optional<std::string> application) {
  offer({{"UTF8_STRING", std::vector<std::uint8_t>(text.begin(), text.end())}},
        std::move(application));
}

void FakeClipboard::clear() {
  // Going through take() makes losing the owner count as a change too.
  take({}, std::nullopt);
  std::lock_guard guard(lock_);
  owner_.window = 0;
}

void FakeClipboard::fail_writes(std::optional<std::string> reason) {
  std::lock_guard guard(lock_);
  write_failure_ = std::move(reason);
}

void FakeClipboard::forget_owner_time() {
  std::lock_guard guard(lock_);
  // Only the time goes; the window and the change count stay, and the next take() sets a time
  // again.
  owner_.taken_at.reset();
}

void FakeClipboard::break_target(std::string target) {
  std::lock_guard guard(lock_);
  broken_.push_back(std::move(target));
}

std::size_t FakeClipboard::read_count() const {
  std::lock_guard guard(lock_);
  return reads_;
}

void FakeClipboard::take(std::vector<ClipboardFormat> formats,
                         std::optional<std::string> application) {
  {
    std::lock_guard guard(lock_);
    formats_ = std::move(formats);
    application_ = std::move(application);
    // Each take gets a fresh window id and a later time: the first has time 1007, the second 1014.
    // Two takes with identical formats can still be told apart.
    owner_ = ClipboardOwner{next_window_++, server_time_ += 7};
    ++changes_;
  }
  changed_.notify_all();
}

}  // namespace tarno::fake
