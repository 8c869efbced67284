// In-memory platform doubles.
#include "platform/fake/fake_platform.h"

#include <utility>

namespace tarno::fake {

bool FakeWindows::exists(std::string_view label) const {
  std::lock_guard guard(lock_);
  return destroyed_.find(label) == destroyed_.end();
}

void FakeWindows::destroy(std::string_view label) {
  std::lock_guard guard(lock_);
  destroyed_.emplace(label);
  if (auto it = visible_.find(label); it != visible_.end()) visible_.erase(it);
}

bool FakeWindows::release_memory(std::string_view label) {
  std::lock_guard guard(lock_);
  released_.emplace_back(label);
  return true;
}

std::vector<std::string> FakeWindows::released() const {
  std::lock_guard guard(lock_);
  return released_;
}

bool FakeWindows::show(std::string_view label) {
  std::lock_guard guard(lock_);
  if (destroyed_.find(label) != destroyed_.end()) return false;
  visible_.emplace(label);
  return true;
}

bool FakeWindows::hide(std::string_view label) {
  std::lock_guard guard(lock_);
  if (auto it = visible_.find(label); it != visible_.end()) visible_.erase(it);
  return true;
}

bool FakeWindows::is_visible(std::string_view label) const {
  std::lock_guard guard(lock_);
  return visible_.find(label) != visible_.end();
}

namespace {

void set_flag(std::set<std::string, std::less<>>& set, std::string_view label, bool on) {
  if (on) {
    set.emplace(label);
  } else if (auto it = set.find(label); it != set.end()) {
    set.erase(it);
  }
}

}  // namespace

bool FakeWindows::is_minimized(std::string_view label) const {
  std::lock_guard guard(lock_);
  return minimized_.find(label) != minimized_.end();
}

bool FakeWindows::unminimize(std::string_view label) {
  set_minimized(label, false);
  return true;
}

bool FakeWindows::set_decorated(std::string_view label, bool decorated) {
  std::lock_guard guard(lock_);
  set_flag(undecorated_, label, !decorated);
  return true;
}

bool FakeWindows::set_dark_frame(std::string_view label, bool dark) {
  std::lock_guard guard(lock_);
  set_flag(dark_, label, dark);
  return true;
}

bool FakeWindows::set_caption_regions(std::string_view label, const CaptionRegions& regions) {
  std::lock_guard guard(lock_);
  captions_.insert_or_assign(std::string(label), regions);
  return true;
}

std::optional<CaptionRegions> FakeWindows::caption_regions(std::string_view label) const {
  std::lock_guard guard(lock_);
  const auto it = captions_.find(label);
  if (it == captions_.end()) return std::nullopt;
  return it->second;
}

void FakeWindows::set_minimized(std::string_view label, bool minimized) {
  std::lock_guard guard(lock_);
  set_flag(minimized_, label, minimized);
}

bool FakeWindows::decorated(std::string_view label) const {
  std::lock_guard guard(lock_);
  return undecorated_.find(label) == undecorated_.end();
}

bool FakeWindows::dark(std::string_view label) const {
  std::lock_guard guard(lock_);
  return dark_.find(label) != dark_.end();
}

void FakeEvents::emit_all(std::string_view event, std::string payload_json) {
  std::lock_guard guard(lock_);
  events_.push_back({"*", std::string(event), std::move(payload_json)});
}

void FakeEvents::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  std::lock_guard guard(lock_);
  events_.push_back({std::string(label), std::string(event), std::move(payload_json)});
}

bool FakeEvents::channel_send(std::string_view label, const PageChannel& channel,
                              std::string message_json) {
  std::lock_guard guard(lock_);
  if (closed_.find(label) != closed_.end()) return false;
  events_.push_back(
      {std::string(label), "channel:" + std::to_string(channel.id), std::move(message_json)});
  return true;
}

void FakeEvents::close_page(std::string label) {
  std::lock_guard guard(lock_);
  closed_.insert(std::move(label));
}

std::vector<RecordedEvent> FakeEvents::take() {
  std::lock_guard guard(lock_);
  return std::exchange(events_, {});
}

void FakeMainThread::post(std::function<void()> work) {
  std::lock_guard guard(lock_);
  queue_.push_back(std::move(work));
}

std::size_t FakeMainThread::run_pending() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard guard(lock_);
    batch.swap(queue_);
  }
  for (auto& work : batch) work();
  return batch.size();
}

namespace {

struct Registry {
  std::mutex lock;
  std::map<std::string, std::function<void(SecondLaunch)>> primaries;
  std::set<std::string> claimed;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

FakeSingleInstance::~FakeSingleInstance() {
  if (!primary_) return;
  std::lock_guard guard(registry().lock);
  registry().claimed.erase(name_);
  registry().primaries.erase(name_);
}

InstanceClaim FakeSingleInstance::claim(const SecondLaunch& launch) {
  std::function<void(SecondLaunch)> handler;
  {
    std::lock_guard guard(registry().lock);
    if (registry().claimed.insert(name_).second) {
      primary_ = true;
      return {InstanceRole::Primary, {}};
    }
    if (auto it = registry().primaries.find(name_); it != registry().primaries.end()) {
      handler = it->second;
    }
  }
  if (handler) handler(launch);
  return {InstanceRole::HandedOver, {}};
}

void FakeSingleInstance::serve(std::function<void(SecondLaunch)> handler) {
  std::lock_guard guard(registry().lock);
  if (primary_) registry().primaries[name_] = std::move(handler);
}

}  // namespace tarno::fake
