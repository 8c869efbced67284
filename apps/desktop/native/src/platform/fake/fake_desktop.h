// In-memory doubles of the desktop for paste: windows with their facts, a keyboard that records
// what was typed, and a verifier that answers what the test scripted.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foreground_window.h"
#include "platform/key_injector.h"
#include "platform/user_verification.h"

namespace tarno::fake {

class FakeDesktop final : public ForegroundWindow {
 public:
  NativeWindow foreground() override;
  std::vector<NativeWindow> stacking() override;
  WindowFacts facts(NativeWindow window) override;
  std::optional<std::string> executable(std::uint32_t pid) override;
  Elevation process_elevation(std::uint32_t pid) override;
  bool activate(NativeWindow window) override;

  // Adds a window on top of the others.
  void add(NativeWindow window, WindowFacts facts);
  void set_foreground(NativeWindow window);
  void set_executable(std::uint32_t pid, std::string path);
  void set_elevation(std::uint32_t pid, Elevation elevation);
  // Windows asked to be focused, in order; an activation also makes the window the foreground.
  std::vector<NativeWindow> activations();
  // How many windows facts() was asked about.
  std::size_t facts_asked();

 private:
  std::mutex lock_;
  NativeWindow foreground_ = 0;
  std::vector<NativeWindow> stack_;  // topmost first
  std::map<NativeWindow, WindowFacts> facts_;
  std::map<std::uint32_t, std::string> executables_;
  std::map<std::uint32_t, Elevation> elevation_;
  std::vector<NativeWindow> activations_;
  std::size_t facts_asked_ = 0;
};

// Keys sent are recorded as "Control down", "V up", ...; modifiers sent down stay held until sent
// up, as do those the test holds with hold().
class FakeKeys final : public KeyInjector {
 public:
  bool ready() override;
  HeldModifiers held() override;
  bool send(InjectedKey key, bool down) override;

  void hold(HeldModifiers modifiers);
  void set_ready(bool ready);
  std::vector<std::string> sent();

 private:
  std::mutex lock_;
  bool ready_ = true;
  HeldModifiers held_;
  std::vector<std::string> sent_;
};

class FakeVerifier final : public UserVerification {
 public:
  Outcome<VerifierAvailability> availability() override;
  Outcome<VerificationResult> verify(std::string_view message) override;

  // A failure text makes the call fail with it.
  void answer_availability(Outcome<VerifierAvailability> availability);
  void answer_verification(Outcome<VerificationResult> result);
  std::vector<std::string> prompts();

 private:
  std::mutex lock_;
  Outcome<VerifierAvailability> availability_{VerifierAvailability::Available};
  Outcome<VerificationResult> result_{VerificationResult::Verified};
  std::vector<std::string> prompts_;
};

}  // namespace tarno::fake
