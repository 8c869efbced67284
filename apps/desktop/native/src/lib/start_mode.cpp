// Start-mode decisions of the process entry and run().
#include "lib/start_mode.h"

#include <cstdlib>

namespace tarno {

// Chooses what the process does from its arguments and two optional texts, without side effects.
// The functions share no state. The UTF-8 check supports env_text, which treats malformed values
// as absent.
EntryMode decide_entry_mode(const std::vector<std::string>& args) {
  // Element 0 is the program's own name, so the word that counts is element 1; "mcp" further along
  // is ignored.
  if (args.size() < 2) return EntryMode::Run;
  if (args[1] == "mcp") return EntryMode::McpProxy;
  if (args[1] == "--strip") return EntryMode::StripToggle;
  return EntryMode::Run;
}

RunDecision decide_run_mode(const std::vector<std::string>& args,
                            const std::optional<std::string>& llm_worker,
                            const std::optional<std::string>& llm_model) {
  // Found at any position, and tested first, so cleanup wins even when both worker texts are
  // present.
  for (const auto& arg : args) {
    if (arg == "--uninstall-cleanup") return {RunMode::UninstallCleanup, {}};
  }
  if (llm_worker && llm_model) return {RunMode::LlmWorker, *llm_model};
  return {RunMode::Desktop, {}};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its bytes are read.
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      // Each following byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    const bool overlong =
        (len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    // Overlong forms are refused, such as C0 AF, which decodes to 0x2F, as are surrogates.
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  // A variable that is set but empty answers "", not none.
  return text;
}

}  // namespace tarno
