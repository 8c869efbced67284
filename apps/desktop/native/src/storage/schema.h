// The library's tables, indexes and triggers: one fixed list of statements that runs at every
// opening of the writer's connection, on a new file and an existing one alike. Every statement
// can run again without changing anything; columns added by later versions come as optional
// statements whose "duplicate column name" failure is expected after the first start.
#pragma once

#include <span>

#include "core/outcome.h"
#include "storage/connection.h"

namespace tarno {

struct SchemaStatement {
  int number;  // position in the list, from 1
  bool optional;
  const char* sql;
};

// The 56 statements in the order they run.
std::span<const SchemaStatement> schema_statements();

// The recency key the library's lists order by; queries that want the "copied" indexes must
// use this exact text (with or without a table alias on the columns).
inline constexpr const char* kLastCopiedKey =
    "COALESCE(CASE WHEN json_valid(meta) THEN json_extract(meta, '$.lastCopiedAt') END, "
    "created_at)";

// The full-text table, as the list makes it.
inline constexpr const char* kFullTextTable =
    "CREATE VIRTUAL TABLE IF NOT EXISTS clips_fts USING fts5(id UNINDEXED, title, preview, "
    "type UNINDEXED, body, tokenize='unicode61')";

// Runs the list, each statement alone and committing by itself. A failing required statement
// stops the list with the engine's text; a failing optional one is skipped, and logged under
// "schema.optional.skipped" unless the column already exists. The full-text table is checked at
// every run and re-created when a library from an older version lacks its `body` column. A
// full-text index or vector table the engine can no longer read (its settings or structure
// damaged on disk) is dropped first, the full-text index made again empty and its row keys
// cleared; the pages refill both from the clips. The backfill of `clip_collections` runs only when
// the membership triggers did not exist yet.
Status apply_schema(const Connection& connection);

}  // namespace tarno
