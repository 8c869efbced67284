// Each shortcut is grabbed four times, with and without Caps Lock and Num Lock, so that a lock
// key being on does not change what the user has to press.
#include "platform/linux/hotkeys_x11.h"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <X11/keysym.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/diagnostic_log.h"
#include "core/threads.h"

namespace tarno::linux_platform {
namespace {

// X11 keysyms of our named keys, in the order of key::kEscape … key::kSpace.
constexpr std::uint32_t kNamedKeysyms[] = {
    XK_Escape, XK_Return, XK_Tab, XK_BackSpace, XK_Delete, XK_Insert, XK_Home,  XK_End,
    XK_Prior,  XK_Next,   XK_Up,  XK_Down,      XK_Left,   XK_Right,  XK_space,
};

// Maps a key code to the keysym looked up in the keyboard table: 'C' (0x43) becomes 'c' (0x63),
// and kF1 + 4 becomes XK_F5, since the F-key keysyms are consecutive. Codes outside these ranges
// give none, which makes register_shortcut return false.
std::optional<std::uint32_t> keysym_of(std::uint32_t code) {
  if (code >= key::kEscape && code <= key::kSpace) return kNamedKeysyms[code - key::kEscape];
  if (code >= key::kF1 && code < key::kF1 + 24) return XK_F1 + (code - key::kF1);
  if (code >= 'A' && code <= 'Z') return code - 'A' + 'a';  // the keysym of the unshifted letter
  if (code > 0x20 && code < 0x7f) return code;              // Latin-1 keysyms are the character
  return std::nullopt;
}

// Callers register on their own threads while the listener thread reads events from the same
// connection. `lock_` guards what both sides touch: `grabs_`, `held_` and `handler_`.
class X11Hotkeys final : public HotkeyRegistrar {
 public:
  // Takes over the connection, which the destructor closes. The keyboard table is loaded before
  // the listener starts.
  explicit X11Hotkeys(xcb_connection_t* connection) : connection_(connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    root_ = xcb_setup_roots_iterator(setup).data->root;
    min_keycode_ = setup->min_keycode;
    max_keycode_ = setup->max_keycode;
    load_keyboard();
    // Without a pipe both ends stay -1, and the listener notices `stop_` only when its one-second
    // poll runs out.
    if (::pipe(wake_) != 0) wake_[0] = wake_[1] = -1;
    if (auto started = thread_registry().start("tarno-x11-keys", [this] { listen(); })) {
      thread_ = std::move(started).value();
    } else {
      log_diagnostic("hotkeys", started.error());
    }
  }

  bool listening() const { return thread_.joinable(); }

  ~X11Hotkeys() override {
    // Set before the wake-up byte is written, so that the woken listener finds it true. The join
    // comes before the closing below because the listener still polls these descriptors and the
    // connection.
    stop_ = true;
    if (wake_[1] >= 0) (void)::write(wake_[1], "x", 1);
    thread_.join();
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
    xcb_disconnect(connection_);
  }

  // All or nothing: the shortcut counts as registered only if every keycode was granted in every
  // lock variant. An id already in use, or a key the keyboard table lacks, is turned down before
  // anything is sent.
  bool register_shortcut(const Shortcut& shortcut) override {
    std::lock_guard guard(lock_);
    if (grabs_.count(shortcut.id) != 0) return false;
    const auto codes = keycodes_of(shortcut.key);
    if (codes.empty()) return false;
    const std::uint16_t mods = x_modifiers(shortcut.modifiers);
    // All requests go out before the first answer is awaited, so a key with two keycodes sends its
    // 2 × 4 = 8 grabs without waiting for each in turn.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t code : codes) {
      for (std::uint16_t lock : lock_variants()) {
        cookies.push_back(xcb_grab_key_checked(connection_, 1, root_, mods | lock, code,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
      }
    }
    bool refused = false;
    // Runs on after a refusal, since each error is heap memory that has to be collected and freed
    // here.
    for (auto cookie : cookies) {
      if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        refused = true;
        std::free(error);
      }
    }
    if (refused) {
      // Another client holds one of the variants: give back the ones that were taken.
      ungrab(codes, mods);
      return false;
    }
    // The keycodes are kept so that `deliver` can match events and `unregister_shortcut` can
    // release the very keys that were grabbed.
    grabs_[shortcut.id] = {shortcut, codes};
    return true;
  }

