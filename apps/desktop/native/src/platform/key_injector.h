// Synthetic keyboard input, as if typed by the user: the modifiers the user holds, and key presses
// and releases sent to whatever window has the focus. On X11 this is the XTest extension.
#pragma once

namespace tarno {

enum class InjectedKey { Shift, Alt, Control, Super, V, Left, Insert };

// Which modifier keys are physically down now.
struct HeldModifiers {
  bool shift = false;
  bool alt = false;
  bool control = false;
  bool super = false;
  bool any() const { return shift || alt || control || super; }
};

class KeyInjector {
 public:
  virtual ~KeyInjector() = default;
  // Whether synthetic input can be sent at all (the synthesiser could be made).
  virtual bool ready() = 0;
  virtual HeldModifiers held() = 0;
  // One press or release, delivered before the call returns. A modifier's release releases every
  // key of that modifier that is down (left and right alike). V, Left and Insert are the keys of
  // those symbols in the current keyboard layout, so the layout does not change what is typed.
  virtual bool send(InjectedKey key, bool down) = 0;
};

}  // namespace tarno
