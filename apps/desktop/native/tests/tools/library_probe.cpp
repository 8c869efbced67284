// Looks into a user's encrypted library from outside the application, for system tests: the
// library under $HOME is opened query-only with the database key given in the environment
// (TARNO_PROBE_DATABASE_KEY, as the keyring holds it), the way the application's reader opens it.
//
//   library_probe sql "<SELECT ...>"          one JSON array of rows, each an array of
//                                            its column texts (null for NULL) on standard output
//   library_probe sql -                     the same for each line of standard input
//   library_probe exec "<SQL>"                runs a statement while the application is stopped
//   library_probe blob <id> <group key> <iv>  {"opens": bool, "bytes": n, "sha256": "..."}
//
// Failures print one line on standard error and exit with status 1.
#include <stdlib.h>

#include <filesystem>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "blob_crypto/blob_crypto.h"
#include "platform/fake/fake_secure_store.h"
#include "storage/blob_seal.h"
#include "storage/blob_store.h"
#include "storage/connection.h"
#include "storage/database_key.h"
#include "storage/database_open.h"
#include "storage/paths.h"
#include "storage/secure_store_access.h"

namespace tarno {
namespace {

int failed(const std::string& message) {
  std::cerr << message << "\n";
  return 1;
}

// Rows of one query as one JSON line; false after printing the failure.
bool print_rows(Connection& connection, const std::string& sql) {
  auto statement = connection.prepare(sql);
  if (!statement) {
    failed(statement.failure().message);
    return false;
  }
  nlohmann::json rows = nlohmann::json::array();
  for (;;) {
    auto row = statement.value().step();
    if (!row) {
      failed(row.failure().message);
      return false;
    }
    if (!row.value()) break;
    nlohmann::json values = nlohmann::json::array();
    for (int i = 0; i < statement.value().column_count(); ++i) {
      if (statement.value().column_is_null(i)) {
        values.push_back(nullptr);
      } else {
        values.push_back(statement.value().column_text(i));
      }
    }
    rows.push_back(std::move(values));
  }
  std::cout << rows.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << std::endl;
  return true;
}

int run_sql(const std::string& sql) {
  const char* key = std::getenv("TARNO_PROBE_DATABASE_KEY");
  if (key == nullptr || key[0] == '\0') return failed("TARNO_PROBE_DATABASE_KEY is not set");
  // Never make the file: the application must find its library absent until it creates it.
  auto path = resolve_database_path();
  if (!path) return failed(path.failure().message);
  if (!std::filesystem::exists(path.value())) return failed("no library yet");
  fake::FakeSecureStore store;
  if (!store.set(kDatabaseKeyEntry, key)) return failed("cannot hold the key");
  if (!store.set(kDatabaseKeyInitializedEntry, "1")) return failed("cannot hold the key");
  DatabaseOpenState state;
  state.publish_ready();
  ConnectionSlot slot;
  auto connection = open_read_connection(slot, state, store);
  if (!connection) return failed(connection.failure().message);
  if (sql == "-") {
    // One query per line of standard input, one answer line each, on one connection.
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!print_rows(*connection.value(), line)) std::cout << "null" << std::endl;
    }
    return 0;
  }
  return print_rows(*connection.value(), sql) ? 0 : 1;
}

int run_exec(const std::string& sql) {
  const char* key = std::getenv("TARNO_PROBE_DATABASE_KEY");
  if (key == nullptr || key[0] == '\0') return failed("TARNO_PROBE_DATABASE_KEY is not set");
  auto path = resolve_database_path();
  if (!path) return failed(path.failure().message);
  if (!std::filesystem::exists(path.value())) return failed("no library yet");
  auto connection = Connection::open(path.value());
  if (!connection) return failed(connection.failure().message);
  std::string batch = "PRAGMA cipher_log_level = NONE; PRAGMA key = " + raw_key_literal(key) +
                      "; PRAGMA busy_timeout = 5000;";
  if (auto keyed = connection.value().exec(batch); !keyed) return failed(keyed.failure().message);
  if (auto done = connection.value().exec(sql); !done) return failed(done.failure().message);
  return 0;
}

int open_blob(const std::string& id, const std::string& key, const std::string& iv) {
  auto data = app_data_dir();
  if (!data) return failed(data.failure().message);
  const BlobStore store(data.value() / "blobs");
  auto opened = blob_open(store, id, key, iv);
  if (!opened) return failed(opened.failure().message);
  const auto& bytes = opened.value();
  nlohmann::json answer = {{"opens", !bytes.empty() && bytes[0] == 1}};
  if (!bytes.empty() && bytes[0] == 1) {
    const ByteView plaintext(bytes.data() + 1, bytes.size() - 1);
    answer["bytes"] = plaintext.size();
    answer["sha256"] = blob_id_of(plaintext).value_or("");
  }
  std::cout << answer.dump() << "\n";
  return 0;
}

}  // namespace
}  // namespace tarno

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "sql" && argc == 3) return tarno::run_sql(argv[2]);
  if (mode == "exec" && argc == 3) return tarno::run_exec(argv[2]);
  if (mode == "blob" && argc == 5) return tarno::open_blob(argv[2], argv[3], argv[4]);
  std::cerr << "usage: library_probe sql <select> | exec <sql> | blob <id> <group key> <iv>\n";
  return 2;
}
