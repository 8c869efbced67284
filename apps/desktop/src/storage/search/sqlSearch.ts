// Search over the library database: the full-text table picks candidates, the keyword scorer
// ranks them with the full-text rank as a bonus, and meaning hits from the vector table are
// blended in when search by meaning is allowed.
import type { Clip } from "@tarno/core/clip";
import type { Collection, ClipAiEnrichment } from "@tarno/core/records";
import {
  splitWords,
  aiTextOf,
  searchWordsOf,
  rankKeywordHits,
  type SearchDoc,
  type SearchHit,
  blendSemanticHits,
  meaningHit,
  neighbourCount,
  normalizeVector,
  similarityFromDistance,
} from "@tarno/core/search";
import type { SqlRow } from "../sqlBridge";
import type { ClipListQuery, SearchOptions } from "../types";
import type { IndexConnection, SearchIndex } from "./searchIndex";

/** What the searches need of the storage besides the index. */
export interface SearchHost {
  conn(): Promise<IndexConnection>;
  projectRows(rows: readonly SqlRow[]): Clip[];
  bodyText(clip: Clip): string;
  listClips(query: ClipListQuery): Promise<Clip[]>;
  getClipAiEnrichments(ids: readonly string[]): Promise<ClipAiEnrichment[]>;
  listCollections(): Promise<Collection[]>;
  nowIso(): string;
}

/** Membership of a collection; a damaged `collection_ids` counts as none. */
export function membershipClause(table: string, parameter: number): string {
  return (
    `EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(${table}.collection_ids) ` +
    `THEN ${table}.collection_ids ELSE '[]' END) WHERE value = $${parameter})`
  );
}

/** Every word as a quoted prefix, all required; an empty phrase when there is none. */
export function matchExpression(text: string): string {
  const pieces = splitWords(text.trim());
  if (pieces.length === 0) return '""';
  return pieces.map((piece) => `"${piece.replace(/"/g, '""')}"*`).join(" AND ");
}

/** The full-text rank: bm25 with the weights of id, title, preview, type and body. */
const FTS_RANK = "bm25(clips_fts, 0.0, 5.0, 3.0, 0.0, 1.0)";

/** Best matches a keyword search joins to their clips first: two pages and a margin. */
function candidateCount(limit: number): number {
  return 2 * limit + 100;
}

function labelsOf(record: ClipAiEnrichment | undefined): string[] {
  if (!record || !Array.isArray(record.labels)) return [];
  return record.labels.flatMap((label) => {
    if (typeof label === "string") return [label];
    const named = (label as { label?: unknown } | null)?.label;
    return typeof named === "string" ? [named] : [];
  });
}

export class SqlSearch {
  constructor(
    private readonly host: SearchHost,
    private readonly index: SearchIndex,
  ) {}

  /** What the scorer reads of each clip; a sensitive clip shows only its title and words. */
  async docsFor(rows: readonly SqlRow[]): Promise<SearchDoc[]> {
    const clips = this.host.projectRows(rows);
    const open = clips.filter((clip) => !clip.sensitive).map((clip) => clip.id);
    // Two reads of their own: both are asked for at once.
    const [records, collections] = await Promise.all([
      open.length > 0 ? this.host.getClipAiEnrichments(open) : [],
      this.host.listCollections(),
    ]);
    const enrichments = new Map(records.map((record) => [record.clipId, record]));
    const names = new Map(collections.map((collection) => [collection.id, collection.name]));
    return clips.map((clip) => this.docOf(clip, enrichments.get(clip.id), names));
  }

  private docOf(
    clip: Clip,
    enrichment: ClipAiEnrichment | undefined,
    names: ReadonlyMap<string, string>,
  ): SearchDoc {
    const hidden = clip.sensitive;
    return {
      id: clip.id,
      title: clip.title,
      preview: hidden ? "" : clip.preview,
      type: clip.type,
      pinned: clip.pinned,
      collectionIds: clip.collectionIds,
      collectionNames: clip.collectionIds.flatMap((id) => names.get(id) ?? []),
      body: hidden ? "" : this.host.bodyText(clip),
      ocrText: hidden ? "" : (enrichment?.ocrText ?? ""),
      topics: hidden ? [] : labelsOf(enrichment),
      searchText: searchWordsOf(clip),
      aiText: hidden ? "" : aiTextOf(enrichment),
      sourceApp: clip.meta.sourceApp,
      deviceName: clip.meta.sourceDevice,
      createdAt: clip.createdAt,
    };
  }

