// Binding, row decoding and the four statement operations.
#include "storage/sql_statements.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>

#include "bridge/encode.h"
#include "core/utf8.h"

namespace tarno {
namespace {

// Runs SQL text with JSON parameters on a connection and returns rows, change counts or the
// engine's error text. Parameters go from JSON through SqlValue into the statement's slots;
// results come back column by column, as Json values or written straight into one JSON string.
// Object queries, single executes and batches borrow statements kept by the connection and reset
// them on the way out, while query_rows and scripts compile theirs afresh. Error text and change
// counts live on the connection, so they are read right after the step they belong to.
bool is_byte(const Json& item) {
  if (item.is_number_unsigned()) return item.get<std::uint64_t>() <= 255;
  if (item.is_number_integer()) {
    const auto v = item.get<std::int64_t>();
    return v >= 0 && v <= 255;
  }
  return false;
}

std::string compact_json(const Json& value) {
  bridge::JsonWriter out;
  out.json(value);
  return out.take();
}

// Copies the connection's latest error, so it must run before another engine call on that
// connection replaces the text.
Failure engine_failure(sqlite3* db) {
  return fail(sqlite3_errmsg(db));
}

// Slots count from 1. SQLITE_TRANSIENT makes the engine copy text and bytes during the call;
// bind_parameters passes a temporary that is gone before the statement is stepped.
Status bind_value(sqlite3_stmt* stmt, int index, const SqlValue& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<SqlNull>(value)) {
    rc = sqlite3_bind_null(stmt, index);
  } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt, index, *integer);
  } else if (const auto* real = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt, index, *real);
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    rc =
        sqlite3_bind_text64(stmt, index, text->data(), text->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else {
    const auto& blob = std::get<SqlBlob>(value);
    // A zero-length BLOB, not NULL: the data pointer must not be null.
    static const std::uint8_t kNothing = 0;
    rc = sqlite3_bind_blob64(stmt, index, blob.empty() ? &kNothing : blob.data(), blob.size(),
                             SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) return engine_failure(sqlite3_db_handle(stmt));
  return done();
}

// The number a parameter name such as "$3", "?3", ":3" or "@3" carries, if it is one.
std::optional<std::size_t> numbered_parameter(const char* name) {
  // A plain "?" has no name and arrives as null; it then takes its value by position.
  if (name == nullptr || name[0] == '\0' || name[1] == '\0') return std::nullopt;
  std::size_t number = 0;
  for (const char* c = name + 1; *c != '\0'; ++c) {
    // The size test comes before the next digit is added, so a long name cannot overflow the
    // number. "$12" goes from 1 to 12; "$1a" carries no number.
    if (*c < '0' || *c > '9' || number > 1'000'000) return std::nullopt;
    number = number * 10 + static_cast<std::size_t>(*c - '0');
  }
  return number;
}

// Binds each parameter to the value its number names (or its position when it has none); the
// count must match the statement's exactly.
Status bind_parameters(sqlite3_stmt* stmt, const std::vector<Json>& params) {
  // The engine reports the largest slot index, not how many parameters are written: "SELECT ?3"
  // alone needs three values, and its unnamed slots 1 and 2 are bound by position.
  const auto needed = static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt));
  if (params.size() < needed) return fail(wrong_parameter_count(params.size(), needed));
  // A surplus is reported as one value too many, whatever its size: five values for two parameters
  // read "Got 3, needed 2".
  if (params.size() > needed) return fail(wrong_parameter_count(needed + 1, needed));
  // A reset leaves old bindings in place. Binding every slot on each run keeps a kept statement
  // from seeing values of its previous use.
  for (std::size_t slot = 1; slot <= needed; ++slot) {
    // SQLite numbers "$2" by where it first appears, not by its digits; the pages mean the
    // digits, so "SELECT $2, $1" must take the second value first.
    std::size_t index = slot - 1;
    if (auto number =
            numbered_parameter(sqlite3_bind_parameter_name(stmt, static_cast<int>(slot)))) {
      // The total can match while a name points past the list: "SELECT $3" has one slot, so one
      // value passes the count checks, and this answers "Got 1, needed 3".
      if (*number == 0 || *number > params.size()) {
        return fail(wrong_parameter_count(params.size(), std::max(*number, needed)));
      }
      index = *number - 1;
    }
    if (auto bound = bind_value(stmt, static_cast<int>(slot), json_to_sql_value(params[index]));
        !bound) {
      return bound;
    }
  }
  return done();
}

