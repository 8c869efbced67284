// In-memory platform doubles.
#include "platform/fake/fake_platform.h"

#include <utility>

namespace tarno::fake {

// There is no creation step: a label exists until destroy() names it, even if no other call has
// mentioned it.
bool FakeWindows::exists(std::string_view label) const {
  std::lock_guard guard(lock_);
  return destroyed_.find(label) == destroyed_.end();
}

// Nothing takes a label back out of destroyed_, so a destroyed window stays gone for the life of
// this object.
void FakeWindows::destroy(std::string_view label) {
  std::lock_guard guard(lock_);
  destroyed_.emplace(label);
  // Erases through the iterator because erasing by key does not accept a string_view before C++23;
  // find() does, thanks to the transparent std::less<>.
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

bool FakeWindows::load_page(std::string_view label) {
  std::lock_guard guard(lock_);
  // The refusal comes before the counter, here and in the show, hide and focus calls, so calls()
  // counts only operations on windows that were not destroyed.
  if (destroyed_.find(label) != destroyed_.end()) return false;
  ++calls_[std::string("load_page")];
  return true;
}

bool FakeWindows::show(std::string_view label) {
  std::lock_guard guard(lock_);
  if (destroyed_.find(label) != destroyed_.end()) return false;
  ++calls_[std::string("show")];
  // Showing never touches focused_; a test that expects focus must also see a focus() call.
  visible_.emplace(label);
  return true;
}

bool FakeWindows::hide(std::string_view label) {
  std::lock_guard guard(lock_);
  if (destroyed_.find(label) != destroyed_.end()) return false;
  ++calls_[std::string("hide")];
  if (auto it = visible_.find(label); it != visible_.end()) visible_.erase(it);
  // Hiding the window that has the focus leaves no window focused, and showing it again does not
  // bring the focus back.
  if (focused_ == label) focused_.clear();
  return true;
}

bool FakeWindows::show_without_focus(std::string_view label) {
  std::lock_guard guard(lock_);
  if (destroyed_.find(label) != destroyed_.end()) return false;
  ++calls_[std::string("show_without_focus")];
  visible_.emplace(label);
  return true;
}

bool FakeWindows::focus(std::string_view label) {
  std::lock_guard guard(lock_);
  if (destroyed_.find(label) != destroyed_.end()) return false;
  ++calls_[std::string("focus")];
  // The focus moves only if it is granted and the window is visible; otherwise the earlier holder
  // keeps it. The call is counted and answers true either way, so is_focused() is what tells the
  // outcome.
  if (focus_granted_ && visible_.find(label) != visible_.end()) focused_ = std::string(label);
  return true;
}

bool FakeWindows::is_focused(std::string_view label) const {
  std::lock_guard guard(lock_);
  // An empty focused_ means that no window has the focus; the first test keeps an empty label from
  // matching that state.
  return !focused_.empty() && focused_ == label;
}

void FakeWindows::set_focus_granted(bool granted) {
  std::lock_guard guard(lock_);
  focus_granted_ = granted;
}

void FakeWindows::blur() {
  std::lock_guard guard(lock_);
  focused_.clear();
}

int FakeWindows::calls(std::string_view operation) const {
  std::lock_guard guard(lock_);
  // Looks up with find() because operator[] cannot be used in a const method and would add an
  // entry; an operation that never ran answers 0.
  const auto it = calls_.find(operation);
  return it == calls_.end() ? 0 : it->second;
}

std::optional<PhysicalRect> FakeWindows::outer_rect(std::string_view label) const {
  std::lock_guard guard(lock_);
  const auto it = rects_.find(label);
  // A window has no rectangle until set_outer_rect() gives it one, and until then monitor_of() has
  // no answer for it either.
  if (it == rects_.end()) return std::nullopt;
  return it->second;
}

bool FakeWindows::set_outer_rect(std::string_view label, const PhysicalRect& rect) {
  std::lock_guard guard(lock_);
  if (destroyed_.find(label) != destroyed_.end()) return false;
  rects_.insert_or_assign(std::string(label), rect);
  return true;
}

double FakeWindows::scale_factor(std::string_view label) const {
  // outer_rect() takes lock_ itself and the mutex is not recursive, so this call must stay above
  // the guard. The rectangle is a copy and stays valid after that lock is released.
  std::optional<PhysicalRect> rect = outer_rect(label);
  std::lock_guard guard(lock_);
  if (rect) {
    if (auto m = monitor_holding({rect->left, rect->top})) return m->scale;
  }
  // Reached when the window has no rectangle or its top-left corner lies on no monitor: the
  // primary monitor's scale stands in, or 1 when there are no monitors.
  return monitors_.empty() ? 1 : monitors_.front().scale;
}

bool FakeWindows::set_click_through(std::string_view label, bool on) {
  std::lock_guard guard(lock_);
  if (destroyed_.find(label) != destroyed_.end()) return false;
  if (on) {
    click_through_.emplace(label);
  } else if (auto it = click_through_.find(label); it != click_through_.end()) {
    click_through_.erase(it);
  }
  return true;
}

bool FakeWindows::click_through(std::string_view label) const {
  std::lock_guard guard(lock_);
  return click_through_.find(label) != click_through_.end();
}

// Takes no lock, because its callers already hold lock_; locking here would deadlock them.
std::optional<MonitorInfo> FakeWindows::monitor_holding(PhysicalPoint point) const {
  for (const auto& m : monitors_) {
    // Left and top edges are inside, right and bottom edges outside. With monitors spanning x 0 to
    // 1920 and 1920 to 3840, x = 1920 belongs to the second alone. If bounds overlap, the earlier
    // monitor in the list wins.
    if (point.x >= m.bounds.left && point.x < m.bounds.right && point.y >= m.bounds.top &&
        point.y < m.bounds.bottom) {
      return m;
    }
  }
  return std::nullopt;
}

std::optional<MonitorInfo> FakeWindows::monitor_of(std::string_view label) const {
  // Fetched before the guard for the same reason as in scale_factor(): outer_rect() locks the same
  // mutex.
  const auto rect = outer_rect(label);
  if (!rect) return std::nullopt;
  std::lock_guard guard(lock_);
  return monitor_holding({rect->left, rect->top});
}

std::optional<MonitorInfo> FakeWindows::monitor_at_pointer() const {
  std::lock_guard guard(lock_);
  // No answer when the pointer is unset, and none when it lies outside every monitor.
  if (!pointer_) return std::nullopt;
  return monitor_holding(*pointer_);
}

std::optional<MonitorInfo> FakeWindows::primary_monitor() const {
  std::lock_guard guard(lock_);
  if (monitors_.empty()) return std::nullopt;
  return monitors_.front();
}

std::optional<PhysicalPoint> FakeWindows::pointer() const {
  std::lock_guard guard(lock_);
  return pointer_;
}

void FakeWindows::set_monitors(std::vector<MonitorInfo> monitors) {
  std::lock_guard guard(lock_);
  monitors_ = std::move(monitors);
}

void FakeWindows::set_pointer(std::optional<PhysicalPoint> point) {
  std::lock_guard guard(lock_);
  pointer_ = point;
}

bool FakeHotkeys::register_shortcut(const Shortcut& shortcut) {
  std::lock_guard guard(lock_);
  // Counted before either refusal below, so attempts() includes registrations that failed.
  ++attempts_[shortcut.id];
  if (elsewhere_.count(shortcut.id) != 0) return false;
  // An equal shortcut is refused, so registered_ never holds duplicates and unregister_shortcut()
  // can stop at its first match.
  for (const auto& s : registered_) {
    if (s == shortcut) return false;
  }
  registered_.push_back(shortcut);
  return true;
}

bool FakeHotkeys::unregister_shortcut(const Shortcut& shortcut) {
  std::lock_guard guard(lock_);
  for (auto it = registered_.begin(); it != registered_.end(); ++it) {
    if (*it == shortcut) {
      registered_.erase(it);
      // Must return at once: the erase has invalidated the iterator that the loop would advance.
      return true;
    }
  }
  return false;
}

bool FakeHotkeys::is_registered(const Shortcut& shortcut) const {
  std::lock_guard guard(lock_);
  for (const auto& s : registered_) {
    if (s == shortcut) return true;
  }
  return false;
}

bool FakeHotkeys::types_character(const Shortcut& shortcut) {
  std::lock_guard guard(lock_);
  return typing_.count(shortcut.id) != 0;
}

void FakeHotkeys::set_handler(Handler handler) {
  std::lock_guard guard(lock_);
  handler_ = std::move(handler);
}

// Affects later register_shortcut() calls only; a shortcut that is already registered stays
// registered and can still be pressed.
void FakeHotkeys::hold_elsewhere(const Shortcut& shortcut, bool held) {
  std::lock_guard guard(lock_);
  if (held) {
    elsewhere_.insert(shortcut.id);
  } else {
    elsewhere_.erase(shortcut.id);
  }
}

void FakeHotkeys::set_types_character(const Shortcut& shortcut, bool types) {
  std::lock_guard guard(lock_);
  if (types) {
    typing_.insert(shortcut.id);
  } else {
    typing_.erase(shortcut.id);
  }
}

bool FakeHotkeys::press(const Shortcut& shortcut, bool pressed) {
  // is_registered() locks for itself, so it is asked before the lock below is taken.
  if (!is_registered(shortcut)) return false;
  Handler handler;
  {
    std::lock_guard guard(lock_);
    handler = handler_;
  }
  // Runs without the lock, so the handler may register or unregister shortcuts, or replace the
  // handler, from inside the call.
  if (handler) handler(shortcut, pressed);
  return true;
}

std::vector<Shortcut> FakeHotkeys::registered() const {
  std::lock_guard guard(lock_);
  return registered_;
}

int FakeHotkeys::attempts(const Shortcut& shortcut) const {
  std::lock_guard guard(lock_);
  const auto it = attempts_.find(shortcut.id);
  return it == attempts_.end() ? 0 : it->second;
}

bool FakeWindows::is_visible(std::string_view label) const {
  std::lock_guard guard(lock_);
  return visible_.find(label) != visible_.end();
}

namespace {

// Membership in the set is the flag, so setting or clearing it twice changes nothing. The callers
// hold the lock that guards the set.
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
  // set_minimized() takes the lock, so this method must not. The answer is true even if the window
  // was not minimized.
  set_minimized(label, false);
  return true;
}

bool FakeWindows::set_decorated(std::string_view label, bool decorated) {
  std::lock_guard guard(lock_);
  // The set holds the exceptions, hence the negation: a label that was never mentioned counts as
  // decorated.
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
  // Replaces all regions stored earlier for the label; nothing is merged.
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
  // A broadcast is one record with the target "*", not one record per window.
  events_.push_back({"*", std::string(event), std::move(payload_json)});
}

void FakeEvents::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  std::lock_guard guard(lock_);
  // close_page() has no effect here; only channel_send() looks at closed_.
  events_.push_back({std::string(label), std::string(event), std::move(payload_json)});
}

bool FakeEvents::channel_send(std::string_view label, const PageChannel& channel,
                              std::string message_json) {
  std::lock_guard guard(lock_);
  if (closed_.find(label) != closed_.end()) return false;
  // Channel 7 is recorded as "channel:7", in the same list as the emitted events, so take() shows
  // the order between the two kinds.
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
  // Hands over the records and leaves the list empty, so each call returns only what came after
  // the previous one.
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
    // Takes the whole queue and runs it unlocked, so work may call post(). What it posts waits for
    // the next run: if two are queued and the first posts a third, this run answers 2 and the
    // third stays queued.
    batch.swap(queue_);
  }
  for (auto& work : batch) work();
  return batch.size();
}