  /** Keyword hits: full-text candidates scored again by the keyword scorer, plus a rank bonus. */
  async searchFts(text: string, options: SearchOptions = {}): Promise<SearchHit[]> {
    const trimmed = text.trim();
    if (trimmed === "") {
      const listed = await this.host.listClips({
        types: options.types,
        collectionId: options.collectionId,
        pinned: options.pinned,
        limit: options.limit,
      });
      return listed.map((clip) => ({
        id: clip.id,
        score: clip.pinned ? 1 : 0,
        highlights: [],
        evidence: [],
      }));
    }
    const params: unknown[] = [matchExpression(trimmed), this.host.nowIso()];
    const clauses = [
      "clips_fts MATCH $1",
      "c.deleted_at IS NULL",
      "(c.expires_at IS NULL OR c.expires_at > $2)",
    ];
    let typeList = "";
    if (options.types && options.types.length > 0) {
      const first = params.length + 1;
      params.push(...options.types);
      typeList = `(${options.types.map((_, i) => `$${first + i}`).join(", ")})`;
      clauses.push(`c.type IN ${typeList}`);
    }
    if (options.pinned === true) clauses.push("c.pinned = 1");
    if (options.collectionId !== undefined) {
      params.push(options.collectionId);
      clauses.push(membershipClause("c", params.length));
    }
    const limit = options.limit ?? 50;
    params.push(limit);
    const select = `SELECT c.*, ${FTS_RANK} AS rank`;
    const from = "FROM clips_fts JOIN clips c ON c.id = clips_fts.id";
    const where = `WHERE ${clauses.join(" AND ")}`;
    const order = `ORDER BY rank ASC, c.updated_at DESC LIMIT $${params.length}`;
    const handle = await this.host.conn();

    // A common word matches most of the library, and looking every match up among the clips
    // costs far more than ranking the matches. So the full-text table alone first ranks its
    // matches and keeps the best K (of the asked types, by its own type column); only those are
    // joined, beside matches of other types by that column (that column may lag the clip's own)
    // ranked no worse than the K-th. Every other match ranks at or below the K-th, so when the
    // page fills with rows ranked strictly above it, it is the page every match would give;
    // otherwise the filters took too many of them and the statement runs over every match.
    // The scan and its order are those of the statement over every match, ties included.
    let rows: SqlRow[] | null = null;
    if (Number.isSafeInteger(limit) && limit > 0) {
      const k = `$${params.length + 1}`;
      const best =
        `SELECT rowid AS fts_row, ${FTS_RANK} AS r FROM clips_fts WHERE clips_fts MATCH $1` +
        (typeList === "" ? "" : ` AND clips_fts.type IN ${typeList}`) +
        ` ORDER BY r LIMIT ${k}`;
      // The K-th rank, or none when the best are every match.
      const kth = `SELECT CASE WHEN count(*) = ${k} THEN max(r) END FROM best`;
      const head = `WITH best AS MATERIALIZED (${best}), kth(r) AS MATERIALIZED (${kth}) `;
      let statement: string;
      if (typeList === "") {
        // The best alone are joined, each row found by its rowid with the rank it was given: a
        // second match over the table would walk every match again. They come in rowid order,
        // the order the match walks them in, so ties sort as they would.
        const joined =
          "FROM (SELECT fts_row, r FROM best ORDER BY fts_row) b " +
          "JOIN clips_fts ON clips_fts.rowid = b.fts_row JOIN clips c ON c.id = clips_fts.id";
        statement =
          `${head}SELECT c.*, b.r AS rank, (SELECT r FROM kth) AS kth_rank ${joined} ` +
          `WHERE ${clauses.slice(1).join(" AND ")} ${order}`;
      } else {
        const admitted =
          "+clips_fts.rowid IN (SELECT fts_row FROM best) OR " +
          `(clips_fts.type NOT IN ${typeList} AND ((SELECT r FROM kth) IS NULL OR ` +
          `${FTS_RANK} <= (SELECT r FROM kth)))`;
        statement =
          `${head}${select}, (SELECT r FROM kth) AS kth_rank ${from} ${where} ` +
          `AND (${admitted}) ${order}`;
      }
      const found = await handle.select(statement, [...params, candidateCount(limit)]);
      const kthRank = found[0]?.kth_rank;
      if (
        kthRank === null ||
        (found.length >= limit && Number(found[limit - 1]!.rank) < Number(kthRank))
      ) {
        rows = found;
      }
    }
    rows ??= await handle.select(`${select} ${from} ${where} ${order}`, params);
    const docs = await this.docsFor(rows);
    const hits = rankKeywordHits(docs, text, options);
    const position = new Map(rows.map((row, at) => [String(row.id), at]));
    const rank = new Map(rows.map((row) => [String(row.id), Number(row.rank ?? 0)]));
    return hits.map((hit) => {
      const at = position.get(hit.id) ?? rows.length;
      const bonus = Math.max(0, 20 - Math.abs(rank.get(hit.id) ?? 0)) + (rows.length - at) / 1000;
      return { ...hit, score: hit.score + bonus };
    });
  }