Json column_json(sqlite3_stmt* stmt, int column) {
  return sql_value_to_json(column_value(stmt, column));
}

// Position i in the list is column i of the statement, so a missing name becomes an empty text
// instead of being left out. A statement without result columns gives an empty list.
std::vector<std::string> column_names(sqlite3_stmt* stmt) {
  std::vector<std::string> names;
  const int count = sqlite3_column_count(stmt);
  names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    names.emplace_back(name ? name : "");
  }
  return names;
}

// The connection's kept statement for `sql`, compiled and kept on first use.
Outcome<Statement*> reusable_statement(Connection& connection, std::string_view sql) {
  // The statement stays the connection's property; callers borrow the pointer and reset it through
  // ResetGuard. Nothing is kept when the compile fails.
  if (Statement* kept = connection.cached_statement(sql)) return kept;
  auto compiled = compile_statement(connection, sql);
  if (!compiled) return compiled.failure();
  return &connection.keep_statement(std::string(sql), std::move(compiled.value()));
}

// Resets a statement when the scope that ran it ends, so it holds no lock and can be reused.
struct ResetGuard {
  sqlite3_stmt* stmt;
  // Runs after the return value has been built, so the error text or change count is already
  // copied. The code sqlite3_reset returns only repeats the failure of the last step, which the
  // caller has handled.
  ~ResetGuard() { sqlite3_reset(stmt); }
};

// Binds and steps once: the change count, or a failure when the statement yields a row.
Outcome<std::uint64_t> run_once(Connection& connection, std::string_view sql,
                                const std::vector<Json>& params) {
  auto statement = reusable_statement(connection, sql);
  if (!statement) return statement.failure();
  sqlite3_stmt* stmt = statement.value()->handle();
  const ResetGuard reset{stmt};
  if (auto bound = bind_parameters(stmt, params); !bound) return bound.failure();
  const int rc = sqlite3_step(stmt);
  // The row decides, not the kind of statement: a SELECT that matches nothing ends in SQLITE_DONE
  // and passes.
  if (rc == SQLITE_ROW) return fail(kExecuteReturnedResults);
  if (rc != SQLITE_DONE) return engine_failure(connection.handle());
  return static_cast<std::uint64_t>(sqlite3_changes64(connection.handle()));
}

// The engine stops compiling at the first NUL, so whatever follows it would be dropped without an
// error.
bool holds_nul(std::string_view sql) {
  return sql.find('\0') != std::string_view::npos;
}

