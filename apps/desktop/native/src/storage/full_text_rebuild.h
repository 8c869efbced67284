// The full-text rows of the whole library written again inside the core, with the texts the pages
// give each row: the preview joined with the clip's search words, snippet words and what the AI
// jobs learned, and the body. Clips are read and written on the writer's connection a page at a
// time, each page in a transaction of its own, so other writes go between pages. A clip whose row
// the core cannot make exactly as the pages would (content sealed by an older version, metadata
// words outside ASCII, a type or secret kind it has no words for, JSON or column kinds it reads
// differently) is left to the pages, by id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/outcome.h"
#include "storage/connection.h"
#include "storage/database_workers.h"
#include "storage/storage_records.h"

namespace tarno {

inline constexpr std::int64_t kFullTextRebuildPage = 1000;
inline constexpr const char* kRebuildNowInvalid =
    "now must be an ISO time such as 2026-01-02T03:04:05.678Z";

// One page on `connection`, in one transaction: the clips after `after` in rowid order, at most
// `limit` of them. The first page (after = 0) first makes the table again, empty, and drops every
// key. Answers the last rowid read (equal to `after` when none was left) and adds to `reply`.
// `changes` carries the connection's change count from one page to the next (-1 at first).
Outcome<std::int64_t> rebuild_full_text_page(Connection& connection, const FullTextRebuild& request,
                                             std::int64_t after, std::int64_t limit,
                                             FullTextRebuildReply& reply, std::int64_t& changes);

// Every page, each sent to the writer as a request of its own.
Outcome<FullTextRebuildReply> rebuild_full_text(const RequestSender& writer,
                                                const FullTextRebuild& request);

}  // namespace tarno
