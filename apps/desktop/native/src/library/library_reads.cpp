// Pages, counts, bootstrap, detail, card previews and thumbnails on the read worker.
#include "library/library_reads.h"

#include <filesystem>

#include "library/library_sql.h"
#include "storage/blob_store.h"
#include "storage/paths.h"

namespace tarno {
namespace {

// A count column: non-negative integers count, anything else (null, reals, text) is 0.
std::uint64_t count_of(const BoundStatement& row, int column) {
  // SUM over no rows is NULL in SQL, so an empty clips table comes out as zeros here and not as a
  // failure.
  const auto value = row.integer(column);
  return value && *value >= 0 ? static_cast<std::uint64_t>(*value) : 0;
}

// The page's rows, read on the reader's connection; the caller adds the revision.
Outcome<LibraryPage> page_rows(Connection& connection, const LibraryQuery& query) {
  // From here on only the clamped limit counts; the raw `query.limit` must not reach the SQL or
  // the has_more test.
  const std::uint32_t limit = clamp_page_size(query.limit);
  SqlFilters filters;
  build_library_filters(filters, query.types, query.pinned, query.collection_id,
                        query.include_deleted.value_or(false), query.cursor);
  // One row more than the page holds is asked for. With a limit of 100 the statement fetches up to
  // 101 rows. The number joins the filters' parameters, so this has to come before the statement
  // is prepared with them.
  const std::string probe = filters.add(std::int64_t{limit} + 1);
  // The id breaks ties between clips of equal recency, which makes the order total. The cursor
  // describes a position in exactly this order, so a change here needs the same change in the
  // cursor's filter.
  const std::string sql = std::string("SELECT ") + kListColumns + " FROM clips c WHERE " +
                          filters.joined() + " ORDER BY " + kRecencyKey + " DESC,c.id DESC LIMIT " +
                          probe;
  auto statement = BoundStatement::prepare(connection, sql, filters.params);
  if (!statement) return statement.failure();
  LibraryPage page;
  page.items.reserve(limit + 1);
  for (;;) {
    auto row = statement->step();
    if (!row) return row.failure();
    if (!*row) break;
    // A row that cannot be decoded fails the whole page; it is not skipped, so the caller never
    // gets a page with a silent gap.
    auto item = read_library_item(*statement);
    if (!item) return item.failure();
    page.items.push_back(std::move(*item));
  }
  // With a limit of 20, 21 rows mean a further page: one is dropped and the cursor is set. Exactly
  // 20 rows mean the end, with has_more false and no cursor.
  if (page.items.size() > limit) {
    page.items.pop_back();  // the probe row only tells that there is more
    page.has_more = true;
    // Taken after the pop, so it names the last clip the caller really gets. A cursor made from
    // the probe row would make the next page skip that clip.
    page.next_cursor = LibraryCursor{page.items.back().copied_at, page.items.back().id};
  }
  return page;
}

// One scan gives all four figures. A clip that has not expired adds to either total or trash,
// never to both, while pinned and concealed are parts of total: a live clip that is pinned and
// sensitive adds one to three of the figures.
Outcome<LibraryCounts> counts_on(Connection& connection) {
  static const std::string sql =
      std::string(
          "SELECT SUM(CASE WHEN deleted_at IS NULL THEN 1 ELSE 0 END) AS total, "
          "SUM(CASE WHEN pinned=1 AND deleted_at IS NULL THEN 1 ELSE 0 END) AS pinned, "
          "SUM(CASE WHEN sensitive=1 AND deleted_at IS NULL THEN 1 ELSE 0 END) AS concealed, "
          "SUM(CASE WHEN deleted_at IS NOT NULL THEN 1 ELSE 0 END) AS trash FROM clips "
          "WHERE expires_at IS NULL OR expires_at > ") +
      kNowIso;
  auto statement = BoundStatement::prepare(connection, sql, {});
  if (!statement) return statement.failure();
  auto row = statement->step();
  if (!row) return row.failure();
  if (!*row) return LibraryCounts{};
  // The columns are read by position, so this order must stay that of the SELECT and of the fields
  // of LibraryCounts.
  return LibraryCounts{count_of(*statement, 0), count_of(*statement, 1), count_of(*statement, 2),
                       count_of(*statement, 3)};
}

// Each clip's JSON array of collection ids is spread into one row per id, then grouped. Clips
// holding ["a","b"] and ["a"] give a=2 and b=1. A collection without live clips has no entry in
// the map, not an entry of 0.
Outcome<std::map<std::string, std::uint64_t>> collection_counts_on(Connection& connection) {
  // json_each raises an error on malformed JSON, which would fail the statement for every
  // collection. The CASE turns such a value, or a NULL, into an empty array, so that clip simply
  // counts nowhere.
  static const std::string sql =
      std::string(
          "SELECT membership.value AS collection_id,count(*) AS count FROM clips c "
          "JOIN json_each(CASE WHEN json_valid(c.collection_ids) THEN c.collection_ids ELSE '[]' "
          "END) "
          "membership WHERE c.deleted_at IS NULL AND ") +
      kLiveClause + " GROUP BY membership.value";
  auto statement = BoundStatement::prepare(connection, sql, {});
  if (!statement) return statement.failure();
  std::map<std::string, std::uint64_t> counts;
  for (;;) {
    auto row = statement->step();
    if (!row) return row.failure();
    if (!*row) break;
    auto id = statement->text(0);
    auto count = statement->integer(1);
    // A group without a usable id or count is passed over, and the other collections still get
    // their figures.
    if (!id || !count || *count < 0) continue;
    counts[*id] = static_cast<std::uint64_t>(*count);
  }
  return counts;
}

// A missing row and a value that does not parse both answer JSON null; only a database failure is
// a failure. Unreadable settings therefore do not stop the bootstrap.
Outcome<nlohmann::json> settings_on(Connection& connection) {
  auto statement =
      BoundStatement::prepare(connection, "SELECT value FROM kv WHERE key='settings' LIMIT 1", {});
  if (!statement) return statement.failure();
  auto row = statement->step();
  if (!row) return row.failure();
  if (!*row) return nlohmann::json();
  auto parsed = parse_json(statement->text(0));
  return parsed ? std::move(*parsed) : nlohmann::json();
}

// An unknown surface name is not refused but gets the last size. The result still passes through
// clamp_page_size in page_rows.
std::uint32_t bootstrap_page_size(const std::string& surface) {
  if (surface == "strip") return 80;
  if (surface == "tray") return 20;
  return 100;
}

}  // namespace

Outcome<std::uint64_t> read_database_revision(const DatabaseWorkers& workers) {
  return request_revision(write_worker_sender(workers));
}

// The lambda holds `query` by reference, which relies on request_read blocking until the worker
// has run it.
Outcome<LibraryPage> load_library_page(const DatabaseWorkers& workers, const LibraryQuery& query) {
  auto page = request_read<LibraryPage>(read_worker_sender(workers),
                                        [&query](Connection& c) { return page_rows(c, query); });
  if (!page) return page;
  // The rows and the revision come from two workers, one after the other, and not from one
  // snapshot: a write may land between them.
  auto revision = read_database_revision(workers);
  if (!revision) return revision.failure();
  page->revision = *revision;
  return page;
}

// Counts under the same two conditions as `total` in counts_on. Change them together, or the two
// figures will disagree.
Outcome<std::uint64_t> library_total_count(const DatabaseWorkers& workers) {
  return request_read<std::uint64_t>(
      read_worker_sender(workers), [](Connection& connection) -> Outcome<std::uint64_t> {
        static const std::string sql = std::string("SELECT COUNT(*) AS total FROM clips\n") +
                                       "         WHERE deleted_at IS NULL AND " +
                                       "(expires_at IS NULL OR expires_at > " + kNowIso + ")";
        auto statement = BoundStatement::prepare(connection, sql, {});
        if (!statement) return statement.failure();
        auto row = statement->step();
        if (!row) return row.failure();
        return *row ? count_of(*statement, 0) : 0;
      });
}

Outcome<LibraryBootstrap> app_bootstrap(const DatabaseWorkers& workers,
                                        const std::string& surface) {
  LibraryBootstrap out;
  out.surface = surface;
  // Only the limit is set, so the first page has no cursor and no type, pin or collection filter,
  // and the unset include_deleted counts as false.
  LibraryQuery first;
  first.limit = bootstrap_page_size(surface);
  auto page = load_library_page(workers, first);
  if (!page) return page.failure();
  out.page = std::move(*page);
  // The counts, collection counts and settings are three statements in one visit of the reader.
  auto rest = request_read<LibraryBootstrap>(
      read_worker_sender(workers), [](Connection& connection) -> Outcome<LibraryBootstrap> {
        // Only three fields are filled here; the surface and the page keep their defaults. A
        // failure in any of the three statements fails the whole bootstrap.
        LibraryBootstrap part;
        auto counts = counts_on(connection);
        if (!counts) return counts.failure();
        part.counts = *counts;
        auto collections = collection_counts_on(connection);
        if (!collections) return collections.failure();
        part.collection_counts = std::move(*collections);
        auto settings = settings_on(connection);
        if (!settings) return settings.failure();
        part.settings = std::move(*settings);
        return part;
      });
  if (!rest) return rest.failure();
  // Copied field by field because `rest` has an empty surface and page: assigning it whole would
  // wipe the page loaded above.
  out.counts = rest->counts;
  out.collection_counts = std::move(rest->collection_counts);
  out.settings = std::move(rest->settings);
  return out;
}

Outcome<std::optional<LibraryItemDetail>> clip_detail(const DatabaseWorkers& workers,
                                                      const std::string& id) {
  using Answer = std::optional<LibraryItemDetail>;
  return request_read<Answer>(
      read_worker_sender(workers), [&id](Connection& connection) -> Outcome<Answer> {
        // The LEFT JOIN keeps a clip that has no enrichment row. The columns are read by position
        // below, so a column added or moved here shifts the offsets there.
        static const std::string sql =
            std::string("SELECT ") + kListColumns +
            ",c.content,c.html,\n"
            "         a.ocr_text,a.ocr_confidence,a.ocr_script,a.translated_text,\n"
            "         a.source_language,a.target_language,a.labels,a.classification_confidence,\n"
            "         a.suggested_type,a.suggested_type_confidence,a.intent,a.link_preview,\n"
            "         a.model,a.updated_at AS ai_updated_at\n"
            "         FROM clips c\n"
            "         LEFT JOIN clip_ai_enrichment a ON a.clip_id=c.id\n"
            "         WHERE c.id=$1 LIMIT 1";
        auto statement = BoundStatement::prepare(connection, sql, {id});
        if (!statement) return statement.failure();
        auto row = statement->step();
        if (!row) return row.failure();
        if (!*row) return Answer{};
        const BoundStatement& r = *statement;
        auto item = read_library_item(r);
        if (!item) return item.failure();
        LibraryItemDetail detail;
        detail.item = std::move(*item);
        // The list columns come first, then content and html, then the enrichment. If there were
        // 16 list columns, content would be column 16, html 17, ocr_text 18 and ai_updated_at 18 +
        // 13 = 31.
        constexpr int a = kListColumnCount + 2;  // the first enrichment column
        // The enrichment's updated_at tells whether the join found a row. Without a match every
        // enrichment column is NULL, and detail.enrichment stays unset.
        if (auto updated = r.text(a + 13)) {
          ClipEnrichment e;
          e.ocr_text = r.text(a);
          e.ocr_confidence = r.real(a + 1);
          e.ocr_script = r.text(a + 2);
          e.translated_text = r.text(a + 3);
          e.source_language = r.text(a + 4);
          e.target_language = r.text(a + 5);
          auto labels = parse_json(r.text(a + 6));
          // Labels that are missing or do not parse become an empty array, so the reply holds an
          // array in that case too; an unreadable link becomes null instead.
          e.labels = labels ? std::move(*labels) : nlohmann::json::array();
          e.classification_confidence = r.real(a + 7);
          e.suggested_type = r.text(a + 8);
          e.suggested_type_confidence = r.real(a + 9);
          e.intent = r.text(a + 10);
          auto link = parse_json(r.text(a + 11));
          e.link = link ? std::move(*link) : nlohmann::json();
          e.model = r.text(a + 12);
          e.updated_at = std::move(*updated);
          detail.enrichment = std::move(e);
        }
        auto content = r.text(kListColumnCount);
        // A clip without content fails the call, while a missing html is simply left unset.
        if (!content) return fail(missing_column("content"));
        detail.content = std::move(*content);
        detail.html = r.text(kListColumnCount + 1);
        return Answer(std::move(detail));
      });
}

// Copies line by line until the text, the lines or the bytes run out. Blank lines count towards
// the 12, and each CRLF becomes a single line feed: "a\r\nb" gives "a\nb".
std::string card_preview_text(std::string_view text) {
  constexpr std::size_t kMaxLines = 12;
  constexpr std::size_t kMaxBytes = 1000;
  std::string out;
  std::size_t lines = 0;
  std::size_t start = 0;
  while (start < text.size() && lines < kMaxLines) {
    std::size_t end = text.find('\n', start);
    // Worked out before `end` is replaced for a last line without a line feed. It lies past the
    // break or at the end of the text, so each round moves forward.
    const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos) end = text.size();
    // A carriage return that ends the text with no line feed after it stays in the line, since
    // `end` is then the text's size.
    std::size_t line_end = end;
    // A carriage return just before the line feed belongs to the break.
    if (end < text.size() && line_end > start && text[line_end - 1] == '\r') --line_end;
    std::string_view line = text.substr(start, line_end - start);
    // The break is written before a line, so a single final line feed leaves nothing behind: "a\n"
    // gives "a". The test is on the line count, not on `out` being empty, so a leading blank line
    // is kept.
    if (lines != 0) {
      if (out.size() + 1 > kMaxBytes) break;
      out += '\n';
    }
    ++lines;
    if (out.size() + line.size() > kMaxBytes) {
      // `out` never exceeds the limit, so this cannot wrap, and the line is longer than `fits`, so
      // line[fits] exists. With 998 bytes written and the line "a€", fits starts at 2, inside the
      // three-byte sign, and backs off to 1: only "a" is added.
      std::size_t fits = kMaxBytes - out.size();
      // Back off to the start of a character: never half of a UTF-8 sequence.
      while (fits > 0 && (static_cast<unsigned char>(line[fits]) & 0xC0) == 0x80) --fits;
      out.append(line.substr(0, fits));
      break;
    }
    out.append(line);
    start = next;
  }
  return out;
}

