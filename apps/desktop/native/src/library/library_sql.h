// The SQL of the library's lists and the reading of their rows into records, on a connection of
// the read worker: the filter clauses every list shares, the column list, the row reader, and
// statements bound from typed parameters (never from text the caller wrote into the SQL).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/outcome.h"
#include "library/library_records.h"
#include "storage/connection.h"

namespace tarno {

// The recency key: the meta member `lastCopiedAt` when the meta is valid JSON and has it, else
// `created_at`. Written exactly as the list indexes are, so the planner walks them in order.
inline constexpr const char* kRecencyKey =
    "COALESCE(CASE WHEN json_valid(c.meta) THEN json_extract(c.meta, '$.lastCopiedAt') END, "
    "c.created_at)";

// Every list-form query reads these columns, in this order (never `content` itself).
inline constexpr const char* kListColumns =
    "c.id,c.type,c.preview,c.title,c.meta,c.pinned,c.sensitive,c.ephemeral,c.expires_at,"
    "c.collection_ids,c.created_at,c.updated_at,c.deleted_at,c.blob,(c.type='text' AND "
    "instr(c.content,'{{')>0 AND instr(c.content,'}}')>0) AS has_placeholders";
inline constexpr int kListColumnCount = 15;

// Now, in the form the clips store their times ("2024-05-01T10:00:00.000Z"), so expiry compares
// text with text to the millisecond.
inline constexpr const char* kNowIso = "strftime('%Y-%m-%dT%H:%M:%fZ','now')";

// A clip that is neither trashed nor expired.
inline constexpr const char* kLiveClause =
    "(c.expires_at IS NULL OR c.expires_at > strftime('%Y-%m-%dT%H:%M:%fZ','now'))";

inline constexpr std::uint32_t kDefaultPageSize = 80;
inline constexpr std::uint32_t kMaxPageSize = 200;

// The page size a caller asked for: absent 80, 0 becomes 1, above 200 becomes 200.
std::uint32_t clamp_page_size(std::optional<std::uint32_t> limit);

using SqlParam = std::variant<std::int64_t, std::string>;

// WHERE clauses (joined with " AND " by the caller) and their parameters, numbered from 1 in the
// order they were added.
struct SqlFilters {
  std::vector<std::string> clauses;
  std::vector<SqlParam> params;

  // "$n" of a new parameter.
  std::string add(SqlParam value);
  std::string joined() const;
};

// The JSON-shape clauses, live or trash, then types, pinned flag, collection and keyset cursor.
void build_library_filters(SqlFilters& filters,
                           const std::optional<std::vector<std::string>>& types,
                           std::optional<bool> pinned,
                           const std::optional<std::string>& collection_id, bool trash,
                           const std::optional<LibraryCursor>& cursor);

// A kept statement of the connection, bound and ready to step; reset when it goes out of scope,
// so no read transaction outlives the work that opened it.
class BoundStatement {
 public:
  static Outcome<BoundStatement> prepare(Connection& connection, const std::string& sql,
                                         const std::vector<SqlParam>& params);
  BoundStatement(BoundStatement&& other) noexcept : statement_(other.statement_) {
    other.statement_ = nullptr;
  }
  BoundStatement(const BoundStatement&) = delete;
  BoundStatement& operator=(const BoundStatement&) = delete;
  BoundStatement& operator=(BoundStatement&&) = delete;
  ~BoundStatement();

  // True when a row is ready.
  Outcome<bool> step() { return statement_->step(); }

  // Column readers; a column that is not a text is none.
  std::optional<std::string> text(int column) const;
  std::optional<std::int64_t> integer(int column) const;
  std::optional<double> real(int column) const;  // integers too, as reals
  bool is_text(int column) const;

 private:
  explicit BoundStatement(Statement* statement) : statement_(statement) {}
  Statement* statement_;
};

// "native library row is missing {column}"
std::string missing_column(std::string_view column);

// One row of the list columns starting at `first` into its item; the first required column that
// is not a text fails.
Outcome<LibraryItem> read_library_item(const BoundStatement& row, int first = 0);

// The text parsed as JSON, or none.
std::optional<nlohmann::json> parse_json(const std::optional<std::string>& text);

}  // namespace tarno
