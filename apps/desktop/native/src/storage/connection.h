// A small owner of SQLite connections and prepared statements: every call answers the engine's
// own error text instead of a code, and nothing outlives its owner.
#pragma once

#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <string_view>
#include <utility>

#include "core/outcome.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tarno {

class Connection;

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1.
  Status bind_text(int index, std::string_view text);
  Status bind_int64(int index, std::int64_t value);
  Status bind_null(int index);
  // True when a row is ready, false when the statement has finished.
  Outcome<bool> step();
  Status reset();

  int column_count() const;
  bool column_is_null(int column) const;
  std::int64_t column_int64(int column) const;
  std::string column_text(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  friend Outcome<Statement> compile_statement(const Connection& connection, std::string_view sql);
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  Failure engine_failure() const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // Read-write, create, URI file names and no mutex: a connection belongs to one thread.
  static int default_flags();
  static Outcome<Connection> open(const std::filesystem::path& path, int flags = default_flags());

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements as a batch.
  Status exec(std::string_view sql) const;
  Outcome<Statement> prepare(std::string_view sql) const;
  // The first column of the first row as an integer; a statement without rows is an error.
  Outcome<std::int64_t> query_int64(std::string_view sql) const;

  std::string error_message() const;
  sqlite3* handle() const { return db_; }

  // Prepared statements kept for reuse under their SQL text, at most kCachedStatements; the least
  // recently used one is finalized to make room. A kept statement is reset before it is handed
  // out again, and all of them are finalized before the connection closes.
  static constexpr std::size_t kCachedStatements = 32;
  Statement* cached_statement(std::string_view sql);
  Statement& keep_statement(std::string sql, Statement statement);

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close();

  sqlite3* db_ = nullptr;
  std::list<std::pair<std::string, Statement>> cache_;  // most recently used first
};

// Compiles the first statement of `sql`. A fault at a known position reads
// "{message} in {sql} at offset {byte}"; any other is the engine's message. A text holding no
// statement (empty, white space, comments) fails with kNoStatement.
inline constexpr const char* kNoStatement = "The SQL text holds no statement.";
Outcome<Statement> compile_statement(const Connection& connection, std::string_view sql);

}  // namespace tarno
