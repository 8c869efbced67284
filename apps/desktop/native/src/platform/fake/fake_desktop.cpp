// In-memory desktop doubles.
#include "platform/fake/fake_desktop.h"

#include <algorithm>

namespace tarno::fake {

// Stands in for the window system, the keyboard and the user verification, each double guarding
// its state with its own mutex. Tests set up windows, processes, held keys and answers first, then
// run the code under test and read back the recorded activations, keys or prompts. The foreground
// window and the stacking order are separate values, so a test has to set both where both matter.
NativeWindow FakeDesktop::foreground() {
  std::lock_guard guard(lock_);
  return foreground_;
}

std::vector<NativeWindow> FakeDesktop::stacking() {
  std::lock_guard guard(lock_);
  return stack_;
}

WindowFacts FakeDesktop::facts(NativeWindow window) {
  std::lock_guard guard(lock_);
  // Counted for unknown windows as well, so a test can check how far a window walk went.
  ++facts_asked_;
  const auto it = facts_.find(window);
  return it == facts_.end() ? WindowFacts{} : it->second;
}

std::optional<std::string> FakeDesktop::executable(std::uint32_t pid) {
  std::lock_guard guard(lock_);
  const auto it = executables_.find(pid);
  if (it == executables_.end()) return std::nullopt;
  return it->second;
}

Elevation FakeDesktop::process_elevation(std::uint32_t pid) {
  std::lock_guard guard(lock_);
  const auto it = elevation_.find(pid);
  // A process nobody scripted counts as not elevated, so tests need to name only the elevated
  // ones.
  return it == elevation_.end() ? Elevation::NotElevated : it->second;
}

bool FakeDesktop::activate(NativeWindow window) {
  std::lock_guard guard(lock_);
  // Any window is accepted, even one never added, and the call succeeds. The stacking order is
  // left alone, so the window becomes the foreground without moving to the top of the stack.
  activations_.push_back(window);
  foreground_ = window;
  return true;
}

void FakeDesktop::add(NativeWindow window, WindowFacts facts) {
  std::lock_guard guard(lock_);
  // Inserting at the front keeps the topmost window first: adding 1 and then 2 gives the stack 2,
  // 1. The foreground does not follow and needs set_foreground().
  stack_.insert(stack_.begin(), window);
  facts_[window] = std::move(facts);
}

void FakeDesktop::set_foreground(NativeWindow window) {
  std::lock_guard guard(lock_);
  foreground_ = window;
}

void FakeDesktop::set_executable(std::uint32_t pid, std::string path) {
  std::lock_guard guard(lock_);
  executables_[pid] = std::move(path);
}

void FakeDesktop::set_elevation(std::uint32_t pid, Elevation elevation) {
  std::lock_guard guard(lock_);
  elevation_[pid] = elevation;
}

std::vector<NativeWindow> FakeDesktop::activations() {
  std::lock_guard guard(lock_);
  return activations_;
}

std::size_t FakeDesktop::facts_asked() {
  std::lock_guard guard(lock_);
  return facts_asked_;
}

namespace {

const char* key_name(InjectedKey key) {
  switch (key) {
    case InjectedKey::Shift:
      return "Shift";
    case InjectedKey::Alt:
      return "Alt";
    case InjectedKey::Control:
      return "Control";
    case InjectedKey::Super:
      return "Super";
    case InjectedKey::V:
      return "V";
    case InjectedKey::Left:
      return "Left";
    case InjectedKey::Insert:
      return "Insert";
  }
  // Reached only by a value outside the enumeration; without a default case the compiler can warn
  // when a new key is not handled.
  return "?";
}

}  // namespace

bool FakeKeys::ready() {
  std::lock_guard guard(lock_);
  return ready_;
}

HeldModifiers FakeKeys::held() {
  std::lock_guard guard(lock_);
  return held_;
}

bool FakeKeys::send(InjectedKey key, bool down) {
  std::lock_guard guard(lock_);
  // A keyboard that is not ready neither records the key nor changes the held modifiers.
  if (!ready_) return false;
  sent_.push_back(std::string(key_name(key)) + (down ? " down" : " up"));
  // Modifiers follow what was sent, so held() reflects our own key presses as well as those set by
  // hold(). Releasing Control, for instance, clears it even if hold() had set it.
  switch (key) {
    case InjectedKey::Shift:
      held_.shift = down;
      break;
    case InjectedKey::Alt:
      held_.alt = down;
      break;
    case InjectedKey::Control:
      held_.control = down;
      break;
    case InjectedKey::Super:
      held_.super = down;
      break;
    case InjectedKey::V:
    case InjectedKey::Left:
    case InjectedKey::Insert:
      break;
  }
  return true;
}

void FakeKeys::hold(HeldModifiers modifiers) {
  std::lock_guard guard(lock_);
  // Replaces the whole set, so modifiers missing from the argument are released. Nothing is added
  // to the sent keys.
  held_ = modifiers;
}

void FakeKeys::set_ready(bool ready) {
  std::lock_guard guard(lock_);
  ready_ = ready;
}

std::vector<std::string> FakeKeys::sent() {
  std::lock_guard guard(lock_);
  return sent_;
}

Outcome<VerifierAvailability> FakeVerifier::availability() {
  std::lock_guard guard(lock_);
  return availability_;
}

Outcome<VerificationResult> FakeVerifier::verify(std::string_view message) {
  std::lock_guard guard(lock_);
  // The message is recorded whatever the scripted answer is, so a failed verification still shows
  // up in prompts().
  prompts_.emplace_back(message);
  return result_;
}

void FakeVerifier::answer_availability(Outcome<VerifierAvailability> availability) {
  std::lock_guard guard(lock_);
  availability_ = std::move(availability);
}

void FakeVerifier::answer_verification(Outcome<VerificationResult> result) {
  std::lock_guard guard(lock_);
  // The answer is not used up by a call; it serves each later verify() until it is replaced.
  result_ = std::move(result);
}

std::vector<std::string> FakeVerifier::prompts() {
  std::lock_guard guard(lock_);
  return prompts_;
}

}  // namespace tarno::fake
