// Filter clauses, bound statements and the list-form row reader.
#include "library/library_sql.h"

#include <sqlite3.h>

#include "core/utf8.h"

namespace tarno {

// The result lies between 1 and 200, so the search, which asks for one row more as a probe,
// requests 2 to 201 rows.
std::uint32_t clamp_page_size(std::optional<std::uint32_t> limit) {
  if (!limit) return kDefaultPageSize;
  if (*limit == 0) return 1;
  return *limit > kMaxPageSize ? kMaxPageSize : *limit;
}

// The value is stored first, so the new size is its number: the first call returns "$1". The
// returned name may stand in the SQL several times, because prepare binds by name.
std::string SqlFilters::add(SqlParam value) {
  params.push_back(std::move(value));
  return "$" + std::to_string(params.size());
}

// Clauses are joined as they stand, so one with a top-level OR must bring its own parentheses, as
// the blob clause does. No clauses give an empty text.
std::string SqlFilters::joined() const {
  std::string out;
  for (const auto& clause : clauses) {
    if (!out.empty()) out += " AND ";
    out += clause;
  }
  return out;
}

// Appends to what the filters already hold; the search adds its match first. The clauses name the
// clips table as c, so the statement must use that alias.
void build_library_filters(SqlFilters& filters,
                           const std::optional<std::vector<std::string>>& types,
                           std::optional<bool> pinned,
                           const std::optional<std::string>& collection_id, bool trash,
                           const std::optional<LibraryCursor>& cursor) {
  // A row whose JSON columns lack the clip's shape is left out of every list instead of
  // failing it; the fallback texts make invalid JSON fail its clause.
  auto& c = filters.clauses;
  // The fallback is valid JSON of the wrong type: a meta of "{bad" is read as '[]', whose type is
  // 'array', and the row drops out. A NULL meta takes the same branch.
  c.emplace_back("json_type(CASE WHEN json_valid(c.meta) THEN c.meta ELSE '[]' END) = 'object'");
  c.emplace_back(
      "json_type(CASE WHEN json_valid(c.collection_ids) THEN c.collection_ids ELSE '{}' END) = "
      "'array'");
  c.emplace_back(
      "json_type(CASE WHEN json_valid(c.fields_clock) THEN c.fields_clock ELSE '[]' END) = "
      "'object'");
  c.emplace_back(
      "json_type(CASE WHEN json_valid(c.members) THEN c.members ELSE '[]' END) = 'object'");
  // NULL is admitted explicitly, since the CASE would turn it into '[]' and drop clips without a
  // blob.
  c.emplace_back(
      "(c.blob IS NULL OR json_type(CASE WHEN json_valid(c.blob) THEN c.blob ELSE '[]' END) = "
      "'object')");
  if (trash) {
    c.emplace_back("c.deleted_at IS NOT NULL");
  } else {
    c.emplace_back("c.deleted_at IS NULL");
    c.emplace_back(kLiveClause);
  }
  // An empty list filters nothing, like an absent one. With three parameters already added, two
  // types give "c.type IN ($4,$5)".
  if (types && !types->empty()) {
    std::string clause = "c.type IN (";
    for (std::size_t i = 0; i < types->size(); ++i) {
      if (i != 0) clause += ',';
      clause += filters.add((*types)[i]);
    }
    c.push_back(clause + ")");
  }
  // Presence is what is tested: a given false binds 0 and keeps only unpinned clips, while an
  // absent flag keeps both kinds.
  if (pinned) c.push_back("c.pinned = " + filters.add(std::int64_t{*pinned ? 1 : 0}));
  if (collection_id) {
    // The JSON is checked again here because SQL does not promise to test the shape clauses first,
    // and json_each fails on malformed text.
    c.push_back(
        "EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(c.collection_ids) THEN "
        "c.collection_ids ELSE '[]' END) membership WHERE membership.value = " +
        filters.add(*collection_id) + ")");
  }
  if (cursor) {
    const std::string a = filters.add(cursor->copied_at);
    const std::string b = filters.add(cursor->id);
    // "K < a OR (K = a AND id < b)", written with its upper bound first so the planner can seek
    // the recency index to the cursor instead of walking every newer row.
    const std::string k = kRecencyKey;
    // For a cursor at 10:00 with id "m", a row at 10:00 passes with id "k" but not with "p", and a
    // row at 09:59 passes with any id.
    c.push_back("(" + k + " <= " + a + " AND (" + k + " < " + a + " OR c.id < " + b + "))");
  }
}

Outcome<BoundStatement> BoundStatement::prepare(Connection& connection, const std::string& sql,
                                                const std::vector<SqlParam>& params) {
  // The SQL text is the key, so calls that differ only in their values share one compiled
  // statement. The connection keeps it; BoundStatement merely borrows the pointer.
  Statement* statement = connection.cached_statement(sql);
  if (statement == nullptr) {
    auto compiled = compile_statement(connection, sql);
    if (!compiled) return compiled.failure();
    statement = &connection.keep_statement(sql, std::move(compiled.value()));
  }
  BoundStatement bound(statement);
  // Resetting a statement leaves its bindings in place, so values of an earlier use are cleared
  // here. The wrapper already exists, so a failed bind below still resets the statement.
  sqlite3_clear_bindings(statement->handle());
  // "$n" is a parameter name to the engine, numbered by first appearance in the text, so each
  // value is bound to its name rather than to its position.
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string name = "$" + std::to_string(i + 1);
    // The search passes one parameter list to three statements, and the one over every match has
    // no best count in its text.
    const int index = sqlite3_bind_parameter_index(statement->handle(), name.c_str());
    if (index == 0) continue;  // a parameter the text does not use
    Status status = std::holds_alternative<std::int64_t>(params[i])
                        ? statement->bind_int64(index, std::get<std::int64_t>(params[i]))
                        : statement->bind_text(index, std::get<std::string>(params[i]));
    if (!status) return status.failure();
  }
  return bound;
}

