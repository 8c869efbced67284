// A clip's kept revision (`clip_revisions`): only contested snippet safety values are kept, one
// per clip. Its content follows the clip's content rule.
import type { GroupKey } from "../crypto/keys";
import type { SealedValue } from "../crypto/sealed";
import type { TextSealer } from "../shared/sealed";
import { sealedFromStored } from "./clip";
import { optional, withoutUndefined, type Row, type RowParams } from "./row";

export interface ClipRevision {
  id: string;
  clipId: string;
  title: string;
  content: SealedValue;
  bytes: number;
  reason: string;
  operation?: string | null;
  model?: string;
  createdAt: string;
}

/** The one reason a revision may be stored for. */
export const REVISION_REASON = "conflict";

export const REVISION_COLUMNS = [
  "id",
  "clip_id",
  "title",
  "content",
  "bytes",
  "reason",
  "operation",
  "model",
  "created_at",
] as const;

export function revisionFromRow(
  row: Row,
  sealer: TextSealer,
  key: GroupKey | undefined,
): ClipRevision {
  return withoutUndefined<ClipRevision>({
    id: String(row.id),
    clipId: String(row.clip_id),
    title: String(row.title ?? ""),
    content: sealedFromStored(String(row.content ?? ""), sealer, key),
    bytes: typeof row.bytes === "number" ? row.bytes : 0,
    reason: String(row.reason ?? ""),
    operation: row.operation ?? null,
    model: optional(row.model),
    createdAt: String(row.created_at ?? ""),
  });
}

/** The revision's row, given its content as the text to store. */
export function revisionParams(revision: ClipRevision, content: string): RowParams {
  return [
    revision.id,
    revision.clipId,
    revision.title,
    content,
    revision.bytes,
    revision.reason,
    revision.operation ?? null,
    revision.model ?? null,
    revision.createdAt,
  ];
}
