// SQLite connection and statement owners.
#include "storage/connection.h"

#include <sqlite3.h>

#include <utility>

namespace tarno {

// Nulling the source's pointers leaves one owner, so the moved-from statement's destructor
// finalizes nothing.
Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this check, a self-assignment would finalize the statement and then keep the dead
  // pointer.
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

// The text belongs to the connection's most recent call, so read it straight after the failure,
// before another call on the same connection replaces it.
Failure Statement::engine_failure() const {
  return fail(sqlite3_errmsg(db_));
}

Status Statement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text may go away as soon as this
  // returns.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return engine_failure();
  }
  return done();
}

Status Statement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return engine_failure();
  return done();
}

Status Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return engine_failure();
  return done();
}

Outcome<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return engine_failure();
}

Status Statement::reset() {
  // SQLite repeats the error of a failed step here, so a failure may describe the earlier step.
  // Bound values survive a reset.
  if (sqlite3_reset(stmt_) != SQLITE_OK) return engine_failure();
  return done();
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Statement::column_text(int column) const {
  // Fetch the text before its byte count: this call may convert the value to UTF-8, which changes
  // the length. SQL NULL comes back as an empty string, and only column_is_null tells the two
  // apart.
  const auto* text = sqlite3_column_text(stmt_, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

int Connection::default_flags() {
  return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
}

Outcome<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle holding the detailed message, so it is copied
    // before the close; a null handle leaves only the code's generic text.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(std::move(message));
  }
  sqlite3_extended_result_codes(db, 0);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() {
  close();
}

void Connection::close() {
  cache_.clear();  // statements first, so the file really closes now
  // If a statement from prepare() is still alive, SQLite puts off the real close until that
  // statement is finalized.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// A hit moves to the front, which keeps the list in order of use. Earlier bindings remain, so bind
// each parameter again. The pointer holds until the entry is evicted or the connection closes.
Statement* Connection::cached_statement(std::string_view sql) {
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if (it->first == sql) {
      cache_.splice(cache_.begin(), cache_, it);
      sqlite3_reset(cache_.front().second.handle());
      return &cache_.front().second;
    }
  }
  return nullptr;
}

Statement& Connection::keep_statement(std::string sql, Statement statement) {
  // With 32 entries kept, a 33rd finalizes the one at the back, and pointers to that statement
  // become invalid. The text is not checked for duplicates, so look it up with cached_statement
  // first.
  if (cache_.size() >= kCachedStatements) cache_.pop_back();
  cache_.emplace_front(std::move(sql), std::move(statement));
  return cache_.front().second;
}

Outcome<Statement> compile_statement(const Connection& connection, std::string_view sql) {
  sqlite3* db = connection.handle();
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    std::string message = sqlite3_errmsg(db);
    // The offset is negative when the error has no position in the text. For "SELEC 1" it is 0, so
    // the message ends "in SELEC 1 at offset 0".
    const int offset = sqlite3_error_offset(db);
    if (offset >= 0) {
      message += " in ";
      message += sql;
      message += " at offset " + std::to_string(offset);
    }
    return fail(std::move(message));
  }
  // SQLite reports success with a null statement for blank or comment-only text.
  if (!stmt) return fail(kNoStatement);
  return Statement(db, stmt);
}

Status Connection::exec(std::string_view sql) const {
  // sqlite3_exec takes no length, so the view is copied to gain a terminating zero.
  const std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string error = message ? message : sqlite3_errmsg(db_);
    // SQLite allocated this message, so it is freed with SQLite's own function once copied.
    sqlite3_free(message);
    return fail(std::move(error));
  }
  return done();
}

Outcome<Statement> Connection::prepare(std::string_view sql) const {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    return fail(sqlite3_errmsg(db_));
  }
  if (!stmt) return fail("not an SQL statement");
  return Statement(db_, stmt);
}

// Steps once and ignores further rows; a NULL in the first column reads as 0.
Outcome<std::int64_t> Connection::query_int64(std::string_view sql) const {
  auto statement = prepare(sql);
  if (!statement) return statement.failure();
  auto row = statement->step();
  if (!row) return row.failure();
  if (!row.value()) return fail("query returned no row");
  return statement->column_int64(0);
}

std::string Connection::error_message() const {
  return db_ ? sqlite3_errmsg(db_) : "";
}

}  // namespace tarno
