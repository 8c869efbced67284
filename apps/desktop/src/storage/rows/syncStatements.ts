// Device sync's statements over the sync tables of the library database. Every statement stays
// within 999 parameters: multi-row inserts take as many rows as fit, id lists go as one JSON text
// read with `json_each`.
import { chunks, distinct, rowsPerInsert } from "../limits";
import type { DatabaseStatement } from "../sqlBridge";
import type { PurgeScope, SyncBatch, SyncStatements, SyncVersion } from "../types";
import { idList, placeholders } from "./sql";

/** A number the trigger, a seed or a batch gave: never lowered. */
const RAISE_VECTOR = "ON CONFLICT(origin) DO UPDATE SET seq = MAX(seq, excluded.seq)";

const SYNCABLE_CLIP =
  "COALESCE(ephemeral, 0) = 0 AND COALESCE(json_extract(CASE WHEN json_valid(meta) THEN meta " +
  "END, '$.localOnly'), 0) <> 1";

function multiRowInsert<T>(
  head: string,
  tail: string,
  columns: number,
  rows: readonly T[],
  values: (row: T) => unknown[],
): DatabaseStatement[] {
  return chunks(rows, rowsPerInsert(columns)).map((part) => ({
    sql:
      `${head} VALUES ` +
      part.map((_, row) => `(${placeholders(row * columns + 1, columns)})`).join(", ") +
      (tail ? ` ${tail}` : ""),
    params: part.flatMap(values),
  }));
}

/** The versions as inserts that keep the greater number of a row that exists. */
export function versionInserts(versions: readonly SyncVersion[]): DatabaseStatement[] {
  return multiRowInsert(
    "INSERT INTO sync_versions (kind, record_id, origin, seq)",
    "ON CONFLICT(kind, record_id, origin) DO UPDATE SET seq = MAX(seq, excluded.seq)",
    4,
    versions,
    (v) => [v.kind, v.id, v.origin, v.seq],
  );
}

function purgeList(ids: string, at: number): DatabaseStatement {
  return {
    sql:
      "INSERT INTO clip_purge (id, purged_at) SELECT value, $2 FROM json_each($1) WHERE true " +
      "ON CONFLICT(id) DO NOTHING",
    params: [ids, at],
  };
}

const notNamedIn = (column: string, param: string) =>
  `instr(' ' || ${column} || ' ', ' ' || ${param} || ' ') = 0`;

