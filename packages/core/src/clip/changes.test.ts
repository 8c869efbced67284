import { describe, expect, it } from "vitest";
import { makeClip, testGroup, testSealer } from "../testing/fakes";
import {
  applyFieldChange,
  bumpedCopyMeta,
  concealedMeta,
  concealPatch,
  contentEditPatch,
  mayUseClip,
  moveToTrash,
  nextFieldClock,
  renamePatch,
  restoreFromTrash,
  revealPatch,
  setMembership,
} from "./changes";
import { contentHash } from "./hash";
import { CLIP_KEYS } from "./types";
import { isLive, recencyKey } from "../records/clip";
import { mergeClip } from "../sync/merge";

const NOW = "2025-02-02T10:00:00.000Z";
const tick = (counter: number, deviceId = "devB") => ({ counter, deviceId });

describe("nextFieldClock", () => {
  it.each([
    ["no previous clock", tick(5), undefined, tick(5)],
    ["tick after previous", tick(5), tick(4, "zzz"), tick(5)],
    ["same counter, higher device", tick(4, "devB"), tick(4, "devA"), tick(4, "devB")],
    ["same counter, lower device", tick(4, "devA"), tick(4, "devB"), tick(5, "devA")],
    ["equal clocks", tick(4, "devA"), tick(4, "devA"), tick(5, "devA")],
    ["tick behind previous", tick(2, "devA"), tick(9, "devB"), tick(10, "devA")],
  ])("%s", (_name, t, previous, expected) => {
    expect(nextFieldClock(t, previous)).toEqual(expected);
  });
});

describe("applyFieldChange", () => {
  it("replaces fields, stamps the clock and time, and keeps the key order", () => {
    const clip = makeClip({ fieldsClock: tick(7, "devA") });
    const changed = applyFieldChange(clip, { pinned: true, expiresAt: NOW }, tick(3), NOW);
    expect(changed.pinned).toBe(true);
    expect(changed.fieldsClock).toEqual(tick(8, "devB"));
    expect(changed.updatedAt).toBe(NOW);
    const order = CLIP_KEYS.filter((k) => k in changed);
    expect(Object.keys(changed)).toEqual(order);
    expect(clip.pinned).toBe(false);
  });

  it("never stamps a time before the stored one, so a device whose clock is behind ends as the merge does", () => {
    const later = "2025-02-02T12:00:00.000Z";
    const clip = makeClip({ fieldsClock: tick(7, "devA"), updatedAt: later });
    const edited = applyFieldChange(clip, { pinned: true }, tick(3), NOW);
    expect(edited.updatedAt).toBe(later);
    expect(mergeClip(clip, edited)).toEqual(edited);
    const filed = setMembership(clip, "col", true, tick(9), NOW);
    expect(filed.updatedAt).toBe(later);
    expect(
      applyFieldChange(clip, { pinned: true }, tick(3), "2025-02-03T00:00:00.000Z").updatedAt,
    ).toBe("2025-02-03T00:00:00.000Z");
  });

  it("removes optional fields given as undefined", () => {
    const clip = makeClip({ deletedAt: NOW });
    expect("deletedAt" in applyFieldChange(clip, { deletedAt: undefined }, tick(9), NOW)).toBe(
      false,
    );
  });

  it("moves to Trash and back with new clocks", () => {
    const trashed = moveToTrash(makeClip(), tick(2), NOW);
    expect(trashed.deletedAt).toBe(NOW);
    const restored = restoreFromTrash(trashed, tick(2), "2025-02-02T11:00:00.000Z");
    expect(restored.deletedAt).toBeUndefined();
    expect(restored.fieldsClock.counter).toBeGreaterThan(trashed.fieldsClock.counter);
  });
});

describe("setMembership", () => {
  it("keeps collectionIds equal to the present entries, ascending, without touching fieldsClock", () => {
    let clip = makeClip();
    clip = setMembership(clip, "c2", true, tick(2), NOW);
    clip = setMembership(clip, "c1", true, tick(3), NOW);
    clip = setMembership(clip, "c2", false, tick(1, "devA"), NOW);
    expect(clip.collectionIds).toEqual(["c1"]);
    expect(clip.members.c2).toEqual({ present: false, clock: tick(3, "devA") });
    expect(clip.fieldsClock).toEqual(tick(1, "devA"));
    expect(clip.updatedAt).toBe(NOW);
  });
});

