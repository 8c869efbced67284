// The authorizer of the workers' connections.
#include "storage/sql_guard.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace tarno {
namespace {

thread_local std::string last_refusal;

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

int refuse(std::string sentence) {
  last_refusal = std::move(sentence);
  return SQLITE_DENY;
}

int authorize(void*, int action, const char* first, const char* second, const char*, const char*) {
  switch (action) {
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

void guard_worker_connection(Connection& connection) {
  sqlite3_set_authorizer(connection.handle(), authorize, nullptr);
}

std::string take_sql_refusal() {
  return std::exchange(last_refusal, std::string());
}

}  // namespace tarno
