// The search statement, its match expression and the process-wide set of cancelled request ids.
#include "library/library_search.h"

#include <mutex>
#include <unordered_set>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/utf8.h"
#include "library/library_reads.h"
#include "library/library_sql.h"

namespace tarno {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::u32string code_points(std::string_view text) {
  if (auto decoded = decode_utf8(text)) return std::move(*decoded);
  return decode_utf8(utf8_lossy(text)).value_or(std::u32string());
}

// Cancelled request ids, shared by every window. A thread that fails while it changes the set
// leaves it broken: from then on every search fails and no cancel is taken.
struct Cancellations {
  std::mutex lock;
  std::unordered_set<std::string> ids;
  bool broken = false;
};

Cancellations& cancellations() {
  static Cancellations* const set = new Cancellations();  // lives as long as the process
  return *set;
}

// Removes the id; fails when the set is broken, answers whether the id was marked.
Outcome<bool> take_mark(const std::string& request_id) {
  Cancellations& set = cancellations();
  std::lock_guard guard(set.lock);
  if (set.broken) return fail(kCancellationUnavailable);
  return set.ids.erase(request_id) != 0;
}

// The rows of a search, the failure of the first row that could not be read, and whether they
// are the page every match would give.
struct SearchRows {
  std::vector<LibraryItem> items;
  std::optional<std::string> bad_row;
  bool complete = true;
};

// Matches the full-text table orders by itself before any is joined: two pages and a margin
// beyond the rows asked for.
std::int64_t best_match_count(std::int64_t wanted) {
  return 2 * wanted + 100;
}

// Reads the page's rows. Over the best matches each row carries its exact flag and rank, and the
// K-th best's (none when the best are every match): the page is complete when it holds the
// probe row and that row orders strictly above the K-th.
Outcome<SearchRows> read_search_rows(Connection& connection, const std::string& sql,
                                     const std::vector<SqlParam>& params, std::uint32_t limit,
                                     bool over_best) {
  auto statement = BoundStatement::prepare(connection, sql, params);
  if (!statement) return statement.failure();
  SearchRows out;
  out.items.reserve(limit + 1);
  bool bounded = false;
  bool above = false;
  for (;;) {
    auto row = statement->step();
    if (!row) return row.failure();
    if (!*row) break;
    if (over_best) {
      const int c = kListColumnCount;
      const auto kth_exact = statement->integer(c + 2);
      bounded = kth_exact.has_value();
      if (bounded) {
        const auto exact = statement->integer(c).value_or(0);
        const double rank = statement->real(c + 1).value_or(0);
        above = exact > *kth_exact ||
                (exact == *kth_exact && rank < statement->real(c + 3).value_or(0));
      }
    }
    auto item = read_library_item(*statement);
    if (!item) {
      out.bad_row = item.error();
      break;
    }
    out.items.push_back(std::move(*item));
  }
  // A row that cannot be read ends the call only when it is in the page every match would give.
  if (over_best) {
    out.complete =
        !out.bad_row && !out.items.empty() && (!bounded || (out.items.size() > limit && above));
  }
  return out;
}

}  // namespace

