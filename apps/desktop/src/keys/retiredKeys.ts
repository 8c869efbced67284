// Retired group keys in the secure store: a list spread over numbered entries, each small
// enough for the store, so data sealed under an older key stays readable.
import { isValidGroupKey, type GroupKey } from "@tarno/core/crypto";

export const RETIRED_KEYS_ENTRY = "tarno.retiredGroupKeys";
/** The most JSON characters one retired-key entry holds. */
export const RETIRED_CHUNK_LIMIT = 1024;

export const RETIRED_DAMAGED = "Tarno's retired encryption keys are damaged.";
export const RETIRED_INVALID = "Tarno's retired encryption keys are invalid.";
export const RETAIN_INVALID = "Refusing to retain an invalid group key.";

export interface EntryReader {
  get(name: string): Promise<string | null>;
}

export interface EntryWriter {
  set(name: string, value: string): Promise<void>;
}

/** Chunk 0 is the entry itself; chunk n is the entry, a full stop and n. */
export function retiredChunkName(index: number): string {
  return index === 0 ? RETIRED_KEYS_ENTRY : `${RETIRED_KEYS_ENTRY}.${index}`;
}

function plainKey(key: GroupKey): GroupKey {
  return { id: key.id, key: key.key };
}

/** Every chunk from 0 up to the first missing one. */
export async function readRetiredGroupKeys(store: EntryReader): Promise<GroupKey[][]> {
  const chunks: GroupKey[][] = [];
  for (let index = 0; ; index++) {
    const raw = await store.get(retiredChunkName(index));
    if (raw === null) return chunks;
    let parsed: unknown;
    try {
      parsed = JSON.parse(raw);
    } catch {
      throw new Error(RETIRED_DAMAGED);
    }
    if (!Array.isArray(parsed) || !parsed.every(isValidGroupKey)) throw new Error(RETIRED_INVALID);
    chunks.push(parsed.map(plainKey));
  }
}

/** The chunks as one list holding each id once, at its first place. */
export function flattenRetiredGroupKeys(chunks: readonly (readonly GroupKey[])[]): GroupKey[] {
  const seen = new Set<string>();
  const out: GroupKey[] = [];
  for (const key of chunks.flat()) {
    if (seen.has(key.id)) continue;
    seen.add(key.id);
    out.push(key);
  }
  return out;
}

/** Adds a key to the last chunk while it stays within the limit, else opens the next chunk. */
export async function appendRetiredGroupKey(
  store: EntryWriter,
  chunks: readonly (readonly GroupKey[])[],
  key: GroupKey,
): Promise<GroupKey[][]> {
  if (!isValidGroupKey(key)) throw new Error(RETAIN_INVALID);
  const current = chunks.map((chunk) => [...chunk]);
  if (current.some((chunk) => chunk.some((k) => k.id === key.id))) return current;
  const last = current.length - 1;
  const grown = last >= 0 ? [...current[last]!, plainKey(key)] : null;
  if (grown && JSON.stringify(grown).length <= RETIRED_CHUNK_LIMIT) {
    await store.set(retiredChunkName(last), JSON.stringify(grown));
    current[last] = grown;
    return current;
  }
  await store.set(retiredChunkName(current.length), JSON.stringify([plainKey(key)]));
  return [...current, [plainKey(key)]];
}