describe("conceal and reveal", () => {
  it("conceals with an empty preview and only harmless metadata", () => {
    const clip = makeClip({
      type: "color",
      meta: {
        colorHex: "#ff0000",
        domain: "x.com",
        perceptualHash: "00",
        originalTitle: "o",
        url: "u",
        sourceApp: "app",
        copyCount: 3,
        snippet: {
          folder: "f",
          abbreviation: "ab",
          aliases: ["a"],
          allowedApps: ["x"],
          variables: { k: "v" },
        },
      },
    });
    const patch = concealPatch(clip);
    expect(patch).toMatchObject({ sensitive: true, preview: "", title: "Concealed" });
    expect(patch.meta).toEqual({
      sourceApp: "app",
      copyCount: 3,
      snippet: { folder: "f", abbreviation: "ab", aliases: ["a"], allowedApps: ["x"] },
    });
    expect(concealedMeta({ unknownKey: 1 } as never)).toEqual({});
  });

  it("reveals with the text's preview, or the title Clip when the text is unavailable", () => {
    const concealed = makeClip({ title: "Concealed", preview: "" });
    expect(revealPatch(concealed, null)).toEqual({ sensitive: false, preview: "", title: "Clip" });
    expect(revealPatch(concealed, "x".repeat(100)).title).toBe("x".repeat(60));
    expect(revealPatch(makeClip({ title: "Mine" }), "secret").title).toBe("Mine");
  });

  it("loses a colour's hex through conceal and reveal", () => {
    const clip = makeClip({ type: "color", meta: { colorHex: "#abc" } });
    const concealed = applyFieldChange(clip, concealPatch(clip), tick(2), NOW);
    const revealed = applyFieldChange(concealed, revealPatch(concealed, "#abc"), tick(3), NOW);
    expect(revealed.meta.colorHex).toBeUndefined();
    expect(revealed.title).toBe("#abc");
  });
});

describe("content edits and renames", () => {
  it("changes nothing for white space around the same text or a blank text", () => {
    const clip = makeClip({ text: "same" });
    expect(contentEditPatch(clip, "  same \n", "same", testGroup, testSealer)).toBeNull();
    expect(contentEditPatch(clip, "   ", "same", testGroup, testSealer)).toBeNull();
  });

  it("reseals the trimmed text, rehashes it and drops HTML and blob", () => {
    const clip = makeClip({
      type: "code",
      text: "old",
      html: testSealer.seal(testGroup, "<b>old</b>"),
      blob: { id: "a".repeat(64), keyId: "g", iv: "i", bytes: 3, mime: "text/plain" },
    });
    const patch = contentEditPatch(clip, " new text ", "old", testGroup, testSealer);
    expect(patch).not.toBeNull();
    const edited = applyFieldChange(clip, patch ?? {}, tick(2), NOW);
    expect(testSealer.open(testGroup, edited.content)).toEqual({ ok: true, value: "new text" });
    expect(edited.hash).toBe(contentHash("code", "new text"));
    expect(edited.preview).toBe("new text");
    expect(edited.title).toBe("old");
    expect("html" in edited || "blob" in edited).toBe(false);
  });

  it("keeps a sensitive clip's preview empty and fills an empty title", () => {
    const patch = contentEditPatch(
      makeClip({ sensitive: true, title: "" }),
      "pw",
      "x",
      testGroup,
      testSealer,
    );
    expect(patch).toMatchObject({ preview: "", title: "" });
    const titled = contentEditPatch(makeClip({ title: "" }), "abc", "x", testGroup, testSealer);
    expect(titled?.title).toBe("abc");
  });

  it("keeps the first original title through renames", () => {
    const clip = makeClip({ title: "First" });
    const once = applyFieldChange(clip, renamePatch(clip, " Second ") ?? {}, tick(2), NOW);
    const twice = applyFieldChange(once, renamePatch(once, "Third") ?? {}, tick(3), NOW);
    expect(once.title).toBe("Second");
    expect(twice.meta.originalTitle).toBe("First");
    expect(renamePatch(twice, "Third")).toBeNull();
    expect(renamePatch(twice, "   ")).toBeNull();
  });
});

describe("copy counts, recency and liveness", () => {
  it("counts an absent copy count as 1", () => {
    expect(bumpedCopyMeta({}, NOW)).toEqual({ copyCount: 2, lastCopiedAt: NOW });
    expect(bumpedCopyMeta({ copyCount: 4 }, NOW).copyCount).toBe(5);
  });

  it("orders by the last copy, else creation", () => {
    expect(recencyKey(makeClip())).toBe("2025-01-01T00:00:00.000Z");
    expect(recencyKey(makeClip({ meta: { lastCopiedAt: NOW } }))).toBe(NOW);
  });

  it.each([
    [{}, true],
    [{ deletedAt: NOW }, false],
    [{ expiresAt: "2025-02-02T10:00:00.001Z" }, true],
    [{ expiresAt: NOW }, false],
  ])("isLive(%j) at now = %s", (fields, live) => {
    expect(isLive(makeClip(fields), new Date(NOW))).toBe(live);
  });

  it.each([
    [{ sensitive: true, ephemeral: false }, "spotlight", false],
    [{ sensitive: false, ephemeral: true }, "spotlight", false],
    [{ sensitive: false, ephemeral: false, localOnly: true }, "external-provider", false],
    [{ sensitive: false, ephemeral: false, localOnly: true }, "spotlight", true],
    [{ sensitive: false, ephemeral: false }, "external-provider", true],
  ])("mayUseClip(%j, %s) = %s", (flags, purpose, allowed) => {
    expect(mayUseClip(flags, purpose)).toBe(allowed);
  });
});