bool is_white(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Two or more pieces between semicolons that hold more than white space. Every semicolon counts,
// also one inside a literal or a comment.
bool is_script(std::string_view sql) {
  // Only selects the path in execute_statement; the engine does the real splitting. "DELETE FROM
  // a;" is one piece, since the rest after its semicolon is empty, and "DELETE FROM a; DELETE FROM
  // b" is two.
  int pieces = 0;
  std::size_t start = 0;
  // When the text ends in a semicolon, start equals the size and the last, empty piece is still
  // looked at; the next start lies past the end and stops the loop.
  while (start <= sql.size()) {
    std::size_t end = sql.find(';', start);
    if (end == std::string_view::npos) end = sql.size();
    for (std::size_t i = start; i < end; ++i) {
      if (!is_white(sql[i])) {
        if (++pieces >= 2) return true;
        break;
      }
    }
    start = end + 1;
  }
  return false;
}

// Compiles and steps each statement of the text once, discarding rows; stops at the first
// failure, keeping what ran before it.
Status run_script(Connection& connection, std::string_view sql) {
  sqlite3* db = connection.handle();
  const char* cursor = sql.data();
  const char* const end = sql.data() + sql.size();
  while (cursor < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    // Compiles only the first statement from the cursor and sets tail to the text behind it. The
    // length is passed because a string_view need not end in a zero byte.
    if (sqlite3_prepare_v2(db, cursor, static_cast<int>(end - cursor), &stmt, &tail) != SQLITE_OK) {
      std::string message = sqlite3_errmsg(db);
      // The engine counts from the cursor, the message from the start of the whole text. In
      // "SELECT 1; SELEC 2" the second compile starts at byte 9, so an error at its byte 1 is
      // reported at offset 10. A negative offset means the error has no place in the text.
      if (const int offset = sqlite3_error_offset(db); offset >= 0) {
        message += " in " + std::string(sql) + " at offset " +
                   std::to_string(offset + (cursor - sql.data()));
      }
      return fail(std::move(message));
    }
    // A compile that consumed nothing would be asked the same again for ever.
    if (!stmt && (!tail || tail <= cursor)) break;
    cursor = tail ? tail : end;
    if (!stmt) continue;  // only white space or a comment
    // One step completes a statement that returns no rows; one that does return rows is stopped at
    // its first and counts as successful.
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
      // The text is copied before the statement is finalized, while the connection still holds
      // this step's error.
      Failure failure = engine_failure(db);
      sqlite3_finalize(stmt);
      return failure;
    }
    sqlite3_finalize(stmt);
  }
  return done();
}

// Autocommit is off exactly while a transaction is open. Some errors, such as a full disk, can
// make the engine roll back by itself, and a second ROLLBACK would then fail. The result is
// ignored because the caller returns the error that led here.
void roll_back_if_open(Connection& connection) {
  if (!sqlite3_get_autocommit(connection.handle())) (void)connection.exec("ROLLBACK");
}

}  // namespace

// Call it only while the statement stands on a row. The engine's text and blob pointers end with
// the next step or reset, so both are copied. The type is read first, since reading a column in
// another form can convert it.
SqlValue column_value(sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, column);
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      // Asked for after the pointer, so that the size belongs to the text just fetched. Using it
      // instead of a terminator keeps text that contains NUL whole.
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      return text ? std::string(text, size) : std::string();
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      // The engine gives a null pointer for a zero-length BLOB; it becomes an empty SqlBlob and
      // stays distinct from NULL.
      return bytes ? SqlBlob(bytes, bytes + size) : SqlBlob();
    }
    default:
      return SqlNull{};
  }
}

SqlValue json_to_sql_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return SqlNull{};
    case Json::value_t::boolean:
      return static_cast<std::int64_t>(value.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto whole = value.get<std::uint64_t>();
      // SQLite integers are signed 64-bit. 9223372036854775807 is still bound as an integer;
      // 9223372036854775808 and above become a double, which may round them.
      if (whole <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(whole);
      }
      return static_cast<double>(whole);
    }
    case Json::value_t::number_float:
      return value.get<double>();
    case Json::value_t::string:
      return value.get<std::string>();
    case Json::value_t::array: {
      // An array is a BLOB when each item is a whole number from 0 to 255: [1, 2, 255] becomes
      // three bytes, while [1, 256] is stored as JSON text. An empty array has no item to fail the
      // test and becomes a zero-length BLOB.
      bool bytes = true;
      for (const auto& item : value) bytes = bytes && is_byte(item);
      if (bytes) {
        SqlBlob blob;
        blob.reserve(value.size());
        for (const auto& item : value) blob.push_back(static_cast<std::uint8_t>(item.get<int>()));
        return blob;
      }
      return compact_json(value);
    }
    case Json::value_t::object:
    case Json::value_t::binary:
      return compact_json(value);
  }
  return SqlNull{};
}