std::vector<std::string> split_search_words(std::string_view text) {
  std::vector<std::string> words;
  std::u32string word;
  for (char32_t c : code_points(text)) {
    if (is_white_space(c)) {
      if (!word.empty()) words.push_back(encode_utf8(word));
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(encode_utf8(word));
  return words;
}

std::string trim_search_text(std::string_view text) {
  const std::u32string points = code_points(text);
  std::size_t begin = 0;
  std::size_t end = points.size();
  while (begin < end && is_white_space(points[begin])) ++begin;
  while (end > begin && is_white_space(points[end - 1])) --end;
  return encode_utf8(std::u32string_view(points).substr(begin, end - begin));
}

std::vector<std::string> quote_fts_terms(const std::vector<std::string>& words) {
  std::vector<std::string> terms;
  terms.reserve(words.size());
  for (const auto& word : words) {
    std::string term = "\"";
    for (char c : word) {
      if (c == '"') term += '"';
      term += c;
    }
    term += "\"*";
    terms.push_back(std::move(term));
  }
  return terms;
}

std::string build_fts_match(std::string_view text) {
  auto words = split_search_words(text);
  if (words.size() > kMaxSearchTerms) words.resize(kMaxSearchTerms);
  std::string match;
  for (const auto& term : quote_fts_terms(words)) {
    if (!match.empty()) match += " AND ";
    match += term;
  }
  return match;
}

std::string lowercase_text(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

bool cancel_search(const std::string& request_id) {
  Cancellations& set = cancellations();
  std::lock_guard guard(set.lock);
  if (set.broken) return false;
  try {
    return set.ids.insert(request_id).second;
  } catch (...) {
    set.broken = true;
    return false;
  }
}

Outcome<LibraryPage> library_search(const DatabaseWorkers& workers,
                                    const LibrarySearchQuery& query) {
  // A mark left by an earlier cancel of the same id does not cancel this search.
  if (auto taken = take_mark(query.request_id); !taken) return taken.failure();

  const std::string text = trim_search_text(query.text);
  if (text.empty()) {
    LibraryQuery list;
    list.cursor = query.cursor;
    list.limit = query.limit;
    list.types = query.types;
    list.pinned = query.pinned;
    list.collection_id = query.collection_id;
    list.include_deleted = false;
    return load_library_page(workers, list);
  }

  const std::uint32_t limit = clamp_page_size(query.limit);
  const std::int64_t skipped = query.offset.value_or(0);
  SqlFilters filters;
  const std::string match = filters.add(build_fts_match(query.text));
  filters.clauses.push_back("clips_fts MATCH " + match);
  build_library_filters(filters, query.types, query.pinned, query.collection_id, false,
                        std::nullopt);
  const std::string whole = filters.add(lowercase_text(text));
  const std::string probe = filters.add(std::int64_t{limit} + 1);
  const std::string offset = filters.add(skipped);
  const std::string best_count = filters.add(best_match_count(skipped + limit + 1));
  const std::string exact = "(instr(lower(clips_fts.title)," + whole +
                            ")>0 OR instr(lower(clips_fts.preview)," + whole +
                            ")>0 OR instr(lower(clips_fts.body)," + whole + ")>0)";
  const std::string rank = "bm25(clips_fts,0.0,5.0,3.0,0.0,1.0)";
  // Ranking needs every match, but the list columns (with their probes of the whole content)
  // only the rows of the page: the inner query orders the matches by their keys alone, the outer
  // one reads the page's rows and keeps that order.
  const auto statement = [&](const std::string& with, const std::string& admitted,
                             const std::string& extra) {
    return with + "SELECT " + kListColumns + extra + " FROM (SELECT c.rowid AS hit_row," + exact +
           " AS hit_exact," + rank +
           " AS hit_rank,c.created_at AS hit_created,c.id AS hit_id FROM clips_fts JOIN clips c "
           "ON c.id=clips_fts.id WHERE " +
           filters.joined() + admitted +
           " ORDER BY hit_exact DESC,hit_rank ASC,hit_created DESC,hit_id DESC LIMIT " + probe +
           " OFFSET " + offset +
           ") page CROSS JOIN clips c ON c.rowid=page.hit_row"
           " ORDER BY page.hit_exact DESC,page.hit_rank ASC,page.hit_created DESC,page.hit_id "
           "DESC";
  };
  // A common word matches most of the library, and looking every match up among the clips costs
  // far more than ordering the matches. So the full-text table alone first keeps its best K
  // matches, and only those are joined; when the page's last row (the probe) orders strictly
  // above every match left out, the page is the one every match would give. The order has no
  // ties (ids differ), so the statements agree row for row.
  // First the best K by rank alone, which needs no text read: a match left out may still hold
  // the whole text, so it orders at or below (exact, the K-th rank).
  const std::string kept = " AND +clips_fts.rowid IN (SELECT fts_row FROM best)";
  const std::string bound = ",page.hit_exact,page.hit_rank,(SELECT x FROM kth),(SELECT r FROM kth)";
  const std::string by_rank = statement(
      "WITH best AS MATERIALIZED (SELECT clips_fts.rowid AS fts_row," + rank +
          " AS r FROM clips_fts WHERE clips_fts MATCH " + match + " ORDER BY r ASC LIMIT " +
          best_count + "),kth(x,r) AS MATERIALIZED (SELECT 1,max(r) FROM best HAVING count(*)=" +
          best_count + ") ",
      kept, bound);
  // When the page is not made of exact hits ranked above that, the best K by exact hit and rank,
  // which reads the texts of every match: a match left out orders at or below the K-th.
  const std::string by_order = statement(
      "WITH best AS MATERIALIZED (SELECT clips_fts.rowid AS fts_row," + exact + " AS x," + rank +
          " AS r FROM clips_fts WHERE clips_fts MATCH " + match + " ORDER BY x DESC,r ASC LIMIT " +
          best_count +
          "),kth(x,r) AS MATERIALIZED (SELECT x,r FROM best WHERE (SELECT count(*) FROM best)=" +
          best_count + " ORDER BY x ASC,r DESC LIMIT 1) ",
      kept, bound);
  // Then every match.
  const std::string over_every = statement("", "", "");

  auto rows = request_read<SearchRows>(
      read_worker_sender(workers), [&](Connection& connection) -> Outcome<SearchRows> {
        for (const std::string* sql : {&by_rank, &by_order}) {
          auto best = read_search_rows(connection, *sql, filters.params, limit, true);
          if (!best) return best.failure();
          if (best->complete) return best;
        }
        return read_search_rows(connection, over_every, filters.params, limit, false);
      });
  if (!rows) return rows.failure();
  // Cancellation is tested once, when the rows have arrived and before they are looked at.
  auto cancelled = take_mark(query.request_id);
  if (!cancelled) return cancelled.failure();
  if (*cancelled) return fail(kSearchCancelled);
  if (rows->bad_row) return fail(*rows->bad_row);

  LibraryPage page;
  page.items = std::move(rows->items);
  if (page.items.size() > limit) {
    page.items.pop_back();
    page.has_more = true;
  }
  auto revision = read_database_revision(workers);
  if (!revision) return revision.failure();
  page.revision = *revision;
  return page;
}

}  // namespace tarno
