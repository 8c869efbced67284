// What SQL from the pages may not do on the workers' connections: reach a file outside the
// library (ATTACH, VACUUM INTO), read or change its key and cipher settings, or loosen the
// engine's own safety settings (writable_schema, journal_mode, query_only on the reader). Each
// refusal happens before the statement does anything and is answered with a sentence that names
// it, instead of the engine's "not authorized".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/outcome.h"
#include "storage/connection.h"

namespace tarno {

// The internal tables of the library's two virtual tables, the full-text index (fts5) and the
// meaning vectors (vec0): derived data that only their module writes. sqlite-vec does not name all
// of its tables to the engine, so defensive mode alone would leave some of them writable.
inline constexpr std::string_view kFullTextTablePrefix = "clips_fts_";
inline constexpr std::string_view kVectorTablePrefix = "clip_search_vectors_";
bool is_index_internal_table(std::string_view name);

// Installed once the opening is complete, so the opening's own pragmas and repairs run unguarded.
// Also turns on the engine's defensive mode. The
// conversion of an unencrypted library uses a connection of its own and is never guarded.
void guard_worker_connection(Connection& connection);

// The sentence of the last refusal on this thread since it was last taken, or an empty text. A
// connection is only ever used on the thread that owns it, so the refusal is that connection's.
std::string take_sql_refusal();

// The guard's sentence for the engine's own refusal of a write to an internal table ("table
// clips_fts_config may not be modified"), so that the same write reads the same whichever refused
// it first; nothing for any other text.
std::optional<std::string> guard_sentence_for(std::string_view engine_text);

// `outcome`, with the guard's sentence in place of the engine's text when the guard refused it.
template <class T>
Outcome<T> explain_refusal(Outcome<T> outcome) {
  std::string refusal = take_sql_refusal();
  if (outcome) return outcome;
  if (refusal.empty()) {
    if (auto sentence = guard_sentence_for(outcome.error())) return fail(std::move(*sentence));
    return outcome;
  }
  // Refused while compiling, or while running (VACUUM INTO attaches its copy as it runs).
  const std::string& text = outcome.error();
  if (text.rfind("not authorized", 0) != 0 && text != "authorization denied") return outcome;
  return fail(std::move(refusal));
}

}  // namespace tarno
