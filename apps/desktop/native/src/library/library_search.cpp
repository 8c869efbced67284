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

// The rows of a search, and the failure of the first row that could not be read.
struct SearchRows {
  std::vector<LibraryItem> items;
  std::optional<std::string> bad_row;
};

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
  SqlFilters filters;
  filters.clauses.push_back("clips_fts MATCH " + filters.add(build_fts_match(query.text)));
  build_library_filters(filters, query.types, query.pinned, query.collection_id, false,
                        std::nullopt);
  const std::string whole = filters.add(lowercase_text(text));
  const std::string probe = filters.add(std::int64_t{limit} + 1);
  const std::string offset = filters.add(std::int64_t{query.offset.value_or(0)});
  // Ranking needs every match, but the list columns (with their probes of the whole content)
  // only the rows of the page: the inner query orders the matches by their keys alone, the outer
  // one reads the page's rows and keeps that order.
  const std::string exact = "(instr(lower(clips_fts.title)," + whole +
                            ")>0 OR instr(lower(clips_fts.preview)," + whole +
                            ")>0 OR instr(lower(clips_fts.body)," + whole + ")>0)";
  const std::string sql =
      std::string("SELECT ") + kListColumns + " FROM (SELECT c.rowid AS hit_row," + exact +
      " AS hit_exact,bm25(clips_fts,0.0,5.0,3.0,0.0,1.0) AS hit_rank,c.created_at AS "
      "hit_created,c.id AS hit_id FROM clips_fts JOIN clips c ON c.id=clips_fts.id WHERE " +
      filters.joined() +
      " ORDER BY hit_exact DESC,hit_rank ASC,hit_created DESC,hit_id DESC LIMIT " + probe +
      " OFFSET " + offset +
      ") page CROSS JOIN clips c ON c.rowid=page.hit_row"
      " ORDER BY page.hit_exact DESC,page.hit_rank ASC,page.hit_created DESC,page.hit_id DESC";

  auto rows = request_read<SearchRows>(
      read_worker_sender(workers),
      [&sql, &filters, limit](Connection& connection) -> Outcome<SearchRows> {
        auto statement = BoundStatement::prepare(connection, sql, filters.params);
        if (!statement) return statement.failure();
        SearchRows out;
        out.items.reserve(limit + 1);
        for (;;) {
          auto row = statement->step();
          if (!row) return row.failure();
          if (!*row) break;
          auto item = read_library_item(*statement);
          if (!item) {
            out.bad_row = item.error();
            break;
          }
          out.items.push_back(std::move(*item));
        }
        return out;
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