  /** The nearest clips to a unit vector, filtered, or nothing when the table cannot answer. */
  async searchVectorIndex(
    vector: readonly number[],
    options: SearchOptions = {},
  ): Promise<SearchHit[] | null> {
    if (!(await this.index.ensureVectorTable(vector.length))) return null;
    const wanted = options.limit ?? 50;
    const k = neighbourCount(wanted, options.collectionId !== undefined);
    const handle = await this.host.conn();
    let rows: SqlRow[];
    try {
      // sqlite-vec refuses a LIMIT beside `k`; `k` alone already caps the rows.
      rows = await handle.select(
        "SELECT clip_id, clip_type, pinned, distance FROM clip_search_vectors " +
          "WHERE embedding MATCH $1 AND k = $2 ORDER BY distance",
        [JSON.stringify(vector), k],
      );
    } catch {
      return null;
    }
    let members: Set<string> | undefined;
    if (options.collectionId !== undefined) {
      const found = await handle
        .select(
          `SELECT id FROM clips WHERE deleted_at IS NULL AND ${membershipClause("clips", 1)}`,
          [options.collectionId],
        )
        .catch(() => []);
      members = new Set(found.map((row) => String(row.id)));
    }
    const types = options.types && options.types.length > 0 ? new Set(options.types) : undefined;
    return rows
      .filter((row) => !types || types.has(String(row.clip_type)))
      .filter((row) => options.pinned !== true || row.pinned === 1)
      .filter((row) => !members || members.has(String(row.clip_id)))
      .map((row) => meaningHit(String(row.clip_id), similarityFromDistance(Number(row.distance))))
      .slice(0, wanted);
  }

  /** The meaning hits of a text, or nothing when no vector or no table answers. */
  async searchMeaning(text: string, options: SearchOptions = {}): Promise<SearchHit[] | null> {
    const vector = await this.index.embed(text, "query");
    if (!vector) return null;
    return this.searchVectorIndex(normalizeVector(vector), options);
  }

  async blendSemantic(
    text: string,
    keywordHits: readonly SearchHit[],
    options: SearchOptions = {},
  ): Promise<SearchHit[]> {
    const meaning = await this.searchMeaning(text, options);
    if (!meaning) return [...keywordHits];
    return blendSemanticHits(keywordHits, meaning, options);
  }

  /** Keyword hits, blended with meaning hits when search by meaning is allowed. */
  async searchClips(text: string, options: SearchOptions = {}): Promise<SearchHit[]> {
    const meaningText = options.semanticQuery?.trim() || text.trim();
    if (options.semantic !== true || options.keywordOnly === true || meaningText === "") {
      return this.searchFts(text, options);
    }
    // The two sides read nothing of each other until the blend, so the query's vector and its
    // neighbours are fetched while the keyword hits are scored. A failure on the meaning side
    // leaves the keyword hits, as a sequential search would; one on the keyword side is the
    // search's failure, with the meaning side's outcome dropped.
    const meaning = this.searchMeaning(meaningText, options).catch(() => null);
    const keyword = await this.searchFts(text, options);
    const found = await meaning;
    return found ? blendSemanticHits(keyword, found, options) : keyword;
  }
}
