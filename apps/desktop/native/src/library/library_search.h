// Full-text search of the library: clips holding the whole text first, then weighted bm25 rank,
// pages by offset, and cancellation by the caller's request id. Blank text serves the plain list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/outcome.h"
#include "library/library_records.h"
#include "storage/database_workers.h"

namespace tarno {

inline constexpr const char* kSearchCancelled = "search cancelled";
inline constexpr const char* kCancellationUnavailable = "search cancellation state is unavailable";

// Only this many words of a search become terms; the rest are ignored.
inline constexpr std::size_t kMaxSearchTerms = 16;

// The pieces of the text between Unicode White_Space characters, empty ones dropped.
std::vector<std::string> split_search_words(std::string_view text);

// The text without leading and trailing Unicode White_Space.
std::string trim_search_text(std::string_view text);

// Each word as an FTS5 prefix phrase: inner double quotes doubled, wrapped in double quotes, "*"
// appended. The user's text never becomes query syntax.
std::vector<std::string> quote_fts_terms(const std::vector<std::string>& words);

// The match expression: the first 16 quoted terms joined with " AND ".
std::string build_fts_match(std::string_view text);

// The text lowercased by full Unicode case mapping.
std::string lowercase_text(std::string_view text);

// Marks the search with the id as cancelled: true when it was newly marked, false when it was
// marked already or the cancellation state is broken.
bool cancel_search(const std::string& request_id);

// One page of search results; fails with "search cancelled" when the id was marked while the
// statement ran.
Outcome<LibraryPage> library_search(const DatabaseWorkers& workers,
                                    const LibrarySearchQuery& query);

}  // namespace tarno
