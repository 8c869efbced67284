// Running SQL that arrives as text with JSON parameters on a worker's own connection: binding
// JSON values as SQL values, reading rows back as JSON, one write, or a batch of writes in one
// transaction. Every failure is a sentence; the engine's own texts ("database is locked") reach
// the caller unchanged because the pages retry on them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/outcome.h"
#include "storage/connection.h"
#include "storage/storage_records.h"

namespace tarno {

using Json = nlohmann::json;

inline constexpr const char* kExecuteReturnedResults =
    "Execute returned results - did you mean to call query?";
// The engine stops reading at a NUL, so whatever follows one would be silently dropped.
inline constexpr const char* kSqlHoldsNul = "The SQL text holds a NUL character.";

// An SQL value as it is bound or read.
struct SqlNull {
  bool operator==(const SqlNull&) const = default;
};
using SqlBlob = std::vector<std::uint8_t>;
using SqlValue = std::variant<SqlNull, std::int64_t, double, std::string, SqlBlob>;

// null is NULL; true and false are 1 and 0; a whole number in the signed 64-bit range is an
// INTEGER, a larger one the nearest REAL, any other number a REAL; a string is TEXT; an array of
// whole numbers 0 to 255 (the empty one included) is a BLOB of those bytes; any other array and
// every object is TEXT holding its compact JSON, object members in ascending byte order.
SqlValue json_to_sql_value(const Json& value);

// NULL is null; an INTEGER the integer; a finite REAL the number, an infinite one null; TEXT a
// string with each ill-formed UTF-8 sequence replaced by U+FFFD; a BLOB an array of its bytes.
Json sql_value_to_json(const SqlValue& value);

// The value of one column of the statement's current row.
SqlValue column_value(sqlite3_stmt* stmt, int column);

// "Wrong number of parameters passed to query. Got {given}, needed {needed}"
std::string wrong_parameter_count(std::size_t given, std::size_t needed);

// The rows of a query with their columns in order, duplicate names kept.
struct QueryRows {
  std::vector<std::string> columns;
  std::vector<std::vector<Json>> rows;
};

struct ExecuteOutcome {
  std::uint64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// One object per row, members named by the result columns in ascending byte order (a repeated
// name keeps the last column's value). Reuses the connection's prepared statements.
Outcome<std::vector<Json>> query_objects(Connection& connection, std::string_view sql,
                                         const std::vector<Json>& params);

// The same rows as query_objects, written straight from the result columns as the JSON text of
// the array of row objects, byte for byte what encoding query_objects' answer gives. A column
// name that is not UTF-8 fails with the encoder's "JSON error: ..." sentence.
Outcome<std::string> query_objects_json(Connection& connection, std::string_view sql,
                                        const std::vector<Json>& params);

// The column list and one array per row; compiles the text anew each time.
Outcome<QueryRows> query_rows(Connection& connection, std::string_view sql,
                              const std::vector<Json>& params);

// One write. Without parameters, a text with two or more non-empty pieces between semicolons runs
// as a script (each statement stepped once, earlier statements kept when a later one fails,
// rowsAffected 0). Otherwise only its first statement runs, stepped once: a row fails with
// kExecuteReturnedResults, and rowsAffected is the connection's change count. lastInsertId is the
// connection's last inserted row id either way.
Outcome<ExecuteOutcome> execute_statement(Connection& connection, std::string_view sql,
                                          const std::vector<Json>& params);

// The statements in one deferred transaction, each run as a single statement; the sum of their
// change counts. At the first failure the transaction is rolled back and nothing of it stays.
Outcome<std::uint64_t> execute_batch(Connection& connection,
                                     const std::vector<DatabaseStatement>& statements);

}  // namespace tarno