  bool unregister_shortcut(const Shortcut& shortcut) override {
    std::lock_guard guard(lock_);
    const auto it = grabs_.find(shortcut.id);
    if (it == grabs_.end()) return false;
    ungrab(it->second.codes, x_modifiers(shortcut.modifiers));
    grabs_.erase(it);
    return true;
  }

  bool is_registered(const Shortcut& shortcut) const override {
    std::lock_guard guard(lock_);
    return grabs_.count(shortcut.id) != 0;
  }

  // X11 keeps Control+Alt apart from the level-three key (AltGr, ISO_Level3_Shift): pressed with
  // Control and Alt a key never types its third-level character, so no combination of ours types
  // one.
  bool types_character(const Shortcut&) override { return false; }

  // A delivery already under way still calls the handler it copied before the change.
  void set_handler(Handler handler) override {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
  }

 private:
  struct Grab {
    Shortcut shortcut;
    std::vector<xcb_keycode_t> codes;
  };

  // Used both for grabbing and for matching in `deliver`, so the two agree. Control+Shift gives 4
  // | 1 = 5; Alt is taken to be Mod1 and Super to be Mod4.
  static std::uint16_t x_modifiers(std::uint32_t modifiers) {
    std::uint16_t mods = 0;
    if (modifiers & modifier::kShift) mods |= XCB_MOD_MASK_SHIFT;
    if (modifiers & modifier::kControl) mods |= XCB_MOD_MASK_CONTROL;
    if (modifiers & modifier::kAlt) mods |= XCB_MOD_MASK_1;
    if (modifiers & modifier::kSuper) mods |= XCB_MOD_MASK_4;
    return mods;
  }

  // With Num Lock on Mod2 (16) and Caps Lock at 2, these are 0, 2, 16 and 18. Grabbing and
  // ungrabbing must use the same set, or some variants would stay grabbed.
  std::vector<std::uint16_t> lock_variants() const {
    return {0, XCB_MOD_MASK_LOCK, num_lock_,
            static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | num_lock_)};
  }

  void ungrab(const std::vector<xcb_keycode_t>& codes, std::uint16_t mods) {
    for (xcb_keycode_t code : codes) {
      for (std::uint16_t lock : lock_variants()) {
        // Has no effect for a combination this client does not hold, so it also serves after a
        // partly refused registration.
        xcb_ungrab_key(connection_, code, root_, mods | lock);
      }
    }
    // No reply is awaited here, so without the flush the requests could sit in the output buffer.
    xcb_flush(connection_);
  }

  // The keyboard's keysym table and which modifier Num Lock is.
  void load_keyboard() {
    // Both ends are included: keycodes 8 to 255 make 248, which still fits in 8 bits.
    const auto count = static_cast<std::uint8_t>(max_keycode_ - min_keycode_ + 1);
    auto cookie = xcb_get_keyboard_mapping(connection_, min_keycode_, count);
    if (auto* reply = xcb_get_keyboard_mapping_reply(connection_, cookie, nullptr)) {
      // If no reply comes this stays 0, `codes_of_keysym` finds nothing, and no shortcut can be
      // registered.
      per_code_ = reply->keysyms_per_keycode;
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
      const int n = xcb_get_keyboard_mapping_keysyms_length(reply);
      keysyms_.assign(syms, syms + n);
      std::free(reply);
    }
    num_lock_ = XCB_MOD_MASK_2;  // the usual place, when the table does not say
    // Needs the keysym table filled in above.
    const auto num_lock_codes = codes_of_keysym(XK_Num_Lock);
    auto mod_cookie = xcb_get_modifier_mapping(connection_);
    if (auto* reply = xcb_get_modifier_mapping_reply(connection_, mod_cookie, nullptr)) {
      const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
      const int per_mod = reply->keycodes_per_modifier;
      // The reply holds eight rows of `per_mod` keycodes, one row per modifier. With four per row,
      // a match at index 17 lies in row 4, so the mask is 1 << 4 = 16, which is Mod2. Unused slots
      // hold 0 and are skipped.
      for (int mod = 0; mod < 8; ++mod) {
        for (int i = 0; i < per_mod; ++i) {
          for (xcb_keycode_t c : num_lock_codes) {
            if (codes[mod * per_mod + i] == c && c != 0)
              num_lock_ = static_cast<std::uint16_t>(1u << mod);
          }
        }
      }
      std::free(reply);
    }
  }