BoundStatement::~BoundStatement() {
  // The pointer is null after a move, so only the last holder resets. The statement is not
  // finalized, as the connection keeps it for reuse.
  if (statement_ != nullptr) sqlite3_reset(statement_->handle());
}

bool BoundStatement::is_text(int column) const {
  return sqlite3_column_type(statement_->handle(), column) == SQLITE_TEXT;
}

std::optional<std::string> BoundStatement::text(int column) const {
  sqlite3_stmt* s = statement_->handle();
  // The type is tested before the text is fetched, because SQLite would otherwise convert a number
  // to text.
  if (sqlite3_column_type(s, column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(s, column));
  // Texts of unknown origin reach the pages with ill-formed bytes replaced, never refused.
  return utf8_lossy(std::string_view(bytes == nullptr ? "" : bytes, size));
}

// NULL reads as none, which is how the search learns that there is no K-th best.
std::optional<std::int64_t> BoundStatement::integer(int column) const {
  sqlite3_stmt* s = statement_->handle();
  if (sqlite3_column_type(s, column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(s, column);
}

std::optional<double> BoundStatement::real(int column) const {
  sqlite3_stmt* s = statement_->handle();
  const int type = sqlite3_column_type(s, column);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_double(s, column);
}

std::string missing_column(std::string_view column) {
  return "native library row is missing " + std::string(column);
}

std::optional<nlohmann::json> parse_json(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // With exceptions turned off, malformed text yields a discarded value. The text "null" is valid
  // and gives a JSON null, not none.
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

namespace {

bool flag(const BoundStatement& row, int column) {
  const auto value = row.integer(column);
  return value && *value != 0;
}

std::vector<std::string> string_list(const std::optional<std::string>& text) {
  auto parsed = parse_json(text);
  std::vector<std::string> out;
  if (!parsed || !parsed->is_array()) return out;
  out.reserve(parsed->size());
  for (const auto& element : *parsed) {
    // One element that is not a string empties the whole list: ["a",1] gives no ids, not just "a".
    if (!element.is_string()) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

}  // namespace

Outcome<LibraryItem> read_library_item(const BoundStatement& row, int first) {
  // Offsets from `first`, which must follow the order of kListColumns. They run from 0 to 14, so
  // the search's extra columns start at 15.
  enum : int {
    kId,
    kType,
    kPreview,
    kTitle,
    kMeta,
    kPinned,
    kSensitive,
    kEphemeral,
    kExpiresAt,
    kCollectionIds,
    kCreatedAt,
    kUpdatedAt,
    kDeletedAt,
    kBlob,
    kHasPlaceholders
  };
  LibraryItem item;
  auto meta = parse_json(row.text(first + kMeta));
  item.meta = meta ? std::move(*meta) : nlohmann::json::object();

  // Read before the other required columns because copied_at falls back to it when meta has no
  // text under lastCopiedAt.
  auto created = row.text(first + kCreatedAt);
  if (!created) return fail(missing_column("created_at"));
  item.created_at = std::move(*created);
  const auto copied = item.meta.is_object() ? item.meta.find("lastCopiedAt") : item.meta.end();
  item.copied_at = copied != item.meta.end() && copied->is_string() ? copied->get<std::string>()
                                                                    : item.created_at;

  const std::pair<int, std::string LibraryItem::*> required[] = {{kId, &LibraryItem::id},
                                                                 {kType, &LibraryItem::type},
                                                                 {kPreview, &LibraryItem::preview},
                                                                 {kTitle, &LibraryItem::title}};
  // Matched to the table above by index, so both must keep the same order or a failure names the
  // wrong column.
  static constexpr const char* kNames[] = {"id", "type", "preview", "title"};
  for (std::size_t i = 0; i < std::size(required); ++i) {
    auto value = row.text(first + required[i].first);
    if (!value) return fail(missing_column(kNames[i]));
    item.*(required[i].second) = std::move(*value);
  }

  item.pinned = flag(row, first + kPinned);
  item.sensitive = flag(row, first + kSensitive);
  item.ephemeral = flag(row, first + kEphemeral);
  item.expires_at = row.text(first + kExpiresAt);
  item.collection_ids = string_list(row.text(first + kCollectionIds));
  auto updated = row.text(first + kUpdatedAt);
  if (!updated) return fail(missing_column("updated_at"));
  item.updated_at = std::move(*updated);
  item.deleted_at = row.text(first + kDeletedAt);
  auto blob = parse_json(row.text(first + kBlob));
  // A missing or malformed blob becomes JSON null, whereas such a meta becomes an empty object.
  item.blob = blob ? std::move(*blob) : nlohmann::json();
  item.has_placeholders = flag(row, first + kHasPlaceholders);
  return item;
}

}  // namespace tarno
