// Global hotkeys: the slots live in the area's own state (one field per role, each behind its own
// lock); the registration lock is the lock of `suspended`.
#include "hotkeys/hotkeys.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

#include "bridge/events.h"
#include "bridge/handler.h"
#include "bridge/registry.h"
#include "core/diagnostic_log.h"
#include "core/threads.h"
#include "paste_stack/paste_stack.h"
#include "paste_target/paste_target.h"
#include "platform/hotkey_registrar.h"
#include "strip/strip.h"
#include "windows/windows.h"

namespace tarno {

namespace bridge {
// The replies to the pages carry these names, so renaming a field here changes what they read. A
// role with nothing bound arrives as an empty string, because bound_hotkey_label fills every
// field.
inline void encode_fields(ObjectWriter& out, const HotkeyBindings& b) {
  out.field("summon", b.summon);
  out.field("pastePlain", b.paste_plain);
  out.field("createClip", b.create_clip);
  out.field("startStack", b.start_stack);
}
// The one state sent through here is the default-constructed one from "gnome_strip_shortcut".
inline void encode_fields(ObjectWriter& out, const GnomeShortcutState& g) {
  out.field("offered", g.offered);
  out.field("installed", g.installed);
}
}  // namespace bridge

namespace {

// Pointers to members rather than references, so one Slot describes a role for whichever
// HotkeysState it is applied to. The two halves have separate locks and belong together: the label
// is only meaningful while the hotkey is set.
struct Slot {
  Locked<std::optional<Shortcut>> HotkeysState::*hotkey;
  Locked<std::string> HotkeysState::*label;
};

// StartStack leaves the switch and takes the final return, so every path yields a slot. A new role
// needs its own case here and an entry in kRoles, or it would share StartStack's slot.
Slot slot_of(HotkeyRole role) {
  switch (role) {
    case HotkeyRole::Summon:
      return {&HotkeysState::summon_hotkey, &HotkeysState::summon_accelerator};
    case HotkeyRole::PastePlain:
      return {&HotkeysState::paste_plain_hotkey, &HotkeysState::paste_plain_accelerator};
    case HotkeyRole::CreateClip:
      return {&HotkeysState::create_clip_hotkey, &HotkeysState::create_clip_accelerator};
    case HotkeyRole::StartStack:
      break;
  }
  return {&HotkeysState::start_stack_hotkey, &HotkeysState::start_stack_accelerator};
}

// Suspending and resuming walks this list; a role left out would keep its registration while the
// others are released.
constexpr std::array<HotkeyRole, 4> kRoles = {HotkeyRole::Summon, HotkeyRole::PastePlain,
                                              HotkeyRole::CreateClip, HotkeyRole::StartStack};

// Works byte by byte. The cast to unsigned char matters because std::tolower is undefined for
// negative values, which a plain char can hold for non-ASCII bytes.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Expects a word already lowered by parse_accelerator. "cmd" alone means Super, while the combined
// spellings such as "cmdorctrl" mean Control.
std::optional<std::uint32_t> modifier_of(const std::string& word) {
  static const std::pair<const char*, std::uint32_t> kWords[] = {
      {"ctrl", modifier::kControl},
      {"control", modifier::kControl},
      {"cmdorctrl", modifier::kControl},
      {"commandorcontrol", modifier::kControl},
      {"cmdorcontrol", modifier::kControl},
      {"commandorctrl", modifier::kControl},
      {"alt", modifier::kAlt},
      {"option", modifier::kAlt},
      {"shift", modifier::kShift},
      {"super", modifier::kSuper},
      {"meta", modifier::kSuper},
      {"win", modifier::kSuper},
      {"cmd", modifier::kSuper},
      {"command", modifier::kSuper},
  };
  for (const auto& [name, bit] : kWords) {
    if (word == name) return bit;
  }
  return std::nullopt;
}

// Takes a lowered word and tries the named keys first, then single characters, then the physical
// names, then function keys. Letters come back as upper-case codes, so "v", "V" and "KeyV" all
// give 'V' and compare equal as shortcuts.
std::optional<std::uint32_t> key_of(const std::string& word) {
  static const std::pair<const char*, std::uint32_t> kNames[] = {
      {"escape", key::kEscape},
      {"esc", key::kEscape},
      {"enter", key::kEnter},
      {"return", key::kEnter},
      {"tab", key::kTab},
      {"space", key::kSpace},
      {"backspace", key::kBackspace},
      {"delete", key::kDelete},
      {"del", key::kDelete},
      {"insert", key::kInsert},
      {"home", key::kHome},
      {"end", key::kEnd},
      {"pageup", key::kPageUp},
      {"pagedown", key::kPageDown},
      {"up", key::kUp},
      {"arrowup", key::kUp},
      {"down", key::kDown},
      {"arrowdown", key::kDown},
      {"left", key::kLeft},
      {"arrowleft", key::kLeft},
      {"right", key::kRight},
      {"arrowright", key::kRight},
      {"plus", '+'},
  };
  for (const auto& [name, code] : kNames) {
    if (word == name) return code;
  }
  // "f" on its own ends here as the letter F, so the function-key branch below always has at least
  // one character after the "f".
  if (word.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(word[0]);
    if (std::isalpha(c)) return static_cast<std::uint32_t>(std::toupper(c));
    if (std::isdigit(c)) return c;
    if (std::string_view(",./;'[]\\-=`+").find(static_cast<char>(c)) != std::string_view::npos) {
      return c;
    }
    return std::nullopt;
  }
  // Physical key names of the pages: KeyA … KeyZ, Digit0 … Digit9.
  if (word.size() == 4 && word.starts_with("key") &&
      std::isalpha(static_cast<unsigned char>(word[3]))) {
    return static_cast<std::uint32_t>(std::toupper(static_cast<unsigned char>(word[3])));
  }
  if (word.size() == 6 && word.starts_with("digit") &&
      std::isdigit(static_cast<unsigned char>(word[5]))) {
    return static_cast<std::uint32_t>(word[5]);
  }
  if (word.size() >= 2 && word[0] == 'f') {
    const std::string digits = word.substr(1);
    // At most two characters, all digits, so std::stoi can neither throw nor overflow. "f12" gives
    // n = 12 and kF1 + 11; "f0" and "f25" pass this test but fail the range check and give
    // nothing.
    if (digits.size() <= 2 && std::all_of(digits.begin(), digits.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c));
        })) {
      const int n = std::stoi(digits);
      if (n >= 1 && n <= 24) return key::kF1 + static_cast<std::uint32_t>(n - 1);
    }
  }
  return std::nullopt;
}

