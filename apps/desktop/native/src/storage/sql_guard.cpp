// The authorizer of the workers' connections.
#include "storage/sql_guard.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>

namespace tarno {
namespace {

thread_local std::string last_refusal;
// A DROP TABLE, DROP INDEX or a table's rename being compiled on this thread: the engine then
// writes its own tables itself. A table's drop deletes its sqlite_stat and sqlite_sequence rows
// before it deletes its schema row; an index's drop deletes its sqlite_stat rows after; a rename
// renames the sequence row once. Any other step of the caller's SQL, and the end of the request,
// ends it, so no statement of the caller's own passes as part of one.
enum class SchemaChange { None, Drop, DropIndex, Alter, Rename };
thread_local SchemaChange schema_change = SchemaChange::None;
thread_local std::string dropped_table;

void end_schema_change() {
  schema_change = SchemaChange::None;
  dropped_table.clear();
}

std::string lower(const char* text) {
  std::string out = text ? text : "";
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Key and cipher pragmas, read or set: reading them tells the pages nothing they need, setting
// them re-keys or breaks the file. The engine's safety settings only when given a value.
bool refused_pragma(std::string_view name, bool sets_value) {
  static constexpr std::array<std::string_view, 6> kKey = {"key",      "rekey",   "hexkey",
                                                           "hexrekey", "textkey", "textrekey"};
  static constexpr std::array<std::string_view, 5> kSetting = {"journal_mode", "writable_schema",
                                                               "query_only", "temp_store_directory",
                                                               "data_store_directory"};
  if (name.rfind("cipher", 0) == 0) return true;
  if (std::find(kKey.begin(), kKey.end(), name) != kKey.end()) return true;
  return sets_value && std::find(kSetting.begin(), kSetting.end(), name) != kSetting.end();
}

bool is_schema_table(std::string_view name) {
  return name == "sqlite_master" || name == "sqlite_schema" || name == "sqlite_temp_master" ||
         name == "sqlite_temp_schema";
}

// A virtual table writes its internal tables, and the engine its own, through statements it runs
// while the caller's statement is running; the caller's own SQL is compiled while none runs.
bool inside_running_statement(sqlite3* db) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
    if (sqlite3_stmt_busy(s)) return true;
  }
  return false;
}

int refuse(std::string sentence) {
  last_refusal = std::move(sentence);
  return SQLITE_DENY;
}

// Writes the caller's SQL may not make: to the indexes' internal tables (one UPDATE of the
// full-text settings made every later opening fail) and to the engine's own sqlite_ tables. The
// schema table's checks are those every CREATE, ALTER and DROP makes; the engine itself refuses
// direct writes to it while writable_schema is off, which the guard keeps.
int authorize_write(sqlite3* db, const char* table) {
  const std::string name = lower(table);
  if (is_schema_table(name)) {
    if (schema_change == SchemaChange::Drop) end_schema_change();
    return SQLITE_OK;
  }
  if (schema_change == SchemaChange::Drop &&
      (name == dropped_table || name.starts_with("sqlite_"))) {
    return SQLITE_OK;
  }
  if (schema_change == SchemaChange::DropIndex && name.starts_with("sqlite_stat")) {
    return SQLITE_OK;
  }
  if (schema_change == SchemaChange::Rename && name == "sqlite_sequence") {
    end_schema_change();
    return SQLITE_OK;
  }
  end_schema_change();
  if (!name.starts_with("sqlite_") && !is_index_internal_table(name)) return SQLITE_OK;
  if (inside_running_statement(db)) return SQLITE_OK;
  return refuse("Writing to " + name + " is not allowed on Tarno's library.");
}

int authorize(void* user, int action, const char* first, const char* second, const char*,
              const char*) {
  auto* db = static_cast<sqlite3*>(user);
  if (action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE) {
    return authorize_write(db, first);
  }
  // Reading the schema and calling its helper functions belong to the change being compiled.
  if (action != SQLITE_READ && action != SQLITE_FUNCTION && action != SQLITE_SELECT) {
    end_schema_change();
  }
  switch (action) {
    case SQLITE_DROP_TABLE:
    case SQLITE_DROP_TEMP_TABLE:
      if (is_index_internal_table(lower(first)) && !inside_running_statement(db)) {
        return refuse("Dropping " + lower(first) + " is not allowed on Tarno's library.");
      }
      schema_change = SchemaChange::Drop;
      dropped_table = lower(first);
      return SQLITE_OK;
    case SQLITE_DROP_INDEX:
    case SQLITE_DROP_TEMP_INDEX:
      schema_change = SchemaChange::DropIndex;
      return SQLITE_OK;
    case SQLITE_ALTER_TABLE:
      if (is_index_internal_table(lower(second))) {
        return refuse("Altering " + lower(second) + " is not allowed on Tarno's library.");
      }
      schema_change = SchemaChange::Alter;
      return SQLITE_OK;
    case SQLITE_ATTACH:
      // A plain VACUUM attaches an unnamed temporary database of its own; any named file, and
      // the copy VACUUM INTO writes, lies outside the library.
      if (first && first[0] == '\0') return SQLITE_OK;
      return refuse(
          "Statements that reach another database file (ATTACH, VACUUM INTO) are not allowed on "
          "Tarno's library.");
    case SQLITE_DETACH:
      return refuse("DETACH is not allowed on Tarno's library.");
    case SQLITE_PRAGMA: {
      const std::string name = lower(first);
      if (!refused_pragma(name, second != nullptr)) return SQLITE_OK;
      return refuse("PRAGMA " + name + " is not allowed on Tarno's library.");
    }
    case SQLITE_FUNCTION: {
      const std::string name = lower(second);
      if (name == "sqlite_rename_table" && schema_change == SchemaChange::Alter) {
        schema_change = SchemaChange::Rename;
      }
      if (name == "sqlcipher_export" || name == "load_extension") {
        return refuse(name + " is not allowed on Tarno's library.");
      }
      return SQLITE_OK;
    }
    default:
      return SQLITE_OK;
  }
}

}  // namespace