  std::vector<xcb_keycode_t> codes_of_keysym(std::uint32_t sym) const {
    std::vector<xcb_keycode_t> codes;
    if (per_code_ == 0) return codes;
    for (std::size_t i = 0; i < keysyms_.size(); ++i) {
      // Only the first two levels: the key the user presses for it without AltGr.
      if (i % per_code_ < 2 && keysyms_[i] == sym) {
        // The table is flat, `per_code_` entries per key. With 7 per key and a lowest keycode of
        // 8, index 211 is level 1 of keycode 8 + 30 = 38.
        const auto code = static_cast<xcb_keycode_t>(min_keycode_ + i / per_code_);
        // Indices ascend, so a key carrying the keysym on both levels can only repeat the last
        // entry.
        if (codes.empty() || codes.back() != code) codes.push_back(code);
      }
    }
    return codes;
  }

  std::vector<xcb_keycode_t> keycodes_of(std::uint32_t code) const {
    const auto sym = keysym_of(code);
    if (!sym) return {};
    return codes_of_keysym(*sym);
  }

  void deliver(xcb_keycode_t code, std::uint16_t state, bool pressed) {
    const std::uint16_t wanted =
        XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
    // Drops the lock keys, mouse buttons and layout group: Control with Caps Lock and Num Lock
    // arrives as 4 + 2 + 16 = 22 and leaves 4.
    const std::uint16_t mods = state & wanted;
    Handler handler;
    std::optional<Shortcut> hit;
    {
      std::lock_guard guard(lock_);
      for (const auto& [_, grab] : grabs_) {
        if (x_modifiers(grab.shortcut.modifiers) != mods) continue;
        for (xcb_keycode_t c : grab.codes) {
          if (c == code) hit = grab.shortcut;
        }
      }
      // A release after the modifiers were let go carries other modifiers than its press: it
      // still belongs to the shortcut that key pressed.
      if (pressed) {
        if (hit) held_[code] = *hit;
      } else if (const auto it = held_.find(code); it != held_.end()) {
        if (!hit) hit = it->second;
        held_.erase(it);
      }
      handler = handler_;
    }
    // Called with `lock_` released, so the handler may itself register or unregister shortcuts
    // without deadlocking. It runs on the listener thread, and further events wait until it
    // returns.
    if (hit && handler) handler(*hit, pressed);
  }

  void listen() {
    const int fd = xcb_get_file_descriptor(connection_);
    while (!stop_) {
      // Empties the queue before polling: events XCB has already read from the socket no longer
      // make the descriptor readable.
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit only marks events sent by another client with SendEvent.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
          // Press and release events share one layout, so a single cast serves both.
          auto* key_event = reinterpret_cast<xcb_key_press_event_t*>(event);
          deliver(key_event->detail, key_event->state, type == XCB_KEY_PRESS);
        }
        std::free(event);
      }
      if (xcb_connection_has_error(connection_)) {
        log_diagnostic("hotkeys", "the X connection of the global shortcuts closed");
        return;
      }
      // The timeout also bounds the delay of an event that a registering thread pulled off the
      // socket while it waited for its own answers.
      pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      (void)::poll(fds, wake_[0] >= 0 ? 2 : 1, 1000);
    }
  }

  xcb_connection_t* connection_;
  xcb_window_t root_ = 0;
  xcb_keycode_t min_keycode_ = 8;
  xcb_keycode_t max_keycode_ = 255;
  std::uint8_t per_code_ = 0;
  std::vector<xcb_keysym_t> keysyms_;
  std::uint16_t num_lock_ = XCB_MOD_MASK_2;
  mutable std::mutex lock_;
  std::map<std::uint32_t, Grab> grabs_;
  std::map<xcb_keycode_t, Shortcut> held_;  // pressed shortcut keys, until their release
  Handler handler_;
  std::atomic<bool> stop_{false};
  int wake_[2] = {-1, -1};
  ThreadHandle thread_;
};

}  // namespace

std::unique_ptr<HotkeyRegistrar> make_x11_hotkeys() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  // xcb_connect reports failure through a connection in an error state, which still has to be
  // disconnected to be freed.
  if (!connection || xcb_connection_has_error(connection)) {
    if (connection) xcb_disconnect(connection);
    return nullptr;
  }
  auto hotkeys = std::make_unique<X11Hotkeys>(connection);
  // Without its listener no press would ever arrive.
  if (!hotkeys->listening()) return nullptr;
  return hotkeys;
}

}  // namespace tarno::linux_platform
