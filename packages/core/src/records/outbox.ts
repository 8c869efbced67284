// A change queued for device sync (`outbox`): its body, and its entry once it has a sequence.

export type OutboxBody =
  | { kind: "clip"; clip: { id: string } & Record<string, unknown> }
  | { kind: "collection"; collection: { id: string } & Record<string, unknown> };

export interface OutboxEntry {
  seq: number;
  body: OutboxBody;
}

/** The id of a clip change, when the body is one. */
export function outboxClipId(body: OutboxBody): string | null {
  return body.kind === "clip" ? body.clip.id : null;
}

/** The row of a queued change: body, kind and clip id, in this order. */
export function outboxParams(body: OutboxBody): (string | null)[] {
  return [JSON.stringify(body), body.kind, outboxClipId(body)];
}