export const SQL_SYNC_STATEMENTS: SyncStatements = {
  seedOrigin(origin) {
    return [
      {
        sql: "INSERT INTO sync_counter (id, origin, seq, delivered, seeded) VALUES (1, $1, 0, 0, 0)",
        params: [origin],
      },
      {
        sql:
          "INSERT INTO sync_versions (kind, record_id, origin, seq) " +
          "SELECT kind, id, $1, ROW_NUMBER() OVER (ORDER BY grp, at, id) FROM (" +
          "SELECT 'collection' AS kind, id, 0 AS grp, updated_at AS at FROM collections " +
          "WHERE COALESCE(local_only, 0) = 0 " +
          `UNION ALL SELECT 'clip', id, 1, created_at FROM clips WHERE ${SYNCABLE_CLIP}) ` +
          "WHERE true ON CONFLICT(kind, record_id, origin) DO NOTHING",
        params: [origin],
      },
      {
        sql:
          "UPDATE sync_counter SET seq = (SELECT COUNT(*) FROM sync_versions WHERE origin = $1) " +
          "WHERE id = 1",
        params: [origin],
      },
      {
        sql:
          "INSERT INTO sync_vector (origin, seq) SELECT origin, seq FROM sync_counter " +
          `WHERE id = 1 AND seq > 0 ${RAISE_VECTOR}`,
        params: [],
      },
      { sql: "UPDATE sync_counter SET delivered = seq, seeded = seq WHERE id = 1", params: [] },
    ];
  },

  repointOrigin(origin) {
    return [
      {
        sql:
          "UPDATE sync_counter SET origin = $1, " +
          "seq = COALESCE((SELECT seq FROM sync_vector WHERE origin = $1), 0), " +
          "delivered = 0, seeded = 0 WHERE id = 1",
        params: [origin],
      },
    ];
  },

  listVersions(origin, after, upTo, limit) {
    return {
      sql:
        "SELECT kind, record_id AS id, origin, seq FROM sync_versions " +
        "WHERE origin = $1 AND seq > $2 AND seq <= $3 ORDER BY seq LIMIT $4",
      params: [origin, after, upTo, limit],
    };
  },

  versionsOf(ids) {
    return {
      sql:
        "SELECT kind, record_id AS id, origin, seq FROM sync_versions " +
        "WHERE kind IN ('clip', 'collection', 'purge') " +
        `AND record_id IN (${placeholders(1, ids.length)})`,
      params: [...ids],
    };
  },

  addHoles(origin, seqs, createdAt, tried) {
    return multiRowInsert(
      "INSERT INTO sync_holes (origin, seq, tried, created_at)",
      "ON CONFLICT(origin, seq) DO NOTHING",
      4,
      distinct(seqs),
      (seq) => [origin, seq, tried, createdAt],
    );
  },

  listHoles(peer, limit, olderThan) {
    return [
      { sql: "DELETE FROM sync_holes WHERE created_at < $1", params: [olderThan] },
      {
        sql:
          "SELECT origin, seq, tried, created_at FROM sync_holes " +
          `WHERE ${notNamedIn("tried", "$1")} ORDER BY origin, seq LIMIT $2`,
        params: [peer, limit],
      },
    ];
  },

  answerHoles(origin, after, upTo, seqs, peer) {
    const listed = JSON.stringify(distinct(seqs));
    const span = "origin = $1 AND seq > $2 AND seq <= $3";
    return [
      {
        sql:
          "UPDATE sync_holes SET tried = trim(tried || ' ' || $5) " +
          `WHERE ${span} AND seq IN (SELECT value FROM json_each($4)) AND ${notNamedIn("tried", "$5")}`,
        params: [origin, after, upTo, listed, peer],
      },
      {
        sql: `DELETE FROM sync_holes WHERE ${span} AND seq NOT IN (SELECT value FROM json_each($4))`,
        params: [origin, after, upTo, listed],
      },
    ];
  },

  markDelivered(origin, seq, peer) {
    return [
      {
        sql: "UPDATE sync_counter SET delivered = MAX(delivered, $2) WHERE id = 1 AND origin = $1",
        params: [origin, seq],
      },
      {
        sql:
          "INSERT INTO sync_delivered (peer, origin, seq) SELECT $3, $1, $2 " +
          "WHERE EXISTS (SELECT 1 FROM sync_counter WHERE id = 1 AND origin = $1) " +
          "ON CONFLICT(peer) DO UPDATE SET " +
          "seq = CASE WHEN origin = excluded.origin THEN MAX(seq, excluded.seq) ELSE excluded.seq END, " +
          "origin = excluded.origin",
        params: [origin, seq, peer],
      },
    ];
  },

  peerVector(peer, vector) {
    return [
      { sql: "DELETE FROM sync_peer_vector WHERE peer = $1", params: [peer] },
      {
        sql: "INSERT INTO sync_peer_vector (peer, origin, seq) VALUES ($1, '', 0)",
        params: [peer],
      },
      ...multiRowInsert(
        "INSERT INTO sync_peer_vector (peer, origin, seq)",
        "ON CONFLICT(peer, origin) DO UPDATE SET seq = excluded.seq",
        3,
        Object.entries(vector),
        ([origin, seq]) => [peer, origin, seq],
      ),
    ];
  },

  compactVersions(paired, revoked) {
    const revokedList = idList(revoked);
    return [
      {
        sql: "DELETE FROM sync_peer_vector WHERE peer IN (SELECT value FROM json_each($1))",
        params: [revokedList],
      },
      {
        sql:
          "WITH known(peer) AS (" +
          "SELECT value FROM json_each($1) WHERE value NOT IN (SELECT value FROM json_each($2)) " +
          "UNION SELECT peer FROM sync_peer_vector), " +
          "floor_seq(origin, seq) AS (SELECT o.origin, MIN(COALESCE(p.seq, 0)) " +
          "FROM (SELECT DISTINCT origin FROM sync_versions) AS o CROSS JOIN known AS k " +
          "LEFT JOIN sync_peer_vector AS p ON p.peer = k.peer AND p.origin = o.origin " +
          "GROUP BY o.origin), " +
          "uncovered(kind, record_id) AS (SELECT DISTINCT v.kind, v.record_id " +
          "FROM sync_versions AS v JOIN floor_seq AS l ON l.origin = v.origin WHERE v.seq > l.seq) " +
          "DELETE FROM sync_versions WHERE EXISTS (SELECT 1 FROM known) " +
          "AND NOT EXISTS (SELECT 1 FROM uncovered AS u WHERE u.kind = sync_versions.kind " +
          "AND u.record_id = sync_versions.record_id) " +
          "AND (kind = 'purge' " +
          "OR (kind = 'clip' AND NOT EXISTS (SELECT 1 FROM clips AS c " +
          "WHERE c.id = sync_versions.record_id AND COALESCE(c.deleted_at, '') = '')) " +
          "OR (kind = 'collection' AND NOT EXISTS (SELECT 1 FROM collections AS c " +
          "WHERE c.id = sync_versions.record_id AND COALESCE(c.deleted_at, '') = '')))",
        params: [idList(paired), revokedList],
      },
    ];
  },

  purge(ids: readonly string[], at: number, scope: PurgeScope) {
    const list = idList(ids);
    if (scope === "local") return [purgeList(list, at)];
    return [
      purgeList(list, at),
      {
        sql:
          "INSERT INTO sync_versions (kind, record_id, origin, seq) " +
          "SELECT 'purge', j.value, c.origin, c.seq + j.key + 1 FROM json_each($1) AS j, " +
          "sync_counter AS c WHERE c.id = 1 " +
          "ON CONFLICT(kind, record_id, origin) DO UPDATE SET seq = excluded.seq",
        params: [list],
      },
      {
        sql: "UPDATE sync_counter SET seq = seq + json_array_length($1) WHERE id = 1",
        params: [list],
      },
      {
        sql: `INSERT INTO sync_vector (origin, seq) SELECT origin, seq FROM sync_counter WHERE id = 1 ${RAISE_VECTOR}`,
        params: [],
      },
    ];
  },

  batch(batch: SyncBatch, now: number) {
    const out: DatabaseStatement[] = [];
    const purges = distinct(batch.purges ?? []);
    if (purges.length > 0) {
      const list = JSON.stringify(purges);
      out.push(
        { sql: "DELETE FROM clips WHERE id IN (SELECT value FROM json_each($1))", params: [list] },
        {
          sql: "DELETE FROM clip_revisions WHERE clip_id IN (SELECT value FROM json_each($1))",
          params: [list],
        },
        purgeList(list, Math.floor(now / 1000) * 1000),
      );
    }
    const versions = batch.versions ?? [];
    out.push(...versionInserts(versions));
    const vector = Object.entries(batch.vector ?? {});
    out.push(
      ...multiRowInsert("INSERT INTO sync_vector (origin, seq)", RAISE_VECTOR, 2, vector, (e) => e),
    );
    const greatest = new Map<string, number>();
    for (const [origin, seq] of [...versions.map((v) => [v.origin, v.seq] as const), ...vector]) {
      greatest.set(origin, Math.max(greatest.get(origin) ?? 0, seq));
    }
    for (const [origin, seq] of greatest) {
      out.push({
        sql: "UPDATE sync_counter SET seq = MAX(seq, $2) WHERE id = 1 AND origin = $1",
        params: [origin, seq],
      });
    }
    return out;
  },

  pendingClipIds() {
    return {
      sql:
        "SELECT v.record_id AS id FROM sync_versions AS v JOIN sync_counter AS c " +
        "ON c.id = 1 AND v.origin = c.origin WHERE v.kind = 'clip' AND v.seq > c.delivered",
      params: [],
    };
  },

  peerBacklog() {
    return {
      sql:
        "SELECT d.peer AS peer, (SELECT COUNT(*) FROM sync_versions AS v WHERE v.kind = 'clip' " +
        "AND v.origin = c.origin AND v.seq > d.seq) AS count " +
        "FROM sync_delivered AS d JOIN sync_counter AS c ON c.id = 1 WHERE d.origin = c.origin",
      params: [],
    };
  },
};