// For a count of 2 the list reads ($1,$2). Only placeholder numbers enter the text, never the ids
// themselves.
std::string card_previews_statement(std::size_t count) {
  std::string sql =
      "SELECT c.id,c.content,a.link_preview FROM clips c\n"
      "         LEFT JOIN clip_ai_enrichment a ON a.clip_id=c.id\n"
      "         WHERE c.id IN (";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) sql += ',';
    sql += "$" + std::to_string(i + 1);
  }
  // The unary plus keeps the indexes led by deleted_at out of the plan: with no statistics the
  // planner takes "deleted_at IS NULL" for a narrow range and walks every live clip instead of
  // looking the ids up.
  sql += ") AND c.sensitive=0 AND +c.deleted_at IS NULL";
  return sql;
}

// There is no ORDER BY and ids without a visible clip are just absent, so the answers need not
// line up with the ids asked for: match them by id. An id given twice is answered once.
Outcome<std::vector<CardPreview>> clip_card_previews(const DatabaseWorkers& workers,
                                                     std::vector<std::string> ids) {
  if (ids.size() > kMaxCardPreviewIds) ids.resize(kMaxCardPreviewIds);
  if (ids.empty()) return std::vector<CardPreview>{};
  using Answer = std::vector<CardPreview>;
  return request_read<
      Answer>(read_worker_sender(workers), [&ids](Connection& connection) -> Outcome<Answer> {
    // Keeps the order of `ids`, so the first is bound as $1, and there are as many parameters as
    // placeholders.
    std::vector<SqlParam> params(ids.begin(), ids.end());
    auto statement =
        BoundStatement::prepare(connection, card_previews_statement(ids.size()), params);
    if (!statement) return statement.failure();
    Answer out;
    for (;;) {
      auto row = statement->step();
      if (!row) return row.failure();
      if (!*row) break;
      auto id = statement->text(0);
      auto content = statement->text(1);
      // A clip without content is left out here, whereas clip_detail fails on it: one bad row does
      // not cost the batch its other cards.
      if (!id || !content) continue;
      out.push_back({std::move(*id), card_preview_text(*content), parse_json(statement->text(2))});
    }
    return out;
  });
}

