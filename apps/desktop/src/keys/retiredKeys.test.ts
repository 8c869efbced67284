// The retired-key chunks: where a retained key lands at the chunk limit, what loading reads,
// and that a key already held writes nothing.
import { describe, expect, it } from "vitest";
import { generateGroupKey, type GroupKey } from "@tarno/core/crypto";
import {
  RETIRED_CHUNK_LIMIT,
  appendRetiredGroupKey,
  readRetiredGroupKeys,
  retiredChunkName,
} from "./retiredKeys";

function memoryEntries(initial: Record<string, string> = {}) {
  const entries = new Map(Object.entries(initial));
  const writes: string[] = [];
  return {
    entries,
    writes,
    get: async (name: string) => entries.get(name) ?? null,
    set: async (name: string, value: string) => {
      writes.push(name);
      entries.set(name, value);
    },
  };
}

/** A key whose id makes the chunk's extended JSON exactly `length` characters. */
function keyReaching(chunk: readonly GroupKey[], length: number): GroupKey {
  const key = generateGroupKey();
  const base = JSON.stringify([...chunk, { id: "", key: key.key }]).length;
  return { id: "i".repeat(length - base), key: key.key };
}

describe("retained keys", () => {
  const chunk = Array.from({ length: 12 }, generateGroupKey);

  it.each([
    [RETIRED_CHUNK_LIMIT, [retiredChunkName(0)]],
    [RETIRED_CHUNK_LIMIT + 1, [retiredChunkName(1)]],
  ])("an extended chunk of %i characters is written to %o", async (length, written) => {
    const store = memoryEntries({ [retiredChunkName(0)]: JSON.stringify(chunk) });
    const key = keyReaching(chunk, length);
    const chunks = await appendRetiredGroupKey(store, [chunk], key);
    expect(store.writes).toEqual(written);
    expect(chunks.flat()).toEqual([...chunk, key]);
    expect(retiredChunkName(1)).toBe("tarno.retiredGroupKeys.1");
  });

  it("writes nothing for an id any chunk already holds", async () => {
    const store = memoryEntries();
    const again = { ...chunk[3]!, key: generateGroupKey().key };
    await appendRetiredGroupKey(store, [chunk.slice(0, 2), chunk.slice(2)], again);
    expect(store.writes).toEqual([]);
  });

  it("loads up to the first missing chunk and refuses damaged ones", async () => {
    const [a, b, c] = [generateGroupKey(), generateGroupKey(), generateGroupKey()];
    const store = memoryEntries({
      [retiredChunkName(0)]: JSON.stringify([a]),
      [retiredChunkName(1)]: JSON.stringify([b]),
      [retiredChunkName(3)]: JSON.stringify([c]),
    });
    expect(await readRetiredGroupKeys(store)).toEqual([[a], [b]]);
    store.entries.set(retiredChunkName(1), "{");
    await expect(readRetiredGroupKeys(store)).rejects.toThrow(
      "Tarno's retired encryption keys are damaged.",
    );
    store.entries.set(retiredChunkName(1), JSON.stringify([{ id: "x", key: "AAAA" }]));
    await expect(readRetiredGroupKeys(store)).rejects.toThrow(
      "Tarno's retired encryption keys are invalid.",
    );
  });
});