Json sql_value_to_json(const SqlValue& value) {
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return *integer;
  if (const auto* real = std::get_if<double>(&value)) {
    // JSON has no form for infinity, which a REAL column can hold.
    if (!std::isfinite(*real)) return nullptr;
    return *real;
  }
  if (const auto* text = std::get_if<std::string>(&value)) return utf8_lossy(*text);
  if (const auto* blob = std::get_if<SqlBlob>(&value)) {
    // The same array form json_to_sql_value reads as bytes, so a BLOB sent back as a parameter is
    // bound as the same BLOB.
    Json bytes = Json::array();
    for (const std::uint8_t b : *blob) bytes.push_back(static_cast<std::uint64_t>(b));
    return bytes;
  }
  return nullptr;
}

std::string wrong_parameter_count(std::size_t given, std::size_t needed) {
  return "Wrong number of parameters passed to query. Got " + std::to_string(given) + ", needed " +
         std::to_string(needed);
}

Outcome<std::vector<Json>> query_objects(Connection& connection, std::string_view sql,
                                         const std::vector<Json>& params) {
  if (holds_nul(sql)) return fail(kSqlHoldsNul);
  auto statement = reusable_statement(connection, sql);
  if (!statement) return statement.failure();
  sqlite3_stmt* stmt = statement.value()->handle();
  const ResetGuard reset{stmt};
  if (auto bound = bind_parameters(stmt, params); !bound) return bound.failure();
  std::vector<std::string> names;
  std::vector<Json> rows;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return engine_failure(connection.handle());
    // Read once a row exists: a kept statement is compiled again inside the step when the schema
    // changed since, and only then reports the columns the table has now.
    if (rows.empty()) names = column_names(stmt);
    Json row = Json::object();
    for (std::size_t i = 0; i < names.size(); ++i) {
      // A repeated column name overwrites the earlier value: "SELECT 1 AS a, 2 AS a" gives one
      // member, a = 2. row_layout keeps the same rule for the text form.
      row[names[i]] = column_json(stmt, static_cast<int>(i));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

// The members of a row object: each distinct column name once, in ascending byte order, taking
// the last column of that name; with the encoded `"name":` prefix of each member.
struct RowLayout {
  // Both lists run in parallel: keys[i] is written before the value of columns[i]. The fault is
  // the first name that could not be encoded.
  std::vector<int> columns;
  std::vector<std::string> keys;
  std::optional<std::string> fault;
};

RowLayout row_layout(sqlite3_stmt* stmt) {
  const std::vector<std::string> names = column_names(stmt);
  // The keys are views into names, which must outlive the map. Columns b, a, b leave a = 1 and b =
  // 2, so column 0 is never written.
  std::map<std::string_view, int> last;
  for (std::size_t i = 0; i < names.size(); ++i) last[names[i]] = static_cast<int>(i);
  RowLayout layout;
  for (const auto& [name, column] : last) {
    bridge::JsonWriter key;
    // The separator is part of the stored key from the second member on, so the row loop can write
    // the keys raw without tracking commas.
    if (!layout.columns.empty()) key.comma();
    key.key(name);
    if (key.error() && !layout.fault) layout.fault = *key.error();
    layout.columns.push_back(column);
    layout.keys.push_back(key.take());
  }
  return layout;
}

// Does the work of column_value and sql_value_to_json in one pass, without a copy of each value in
// between. A change to how a type is shown belongs in both paths, or the two query forms will
// differ.
void write_column(bridge::JsonWriter& out, sqlite3_stmt* stmt, int column) {
  switch (sqlite3_column_type(stmt, column)) {
    case SQLITE_INTEGER:
      return out.integer(sqlite3_column_int64(stmt, column));
    case SQLITE_FLOAT:
      return out.number(sqlite3_column_double(stmt, column));  // null when not finite
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      return out.lossy_string(text ? std::string_view(text, size) : std::string_view());
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
      out.begin_array();
      for (std::size_t i = 0; i < size; ++i) {
        if (i > 0) out.comma();
        out.whole(bytes[i]);
      }
      return out.end_array();
    }
    default:
      return out.null();
  }
}

}  // namespace

