// The in-memory storage's search: the keyword scorer over every live clip it holds.
import { describe, expect, it } from "vitest";
import { generateGroupKey } from "@tarno/core/crypto";
import { explainEvidence } from "@tarno/core/search";
import { MemoryStorage } from "../memoryStorage";
import { makeClip } from "../testing/fixtures";

const group = generateGroupKey();

async function storageWith() {
  const storage = new MemoryStorage({ groupKey: () => group });
  await storage.upsertCollection({
    id: "c1",
    name: "Work notes",
    icon: "folder",
    color: "blue",
    order: 0,
    updatedAt: "2025-01-01T00:00:00.000Z",
    clock: { counter: 1, deviceId: "devA" },
  });
  await storage.upsertClips([
    makeClip(group, "pwd", { title: "pwd reset", preview: "", text: "" }),
    makeClip(group, "recv", { title: "how to receive", preview: "", text: "" }),
    makeClip(group, "secret", {
      title: "Vault entry",
      type: "password",
      sensitive: true,
      text: "hunter2",
      preview: "hunter2",
      meta: { sourceApp: "KeePassXC" },
    }),
    makeClip(group, "filed", { title: "quarterly", collectionIds: ["c1"], pinned: true }),
    makeClip(group, "gone", { title: "pwd old", deletedAt: "2025-02-01T00:00:00.000Z" }),
  ]);
  return storage;
}

describe("MemoryStorage.searchClips", () => {
  it("finds password as the abbreviation in a title and explains it", async () => {
    const hits = await (await storageWith()).searchClips("password");
    // The password clip's own search words hold the word itself: 1.2 + 2 in the topic field.
    expect(hits.map((other) => [other.id, other.score])).toEqual([
      ["secret", 3.2],
      ["pwd", 3],
    ]);
    const hit = hits[1];
    expect(hit).toMatchObject({ id: "pwd", score: 3 });
    expect(hit!.evidence).toEqual([{ field: "title", kind: "alias", detail: "pwd" }]);
    expect(explainEvidence(hit!.evidence)).toEqual(["Matched the abbreviation “pwd”"]);
  });

  it.each([
    ["recieve", ["recv"]],
    ["recieve2", []],
    ["hunter2", []],
    ["keepassxc", ["secret"]],
    ["work", ["filed"]],
  ])("answers %j with %j", async (query, expected) => {
    const hits = await (await storageWith()).searchClips(query);
    expect(hits.map((hit) => hit.id)).toEqual(expected);
  });

  it("answers every live clip for punctuation only, filtered, pinned ones scoring 1", async () => {
    const storage = await storageWith();
    const hits = await storage.searchClips("?!");
    expect(hits[0]).toMatchObject({ id: "filed", score: 1 });
    expect(
      hits
        .slice(1)
        .map((hit) => [hit.id, hit.score])
        .sort(),
    ).toEqual([
      ["pwd", 0],
      ["recv", 0],
      ["secret", 0],
    ]);
    const filtered = await storage.searchClips("", { collectionId: "c1", types: ["text"] });
    expect(filtered.map((hit) => hit.id)).toEqual(["filed"]);
    expect(await storage.searchClips("", { pinned: true, types: ["password"] })).toEqual([]);
  });
});
