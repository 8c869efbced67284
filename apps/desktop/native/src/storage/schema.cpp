// The library's schema statements and the routine that applies them.
#include "storage/schema.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostic_log.h"
#include "storage/sql_guard.h"

namespace tarno {
namespace {

#define TARNO_LAST_COPIED \
  "COALESCE(CASE WHEN json_valid(meta) THEN json_extract(meta, '$.lastCopiedAt') END, created_at)"

#define TARNO_COLLECTION_IDS(row)                                    \
  "json_each(CASE WHEN json_valid(" row ".collection_ids) THEN " row \
  ".collection_ids "                                                 \
  "ELSE '[]' END)"

constexpr std::array<SchemaStatement, 57> kStatements{{
    {1, false,
     "CREATE TABLE IF NOT EXISTS clips (id TEXT PRIMARY KEY, type TEXT NOT NULL, content TEXT "
     "NOT NULL, preview TEXT NOT NULL, title TEXT NOT NULL, meta TEXT NOT NULL, pinned INTEGER "
     "NOT NULL DEFAULT 0, sensitive INTEGER NOT NULL DEFAULT 0, ephemeral INTEGER NOT NULL "
     "DEFAULT 0, expires_at TEXT, collection_ids TEXT NOT NULL DEFAULT '[]', created_at TEXT NOT "
     "NULL, updated_at TEXT NOT NULL, deleted_at TEXT, hash TEXT NOT NULL, fields_clock TEXT NOT "
     "NULL, members TEXT NOT NULL DEFAULT '{}')"},
    {2, true, "ALTER TABLE clips ADD COLUMN blob TEXT"},
    {3, true, "ALTER TABLE clips ADD COLUMN html TEXT"},
    {4, false, "CREATE INDEX IF NOT EXISTS idx_clips_hash ON clips(hash)"},
    {5, false, "CREATE INDEX IF NOT EXISTS idx_clips_updated ON clips(updated_at)"},
    {6, false,
     "CREATE TABLE IF NOT EXISTS collections (id TEXT PRIMARY KEY, name TEXT NOT NULL, icon TEXT "
     "NOT NULL, color TEXT NOT NULL, \"order\" INTEGER NOT NULL DEFAULT 0, updated_at TEXT NOT "
     "NULL, deleted_at TEXT, clock TEXT NOT NULL)"},
    {7, true, "ALTER TABLE collections ADD COLUMN local_only INTEGER NOT NULL DEFAULT 0"},
    {8, true, "ALTER TABLE collections ADD COLUMN description TEXT NOT NULL DEFAULT ''"},
    {9, false,
     "CREATE TABLE IF NOT EXISTS devices (id TEXT PRIMARY KEY, name TEXT NOT NULL, platform TEXT "
     "NOT NULL, last_seen_at TEXT NOT NULL, public_key TEXT NOT NULL, paired INTEGER NOT NULL "
     "DEFAULT 0, online INTEGER NOT NULL DEFAULT 0, is_current INTEGER NOT NULL DEFAULT 0)"},
    {10, true, "ALTER TABLE devices ADD COLUMN last_converged_at TEXT"},
    {11, true, "ALTER TABLE devices ADD COLUMN trust_state TEXT NOT NULL DEFAULT 'trusted'"},
    {12, true, "ALTER TABLE devices ADD COLUMN revoked_at TEXT"},
    {13, false, "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY, value TEXT NOT NULL)"},
    {14, false,
     "CREATE TABLE IF NOT EXISTS outbox (seq INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT "
     "NULL)"},
    {15, true, "ALTER TABLE outbox ADD COLUMN kind TEXT"},
    {16, true, "ALTER TABLE outbox ADD COLUMN clip_id TEXT"},
    {17, false,
     "CREATE TABLE IF NOT EXISTS outbox_ack (adapter TEXT PRIMARY KEY, seq INTEGER NOT NULL "
     "DEFAULT 0)"},
    {18, false,
     "CREATE TABLE IF NOT EXISTS outbox_delivery (adapter TEXT NOT NULL, seq INTEGER NOT NULL, "
     "PRIMARY KEY(adapter, seq))"},
    {19, false,
     "CREATE TABLE IF NOT EXISTS sync_counter (id INTEGER PRIMARY KEY CHECK (id = 1), origin TEXT "
     "NOT NULL, seq INTEGER NOT NULL DEFAULT 0)"},
    {20, true, "ALTER TABLE sync_counter ADD COLUMN delivered INTEGER NOT NULL DEFAULT 0"},
    {21, true, "ALTER TABLE sync_counter ADD COLUMN seeded INTEGER NOT NULL DEFAULT 0"},
    {22, false,
     "CREATE TABLE IF NOT EXISTS sync_delivered (peer TEXT PRIMARY KEY, origin TEXT NOT NULL, seq "
     "INTEGER NOT NULL)"},
    {23, false,
     "CREATE TABLE IF NOT EXISTS sync_vector (origin TEXT PRIMARY KEY, seq INTEGER NOT NULL)"},
    {24, false,
     "CREATE TABLE IF NOT EXISTS sync_versions (kind TEXT NOT NULL, record_id TEXT NOT NULL, "
     "origin TEXT NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (kind, record_id, origin))"},
    {25, false,
     "CREATE INDEX IF NOT EXISTS idx_sync_versions_origin_seq ON sync_versions(origin, seq)"},
    {26, false,
     "CREATE TABLE IF NOT EXISTS sync_peer_vector (peer TEXT NOT NULL, origin TEXT NOT NULL, seq "
     "INTEGER NOT NULL, PRIMARY KEY (peer, origin))"},
    {27, false,
     "CREATE TABLE IF NOT EXISTS sync_holes (origin TEXT NOT NULL, seq INTEGER NOT NULL, tried "
     "TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL, PRIMARY KEY (origin, seq))"},
    {28, false,
     "CREATE TRIGGER IF NOT EXISTS outbox_stamp_sync_version AFTER INSERT ON outbox "
     "WHEN json_valid(NEW.body) AND json_extract(NEW.body, '$.kind') IN ('clip', 'collection') "
     "AND EXISTS (SELECT 1 FROM sync_counter WHERE id = 1) "
     "BEGIN "
     "UPDATE sync_counter SET seq = seq + 1 WHERE id = 1; "
     "INSERT INTO sync_versions(kind, record_id, origin, seq) "
     "SELECT json_extract(NEW.body, '$.kind'), COALESCE(json_extract(NEW.body, '$.clip.id'), "
     "json_extract(NEW.body, '$.collection.id')), origin, seq FROM sync_counter WHERE id = 1 "
     "ON CONFLICT(kind, record_id, origin) DO UPDATE SET seq = excluded.seq; "
     "INSERT INTO sync_vector(origin, seq) SELECT origin, seq FROM sync_counter WHERE id = 1 "
     "ON CONFLICT(origin) DO UPDATE SET seq = excluded.seq; "
     "END"},
    {29, false,
     "CREATE TABLE IF NOT EXISTS clip_purge (id TEXT PRIMARY KEY, purged_at INTEGER NOT NULL)"},
    {30, false, "CREATE INDEX IF NOT EXISTS clip_purge_at ON clip_purge(purged_at)"},
    {31, false, kFullTextTable},
    {32, false,
     "CREATE TABLE IF NOT EXISTS clip_ai_enrichment (clip_id TEXT PRIMARY KEY, ocr_text TEXT, "
     "translated_text TEXT, source_language TEXT, target_language TEXT, labels TEXT NOT NULL "
     "DEFAULT '[]', intent TEXT, model TEXT NOT NULL, updated_at TEXT NOT NULL)"},
    {33, true, "ALTER TABLE clip_ai_enrichment ADD COLUMN link_preview TEXT"},
    {34, true, "ALTER TABLE clip_ai_enrichment ADD COLUMN ocr_confidence REAL"},
    {35, true, "ALTER TABLE clip_ai_enrichment ADD COLUMN ocr_script TEXT"},
    {36, true, "ALTER TABLE clip_ai_enrichment ADD COLUMN classification_confidence REAL"},
    {37, true, "ALTER TABLE clip_ai_enrichment ADD COLUMN suggested_type TEXT"},
    {38, true, "ALTER TABLE clip_ai_enrichment ADD COLUMN suggested_type_confidence REAL"},
    {39, false,
     "CREATE TABLE IF NOT EXISTS clip_thumbnails (clip_id TEXT PRIMARY KEY, thumb_list TEXT, "
     "thumb_card TEXT)"},
    {40, false,
     "CREATE TABLE IF NOT EXISTS clip_revisions (id TEXT PRIMARY KEY, clip_id TEXT NOT NULL, "
     "title TEXT NOT NULL, content TEXT NOT NULL, bytes INTEGER NOT NULL DEFAULT 0, reason TEXT "
     "NOT NULL, operation TEXT, model TEXT, created_at TEXT NOT NULL)"},
    {41, false,
     "CREATE INDEX IF NOT EXISTS clip_revisions_clip ON clip_revisions(clip_id, created_at DESC)"},
    {42, false,
     "CREATE INDEX IF NOT EXISTS idx_clips_active_created ON clips(deleted_at, created_at DESC, "
     "id DESC)"},
    {43, false,
     "CREATE INDEX IF NOT EXISTS idx_clips_active_pinned_created ON clips(deleted_at, pinned, "
     "created_at DESC, id DESC)"},
    {44, false,
     "CREATE INDEX IF NOT EXISTS idx_clips_active_type_created ON clips(deleted_at, type, "
     "created_at DESC, id DESC)"},
    {45, false,
     "CREATE INDEX IF NOT EXISTS idx_clips_active_expiry ON clips(deleted_at, expires_at)"},
    {46, false,
     "CREATE TABLE IF NOT EXISTS clip_collections (clip_id TEXT NOT NULL REFERENCES clips(id) ON "
     "DELETE CASCADE, collection_id TEXT NOT NULL, PRIMARY KEY (clip_id, collection_id))"},
    {47, false,
     "CREATE INDEX IF NOT EXISTS idx_clip_collections_collection_clip ON "
     "clip_collections(collection_id, clip_id)"},
    {48, false,
     "INSERT OR IGNORE INTO clip_collections(clip_id, collection_id) SELECT clips.id, "
     "membership.value FROM clips, " TARNO_COLLECTION_IDS("clips") " AS membership"},
    {49, false,
     "CREATE TRIGGER IF NOT EXISTS clips_collections_insert AFTER INSERT ON clips BEGIN "
     "INSERT OR IGNORE INTO clip_collections(clip_id, collection_id) SELECT NEW.id, value "
     "FROM " TARNO_COLLECTION_IDS("NEW") "; END"},
    {50, false,
     "CREATE TRIGGER IF NOT EXISTS clips_collections_update AFTER UPDATE OF collection_ids ON "
     "clips BEGIN DELETE FROM clip_collections WHERE clip_id = NEW.id; "
     "INSERT OR IGNORE INTO clip_collections(clip_id, collection_id) SELECT NEW.id, value "
     "FROM " TARNO_COLLECTION_IDS("NEW") "; END"},
    {51, false,
     "CREATE TRIGGER IF NOT EXISTS clips_collections_delete AFTER DELETE ON clips BEGIN "
     "DELETE FROM clip_collections WHERE clip_id = OLD.id; END"},
    {52, false, "CREATE INDEX IF NOT EXISTS idx_outbox_kind_clip ON outbox(kind, clip_id)"},
    {53, false,
     "CREATE INDEX IF NOT EXISTS idx_clips_blob_id ON clips(json_extract(blob, '$.id'))"},
    {54, false,
     "CREATE INDEX IF NOT EXISTS idx_clips_active_copied ON clips(deleted_at, " TARNO_LAST_COPIED
     " DESC, id DESC)"},
    {55, false,
     "CREATE INDEX IF NOT EXISTS idx_clips_active_pinned_copied ON clips(deleted_at, "
     "pinned, " TARNO_LAST_COPIED " DESC, id DESC)"},
    {56, false,
     "CREATE INDEX IF NOT EXISTS idx_clips_active_type_copied ON clips(deleted_at, "
     "type, " TARNO_LAST_COPIED " DESC, id DESC)"},
    // The full-text id is not indexed: the pages find a clip's full-text row through this map
    // instead of scanning the whole table for every rewrite.
    {57, false,
     "CREATE TABLE IF NOT EXISTS clips_fts_rowid (id TEXT PRIMARY KEY, fts_rowid INTEGER NOT "
     "NULL) WITHOUT ROWID"},
}};

static_assert(std::string_view(TARNO_LAST_COPIED) == std::string_view(kLastCopiedKey));

constexpr int kFullTextStatement = 31;
constexpr int kCollectionBackfill = 48;

// Once the membership triggers exist they keep `clip_collections` in step with every write, so the
// backfill can only add rows when this opening starts without them: a new file, or a library from
// before the triggers. Skipping it otherwise keeps a large library's opening from scanning every
// clip.
Outcome<bool> membership_triggers_exist(const Connection& connection) {
  auto triggers = connection.query_int64(
      "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
      "('clips_collections_insert', 'clips_collections_update')");
  if (!triggers) return triggers.failure();
  return triggers.value() == 2;
}

// The two derived tables: the full-text index the schema makes and the meaning vectors the pages
// make once embeddings exist. Each probe reads what every later statement on the table would: the
// module's settings (read when the table is first used) and, for the full-text index, its
// structure record.
struct DerivedTable {
  std::string_view name;
  std::string_view internal_prefix;
  std::vector<std::string_view> probes;
};

const DerivedTable kFullTextIndex{
    "clips_fts",
    kFullTextTablePrefix,
    {"SELECT count(*) FROM pragma_table_info('clips_fts')",
     "SELECT count(*) FROM (SELECT rowid FROM clips_fts WHERE clips_fts MATCH 'tarno' LIMIT 1)"}};
const DerivedTable kMeaningVectors{
    "clip_search_vectors",
    kVectorTablePrefix,
    {"SELECT count(*) FROM (SELECT rowid FROM clip_search_vectors LIMIT 1)"}};

Outcome<bool> table_exists(const Connection& connection, std::string_view name) {
  auto statement = connection.prepare("SELECT count(*) FROM sqlite_master WHERE name = ?1");
  if (!statement) return statement.failure();
  if (auto bound = statement->bind_text(1, name); !bound) return bound.failure();
  auto row = statement->step();
  if (!row) return row.failure();
  return row.value() && statement->column_int64(0) > 0;
}

// The first probe's failure, or nothing when the table reads.
std::optional<std::string> damage_of(const Connection& connection, const DerivedTable& table) {
  for (std::string_view probe : table.probes) {
    if (auto read = connection.query_int64(probe); !read) return read.error();
  }
  return std::nullopt;
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + '"';
}

// Removes a derived table the module can no longer open. Its internal tables are dropped as
// ordinary tables and its own schema row deleted, in one transaction, so an interruption leaves
// either the damaged table (repaired at the next opening) or none (made again).
Status remove_unopenable(const Connection& connection, const DerivedTable& table) {
  auto listed = connection.prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
  if (!listed) return listed.failure();
  std::string script = "BEGIN IMMEDIATE; ";
  for (;;) {
    auto row = listed->step();
    if (!row) return row.failure();
    if (!row.value()) break;
    const std::string name = listed->column_text(0);
    if (name.starts_with(table.internal_prefix) && is_index_internal_table(name)) {
      script += "DROP TABLE " + quoted_name(name) + "; ";
    }
  }
  script +=
      "PRAGMA writable_schema = ON; DELETE FROM sqlite_master WHERE type = 'table' AND name = '" +
      std::string(table.name) + "'; PRAGMA writable_schema = OFF; COMMIT;";
  if (auto removed = connection.exec(script); !removed) {
    (void)connection.exec("PRAGMA writable_schema = OFF; ROLLBACK;");
    return removed;
  }
  // The connection still holds the removed table in its copy of the schema.
  return connection.exec("PRAGMA writable_schema = RESET;");
}

// A derived table that cannot be read is dropped; the schema makes the full-text index again and
// the pages fill both from the clips, as they do for any empty index. The clips are not touched.
Status repair_derived_table(const Connection& connection, const DerivedTable& table) {
  auto exists = table_exists(connection, table.name);
  if (!exists) return exists.failure();
  if (!exists.value()) return done();
  const std::optional<std::string> damage = damage_of(connection, table);
  if (!damage) return done();
  log_diagnostic("schema.repair", std::string(table.name) + " cannot be read (" + *damage +
                                      "); it is made again from the clips");
  // A module that still opens drops its own tables.
  if (!connection.exec("DROP TABLE " + quoted_name(table.name))) {
    if (auto removed = remove_unopenable(connection, table); !removed) return removed;
  }
  if (table.name == kFullTextIndex.name) {
    // The full-text rows' keys name rows that are gone.
    auto keyed = table_exists(connection, "clips_fts_rowid");
    if (!keyed) return keyed.failure();
    if (keyed.value()) {
      if (auto cleared = connection.exec("DELETE FROM clips_fts_rowid"); !cleared) return cleared;
    }
  }
  return done();
}

// A full-text table from an older version has no `body` column, and every indexing of a clip
// would fail against it. It only holds derived rows, so it is re-created empty and the pages
// rebuild it, as they do for any empty index.
Status ensure_full_text_layout(const Connection& connection) {
  auto has_body = connection.query_int64(
      "SELECT count(*) FROM pragma_table_info('clips_fts') WHERE name = 'body'");
  if (!has_body) return has_body.failure();
  if (has_body.value() > 0) return done();
  if (auto rebuilt =
          connection.exec(std::string("SAVEPOINT clips_fts_layout; DROP TABLE clips_fts; ") +
                          kFullTextTable + "; RELEASE clips_fts_layout;");
      !rebuilt) {
    (void)connection.exec("ROLLBACK TO clips_fts_layout; RELEASE clips_fts_layout;");
    return rebuilt;
  }
  log_diagnostic("schema", "clips_fts re-created with its body column");
  return done();
}

}  // namespace

std::span<const SchemaStatement> schema_statements() {
  return kStatements;
}

Status apply_schema(const Connection& connection) {
  auto in_step = membership_triggers_exist(connection);
  if (!in_step) return in_step.failure();
  for (const SchemaStatement& statement : kStatements) {
    if (statement.number == kCollectionBackfill && in_step.value()) continue;
    if (statement.number == kFullTextStatement) {
      if (auto repaired = repair_derived_table(connection, kFullTextIndex); !repaired) {
        return repaired;
      }
    }
    if (auto applied = connection.exec(statement.sql); !applied) {
      if (!statement.optional) return applied;
      if (applied.error().rfind("duplicate column name", 0) != 0) {
        log_diagnostic("schema.optional.skipped", applied.error());
      }
    }
    if (statement.number == kFullTextStatement) {
      if (auto layout = ensure_full_text_layout(connection); !layout) return layout;
    }
  }
  return repair_derived_table(connection, kMeaningVectors);
}

}  // namespace tarno
