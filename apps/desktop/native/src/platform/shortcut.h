// A global keyboard shortcut as the core and the platform both know it: a set of modifiers and
// one key, with an id derived from both.
#pragma once

#include <cstdint>

namespace tarno {

struct Shortcut {
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;
  std::uint32_t id = 0;
  bool operator==(const Shortcut&) const = default;
};

// Modifier bits of a Shortcut.
namespace modifier {
inline constexpr std::uint32_t kShift = 1;
inline constexpr std::uint32_t kControl = 2;
inline constexpr std::uint32_t kAlt = 4;
inline constexpr std::uint32_t kSuper = 8;
}  // namespace modifier

// Key codes of a Shortcut: the character for a letter (upper case), a digit or a punctuation
// key; the named keys below for the rest.
namespace key {
inline constexpr std::uint32_t kEscape = 0x1000;
inline constexpr std::uint32_t kEnter = 0x1001;
inline constexpr std::uint32_t kTab = 0x1002;
inline constexpr std::uint32_t kBackspace = 0x1003;
inline constexpr std::uint32_t kDelete = 0x1004;
inline constexpr std::uint32_t kInsert = 0x1005;
inline constexpr std::uint32_t kHome = 0x1006;
inline constexpr std::uint32_t kEnd = 0x1007;
inline constexpr std::uint32_t kPageUp = 0x1008;
inline constexpr std::uint32_t kPageDown = 0x1009;
inline constexpr std::uint32_t kUp = 0x100a;
inline constexpr std::uint32_t kDown = 0x100b;
inline constexpr std::uint32_t kLeft = 0x100c;
inline constexpr std::uint32_t kRight = 0x100d;
inline constexpr std::uint32_t kSpace = 0x100e;
inline constexpr std::uint32_t kF1 = 0x1100;  // F1 … F24 follow in order
}  // namespace key

// A shortcut from its modifiers and key, with the id derived from both.
inline Shortcut make_shortcut(std::uint32_t modifiers, std::uint32_t key_code) {
  return {modifiers, key_code, (modifiers << 24) ^ key_code};
}

}  // namespace tarno