bool is_index_internal_table(std::string_view name) {
  static constexpr std::array<std::string_view, 5> kFullText = {"config", "content", "data",
                                                                "docsize", "idx"};
  if (name.starts_with(kVectorTablePrefix)) return true;
  if (!name.starts_with(kFullTextTablePrefix)) return false;
  const std::string_view suffix = name.substr(kFullTextTablePrefix.size());
  return std::find(kFullText.begin(), kFullText.end(), suffix) != kFullText.end();
}

void guard_worker_connection(Connection& connection) {
  // Defensive mode: the internal tables the engine knows of are read-only, writable_schema and
  // the raw page table cannot be used to damage the file, whatever a statement tries.
  sqlite3_db_config(connection.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_set_authorizer(connection.handle(), authorize, connection.handle());
}

std::string take_sql_refusal() {
  end_schema_change();
  return std::exchange(last_refusal, std::string());
}

std::optional<std::string> guard_sentence_for(std::string_view engine_text) {
  // Defensive mode refuses the tables the modules name as their own before the guard is asked.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kForms = {{
      {" may not be modified", "Writing to "},
      {" may not be altered", "Altering "},
      {" may not be dropped", "Dropping "},
  }};
  constexpr std::string_view kTable = "table ";
  if (!engine_text.starts_with(kTable)) return std::nullopt;
  for (const auto& [ending, verb] : kForms) {
    if (!engine_text.ends_with(ending)) continue;
    const std::string name =
        lower(std::string(engine_text.substr(kTable.size(),
                                             engine_text.size() - kTable.size() - ending.size()))
                  .c_str());
    if (!is_index_internal_table(name) && !name.starts_with("sqlite_")) return std::nullopt;
    return std::string(verb) + name + " is not allowed on Tarno's library.";
  }
  return std::nullopt;
}

}  // namespace tarno
