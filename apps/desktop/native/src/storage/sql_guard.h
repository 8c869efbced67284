// What SQL from the pages may not do on the workers' connections: reach a file outside the
// library (ATTACH, VACUUM INTO), read or change its key and cipher settings, or loosen the
// engine's own safety settings (writable_schema, journal_mode, query_only on the reader). Each
// refusal happens before the statement does anything and is answered with a sentence that names
// it, instead of the engine's "not authorized".
#pragma once

#include <string>
#include <utility>

#include "core/outcome.h"
#include "storage/connection.h"

namespace tarno {

// Installed once the opening is complete, so the opening's own pragmas run unguarded. The
// conversion of an unencrypted library uses a connection of its own and is never guarded.
void guard_worker_connection(Connection& connection);

// The sentence of the last refusal on this thread since it was last taken, or an empty text. A
// connection is only ever used on the thread that owns it, so the refusal is that connection's.
std::string take_sql_refusal();

// `outcome`, with the guard's sentence in place of the engine's text when the guard refused it.
template <class T>
Outcome<T> explain_refusal(Outcome<T> outcome) {
  std::string refusal = take_sql_refusal();
  if (outcome || refusal.empty()) return outcome;
  // Refused while compiling, or while running (VACUUM INTO attaches its copy as it runs).
  const std::string& text = outcome.error();
  if (text.rfind("not authorized", 0) != 0 && text != "authorization denied") return outcome;
  return fail(std::move(refusal));
}

}  // namespace tarno