Outcome<std::string> query_objects_json(Connection& connection, std::string_view sql,
                                        const std::vector<Json>& params) {
  auto statement = reusable_statement(connection, sql);
  if (!statement) return statement.failure();
  sqlite3_stmt* stmt = statement.value()->handle();
  const ResetGuard reset{stmt};
  if (auto bound = bind_parameters(stmt, params); !bound) return bound.failure();
  RowLayout layout;
  bridge::JsonWriter out;
  out.begin_array();
  for (bool first = true;; first = false) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return engine_failure(connection.handle());
    // Read once a row exists, as query_objects does: the step may recompile a kept statement.
    if (first) {
      layout = row_layout(stmt);
      // Names are encoded once, at the first row, and the whole query fails if one cannot be; the
      // text begun so far is discarded.
      if (layout.fault) return fail("JSON error: " + *layout.fault);
    } else {
      out.comma();
    }
    out.begin_object();
    for (std::size_t i = 0; i < layout.columns.size(); ++i) {
      out.raw(layout.keys[i]);
      write_column(out, stmt, layout.columns[i]);
    }
    out.end_object();
  }
  out.end_array();
  return out.take();
}

Outcome<QueryRows> query_rows(Connection& connection, std::string_view sql,
                              const std::vector<Json>& params) {
  if (holds_nul(sql)) return fail(kSqlHoldsNul);
  auto statement = compile_statement(connection, sql);
  if (!statement) return statement.failure();
  sqlite3_stmt* stmt = statement->handle();
  QueryRows out;
  // Read before the first step, so a query without rows still reports its columns. Rows are arrays
  // in this order, and columns that share a name all keep their place.
  out.columns = column_names(stmt);
  if (auto bound = bind_parameters(stmt, params); !bound) return bound.failure();
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return engine_failure(connection.handle());
    std::vector<Json> row;
    row.reserve(out.columns.size());
    for (std::size_t i = 0; i < out.columns.size(); ++i) {
      row.push_back(column_json(stmt, static_cast<int>(i)));
    }
    out.rows.push_back(std::move(row));
  }
  return out;
}

Outcome<ExecuteOutcome> execute_statement(Connection& connection, std::string_view sql,
                                          const std::vector<Json>& params) {
  if (holds_nul(sql)) return fail(kSqlHoldsNul);
  ExecuteOutcome out;
  // Parameters belong to a single statement, so any text that comes with them goes to run_once.
  // The script path sets no rows_affected.
  if (params.empty() && is_script(sql)) {
    if (auto ran = run_script(connection, sql); !ran) return ran.failure();
  } else {
    auto changed = run_once(connection, sql, params);
    if (!changed) return changed.failure();
    out.rows_affected = changed.value();
  }
  // Belongs to the connection, not to this call: if nothing was inserted here, it is still the
  // rowid of an earlier insert, or 0 when there was none.
  out.last_insert_id = sqlite3_last_insert_rowid(connection.handle());
  return out;
}

Outcome<std::uint64_t> execute_batch(Connection& connection,
                                     const std::vector<DatabaseStatement>& statements) {
  // All texts are checked before BEGIN, so a refused one leaves no transaction to undo.
  for (const auto& statement : statements) {
    if (holds_nul(statement.sql)) return fail(kSqlHoldsNul);
  }
  // DEFERRED takes no lock until the first statement reads or writes. Transactions do not nest, so
  // BEGIN fails if the connection already has one open.
  if (auto begun = connection.exec("BEGIN DEFERRED"); !begun) return begun.failure();
  std::uint64_t total = 0;
  for (const auto& statement : statements) {
    auto changed = run_once(connection, statement.sql, statement.params);
    if (!changed) {
      // The failure already holds its own text, so the ROLLBACK cannot replace it. A statement
      // that yields a row also ends here and undoes the whole batch.
      roll_back_if_open(connection);
      return changed.failure();
    }
    total += changed.value();
  }
  if (auto committed = connection.exec("COMMIT"); !committed) {
    // A COMMIT refused as busy leaves the transaction open; without this the next batch would fail
    // at its BEGIN.
    roll_back_if_open(connection);
    return committed.failure();
  }
  return total;
}

}  // namespace tarno