// Runs the body on its own thread so that the shortcut handler returns at once. The bodies passed
// in hold `services` by reference, so it must outlive these threads.
void spawn(std::function<void()> body) {
  if (!thread_registry().run("tarno-hotkey", std::move(body))) {
    log_diagnostic("hotkeys", "a shortcut's thread could not be started; the press is lost");
  }
}

}  // namespace

// Splits at '+', trims and lowers each part, then reads the last part as the key and all earlier
// ones as modifiers. "Ctrl + Shift+V" becomes {"ctrl", "shift", "v"}, that is Control and Shift
// with 'V'. Anything unknown or empty makes the whole text invalid; nothing is skipped. A key
// without modifiers is accepted.
std::optional<Shortcut> parse_accelerator(std::string_view text) {
  std::vector<std::string> parts;
  std::string rest(text);
  // "Ctrl++": the key is the plus sign itself.
  bool plus_key = false;
  // Drops both the separator and the key, leaving "Ctrl" from "Ctrl++"; the "+" is added back
  // after the split. A bare "++" leaves nothing to split and parses as the plus key without
  // modifiers.
  if (rest.size() >= 2 && rest.ends_with("++")) {
    plus_key = true;
    rest.resize(rest.size() - 2);
  } else if (rest == "+") {
    return std::nullopt;
  }
  std::size_t start = 0;
  // `start` may equal the size: after "Ctrl+" one more round sees an empty last part and rejects
  // the text, where a strict comparison would end the loop and treat "ctrl" as the key.
  while (!rest.empty() && start <= rest.size()) {
    const std::size_t end = rest.find('+', start);
    std::string part =
        rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const auto first = part.find_first_not_of(" \t");
    const auto last = part.find_last_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;  // an empty part
    parts.push_back(lower(part.substr(first, last - first + 1)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (plus_key) parts.emplace_back("+");
  if (parts.empty()) return std::nullopt;
  std::uint32_t modifiers = 0;
  // Stops before the last part, so "Ctrl+A+B" fails at "a", which is no modifier. A repeated
  // modifier only sets the same bit again.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto bit = modifier_of(parts[i]);
    if (!bit) return std::nullopt;
    modifiers |= *bit;
  }
  const auto code = key_of(parts.back());
  if (!code) return std::nullopt;
  return make_shortcut(modifiers, *code);
}

// Tells whether Ctrl+Alt with a letter or digit enters a character on the keyboard, as AltGr
// combinations do on many layouts; grabbing one would take that character away from typing. Shift
// may be held as well, but Super rules it out. The registrar gives the final answer, and without
// one the result is false.
bool combo_types_character(Services& services, const Shortcut& shortcut) {
  const std::uint32_t m = shortcut.modifiers;
  if (!(m & modifier::kControl) || !(m & modifier::kAlt) || (m & modifier::kSuper)) return false;
  // Relies on key_of returning letters in upper case.
  const bool letter = shortcut.key >= 'A' && shortcut.key <= 'Z';
  const bool digit = shortcut.key >= '0' && shortcut.key <= '9';
  if (!letter && !digit) return false;
  return services.hotkeys != nullptr && services.hotkeys->types_character(shortcut);
}

// False also covers text that does not parse, so it does not by itself mean the accelerator can be
// bound.
bool hotkey_types_character(Services& services, std::string_view accelerator) {
  const auto shortcut = parse_accelerator(accelerator);
  return shortcut && combo_types_character(services, *shortcut);
}

// Registers a combination without recording it in any slot, so suspending and rebinding, which
// work from the slots, do not know of it. False means it types a character, there is no registrar,
// or the registrar refused.
bool try_register_shortcut(Services& services, const Shortcut& shortcut) {
  if (combo_types_character(services, shortcut)) return false;
  return services.hotkeys != nullptr && services.hotkeys->register_shortcut(shortcut);
}

// The hotkey decides, not the label: while the slot has no hotkey the result is empty, whatever
// text the label field holds.
std::string bound_hotkey_label(Services& services, HotkeyRole role) {
  const Slot slot = slot_of(role);
  if (!(*services.state.hotkeys.*slot.hotkey).get()) return "";
  return (*services.state.hotkeys.*slot.label).get();
}

// Returns the label in force afterwards, so a refused accelerator gives back the previous one, or
// an empty string if nothing was bound. All of it runs inside the lock of `suspended`, so a
// suspend or resume cannot fall between registering the new shortcut and storing it.
std::string register_hotkey(Services& services, HotkeyRole role, std::string_view accelerator) {
  return services.state.hotkeys->suspended.with([&](bool& suspended) -> std::string {
    const Slot slot = slot_of(role);
    const auto parsed = parse_accelerator(accelerator);
    if (!parsed) return bound_hotkey_label(services, role);
    const auto old = (*services.state.hotkeys.*slot.hotkey).get();
    // The same combination in another spelling, such as "Control+V" for "Ctrl+V", keeps the old
    // label and does not ask the registrar for a shortcut the slot already has.
    if (old == parsed) return (*services.state.hotkeys.*slot.label).get();
    if (combo_types_character(services, *parsed)) return bound_hotkey_label(services, role);
    // The new shortcut is taken before the old one is released, so a refusal leaves the old
    // binding working.
    if (!services.hotkeys || !services.hotkeys->register_shortcut(*parsed)) {
      return bound_hotkey_label(services, role);
    }
    // While suspended, the old shortcut has already been released and only the new one needs
    // undoing.
    if (suspended) {
      // It only had to be proved free; resuming registers it.
      (void)services.hotkeys->unregister_shortcut(*parsed);
    } else if (old) {
      (void)services.hotkeys->unregister_shortcut(*old);
    }
    (*services.state.hotkeys.*slot.hotkey).set(parsed);
    (*services.state.hotkeys.*slot.label).set(std::string(accelerator));
    return std::string(accelerator);
  });
}

HotkeyBindings bound_hotkeys(Services& services) {
  return {bound_hotkey_label(services, HotkeyRole::Summon),
          bound_hotkey_label(services, HotkeyRole::PastePlain),
          bound_hotkey_label(services, HotkeyRole::CreateClip),
          bound_hotkey_label(services, HotkeyRole::StartStack)};
}

// The slots stay as they are through a suspend, so resuming registers whatever they hold by then,
// including a binding changed in the meantime.
void set_global_hotkeys_suspended(Services& services, bool suspended) {
  services.state.hotkeys->suspended.with([&](bool& current) {
    // A repeated call with the same value does nothing, so no shortcut is registered or released
    // twice.
    if (current == suspended) return;
    current = suspended;
    if (!services.hotkeys) return;
    for (HotkeyRole role : kRoles) {
      const auto hotkey = (*services.state.hotkeys.*slot_of(role).hotkey).get();
      if (!hotkey) continue;
      // Failures are ignored: the slot keeps its hotkey for the next change.
      if (suspended) {
        (void)services.hotkeys->unregister_shortcut(*hotkey);
      } else {
        (void)services.hotkeys->register_shortcut(*hotkey);
      }
    }
  });
}

// Sorts one press or release by a fixed order of checks: the paste stack shortcut takes both
// edges, a release otherwise matters only for index shortcuts, and a press goes through Escape,
// the index shortcuts and the bound roles. The order is part of the behaviour, since the last
// branch accepts whatever is left.
void on_global_shortcut(Services& services, const Shortcut& shortcut, bool pressed) {
  const auto index = strip_index_of(shortcut);
  if (shortcut == paste_stack_shortcut()) {
    if (pressed) {
      run_paste_stack_step(services);
    } else {
      paste_stack_key_released(services);
    }
    return;
  }
  if (!pressed) {
    if (!index) return;
    if (!strip_holds_index_shortcut(services, shortcut)) return;
    // The index is copied into the lambda because the local optional is gone once this function
    // returns, possibly before the thread runs.
    spawn([&services, i = *index] { emit_paste_index(services, i); });
    return;
  }
  if (shortcut == strip_escape_shortcut()) {
    log_diagnostic("strip", "passive Escape received; deferring hide");
    spawn([&services] { deferred_strip_hide(services); });
    return;
  }
  // Without this return, the press of an index shortcut that matches no role would reach the last
  // branch and toggle the strip.
  if (index) return;  // handled on release
  // Reads the slot at the moment of the press, so a rebind takes effect without installing the
  // handler again. An empty slot never equals a shortcut.
  const auto is = [&](HotkeyRole role) {
    return (*services.state.hotkeys.*slot_of(role).hotkey).get() == shortcut;
  };
  if (is(HotkeyRole::PastePlain)) {
    spawn([&services] {
      // The page asks for the target to decide on smart paste: the application the text goes
      // into, not the one behind our window when it last showed (a terminal after an editor).
      services.state.paste_target.set(find_app_window_behind(services));
      (void)bridge::emit_all(services.events, bridge::event::kPastePlain, nullptr);
    });
  } else if (is(HotkeyRole::CreateClip)) {
    // Posted to the main thread, unlike the other roles, which get a thread of their own.
    services.main_thread.post([&services] { (void)request_new_clip(services); });
  } else if (is(HotkeyRole::StartStack)) {
    spawn([&services] {
      // The run starts on the application this press came from, not on the one last remembered.
      auto target = foreground_target_app(services);
      // Logged before the next line moves `target` away.
      log_diagnostic("hotkeys", "start-stack target app: " + target.value_or("none"));
      services.state.paste_target.set(std::move(target));
      (void)bridge::emit_all(services.events, bridge::event::kStartStack, nullptr);
    });
  } else {
    // Summon is not compared with its slot: any press not claimed above ends here.
    log_diagnostic("strip", "summon shortcut received; deferring toggle");
    spawn([&services] { deferred_strip_toggle(services); });
  }
}

// The handler keeps a reference to `services`, which must stay alive for as long as the registrar
// can call it. Without a registrar there is nothing to install.
void install_global_shortcut_handler(Services& services) {
  if (!services.hotkeys) return;
  services.hotkeys->set_handler([&services](const Shortcut& shortcut, bool pressed) {
    on_global_shortcut(services, shortcut, pressed);
  });
}

void refresh_tray_accelerators(Services& services) {
  // The tray's Paste Strip and New Clip items show these two labels; an empty one removes it.
  const std::string summon = bound_hotkey_label(services, HotkeyRole::Summon);
  const std::string create_clip = bound_hotkey_label(services, HotkeyRole::CreateClip);
  // "none" is for the log only; the tray is sent the labels as they are, empty or not.
  const auto shown = [](const std::string& label) { return label.empty() ? "none" : label; };
  log_diagnostic("tray", "accelerators refreshed: paste strip=" + shown(summon) +
                             " new clip=" + shown(create_clip));
  services.state.tray_notice->send(TrayAccelerators{summon, create_clip});
}

void register_hotkey_commands(bridge::CommandRegistry& registry) {
  using bridge::Arg;
  using bridge::with;
  // The inner lambda copies `role` and `refresh_tray`, since it runs long after this helper has
  // returned. The reply is the label in force, so the page can see whether its accelerator was
  // taken.
  const auto role_command = [&registry](const char* name, HotkeyRole role, bool refresh_tray) {
    registry.register_handler(name,
                              with(Arg<std::string>{"accelerator"})
                                  .run([role, refresh_tray](Services& s, std::string accelerator) {
                                    std::string bound = register_hotkey(s, role, accelerator);
                                    // Runs after register_hotkey has returned and given up its
                                    // lock, and also after a refusal, when it just sends the
                                    // unchanged labels again.
                                    if (refresh_tray) refresh_tray_accelerators(s);
                                    return bound;
                                  }));
  };
  // True for summon and create clip only, the two roles whose labels the tray shows.
  role_command("register_summon_hotkey", HotkeyRole::Summon, true);
  role_command("register_paste_plain_hotkey", HotkeyRole::PastePlain, false);
  role_command("register_create_clip_hotkey", HotkeyRole::CreateClip, true);
  role_command("register_start_stack_hotkey", HotkeyRole::StartStack, false);
  registry.register_handler(
      "hotkey_types_character",
      with(Arg<std::string>{"accelerator"}).run([](Services& s, std::string accelerator) {
        return hotkey_types_character(s, accelerator);
      }));
  registry.register_handler("bound_hotkeys",
                            with().run([](Services& s) { return bound_hotkeys(s); }));
  registry.register_handler("set_global_hotkeys_suspended",
                            with(Arg<bool>{"suspended"}).run([](Services& s, bool suspended) {
                              set_global_hotkeys_suspended(s, suspended);
                              return Done{};
                            }));
  // Tarno grabs its shortcuts from the X server itself, so it offers no desktop-environment
  // shortcut in their place.
  registry.register_handler("gnome_strip_shortcut",
                            with().run([](Services&) { return GnomeShortcutState{}; }));
  // Still takes the accelerator argument, but always answers with the error text and changes
  // nothing.
  registry.register_handler(
      "install_gnome_strip_shortcut",
      with(Arg<std::string>{"accelerator"}).run([](Services&, std::string) -> Outcome<Done> {
        return fail(
            "Tarno registers its shortcuts with the X server itself; no GNOME "
            "shortcut is needed.");
      }));
  // Succeeds without doing anything, as no such shortcut is ever installed from here.
  registry.register_handler("remove_gnome_strip_shortcut",
                            with().run([](Services&) { return Done{}; }));
}

}  // namespace tarno