namespace {

// State shared by all instances in the process. The claimed names are kept apart from the handlers
// because a name is claimed before its primary calls serve().
struct Registry {
  std::mutex lock;
  std::map<std::string, std::function<void(SecondLaunch)>> primaries;
  std::set<std::string> claimed;
};

Registry& registry() {
  // A function-local static is built once, on first use, even when several threads arrive
  // together.
  static Registry r;
  return r;
}

}  // namespace

FakeSingleInstance::~FakeSingleInstance() {
  // An instance that handed its launch over must not free the name, which still belongs to the
  // primary. Once the primary is gone, the next claim() of that name becomes primary.
  if (!primary_) return;
  std::lock_guard guard(registry().lock);
  registry().claimed.erase(name_);
  registry().primaries.erase(name_);
}

InstanceClaim FakeSingleInstance::claim(const SecondLaunch& launch) {
  std::function<void(SecondLaunch)> handler;
  {
    std::lock_guard guard(registry().lock);
    // The insert both tests and takes the name under one lock, so of several simultaneous claims
    // exactly one becomes primary.
    if (registry().claimed.insert(name_).second) {
      primary_ = true;
      return {InstanceRole::Primary, {}};
    }
    // Before the primary has called serve() there is no handler to find; the claim still answers
    // HandedOver and the launch is not kept for later.
    if (auto it = registry().primaries.find(name_); it != registry().primaries.end()) {
      handler = it->second;
    }
  }
  // Called after the registry lock is released, so the handler may itself claim, serve or destroy
  // an instance.
  if (handler) handler(launch);
  return {InstanceRole::HandedOver, {}};
}

void FakeSingleInstance::serve(std::function<void(SecondLaunch)> handler) {
  std::lock_guard guard(registry().lock);
  // Takes effect only after claim() made this instance primary; for any other instance the handler
  // is dropped. A second call replaces the first handler.
  if (primary_) registry().primaries[name_] = std::move(handler);
}

}  // namespace tarno::fake