Outcome<std::optional<std::string>> thumbnail_asset(const DatabaseWorkers& workers,
                                                    const std::string& id,
                                                    const std::string& size) {
  using Answer = std::optional<std::string>;
  // A column name cannot be a bound parameter, so it is spliced into the SQL. `size` only chooses
  // between two fixed names and never enters the statement itself.
  const char* column = size == "card" ? "thumb_card" : "thumb_list";
  auto stored = request_read<Answer>(
      read_worker_sender(workers), [&id, column](Connection& connection) -> Outcome<Answer> {
        const std::string sql =
            std::string("SELECT ") + column + " AS thumbnail FROM clip_thumbnails WHERE clip_id=$1";
        auto statement = BoundStatement::prepare(connection, sql, {id});
        if (!statement) return statement.failure();
        auto row = statement->step();
        if (!row) return row.failure();
        if (!*row) return Answer{};
        // A NULL column gives the same empty answer as a missing row.
        return statement->text(0);
      });
  if (!stored) return stored.failure();
  // The stored thumbnail is a blob reference whose `id` names the blob file. Only a real blob id
  // (64 lower-case hex digits) may become part of a path: anything else could walk out of the
  // blob folder.
  const auto record = parse_json(*stored);
  // From here an unusable record answers none, as if the clip had no thumbnail. Failures are kept
  // for the database and the data folder.
  if (!record || !record->is_object()) return Answer{};
  const auto blob_id = record->find("id");
  if (blob_id == record->end() || !blob_id->is_string()) return Answer{};
  const std::string name = blob_id->get<std::string>();
  if (!is_blob_id(name)) return Answer{};
  auto folder = app_data_dir();
  if (!folder) return folder.failure();
  std::error_code error;
  // Only the path is built; whether the file exists is not checked. The error_code form reports
  // trouble through `error` instead of throwing a filesystem error.
  const auto path = std::filesystem::absolute(*folder / "blobs" / name, error);
  if (error) return Answer{};
  return Answer(path.string());
}

}  // namespace tarno
