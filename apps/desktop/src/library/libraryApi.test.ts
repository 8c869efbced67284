// The library API over an in-memory core: search in chunks with cancellation, the detail cache,
// shared prefetches and the per-surface switch.
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import {
  DETAIL_CACHE_SIZE,
  NATIVE_LIBRARY_KEY_PREFIX,
  libraryApi,
  libraryStoreFor,
  nativeLibraryActive,
  nativeLibraryEnabled,
  resetLibraryApiForTests,
} from "./libraryApi";
import { FakeLibraryCore, fakeClip } from "./testing/fakeLibraryCore";

let core: FakeLibraryCore;
let shell: FakeShell;

beforeEach(() => {
  core = new FakeLibraryCore(0);
  resetLibraryApiForTests(core.call);
  shell = fakeShell({}, { platform: "linux", label: "strip" });
  localStorage.clear();
});
afterEach(() => {
  shell.restore();
  resetLibraryApiForTests();
});

const searchCalls = () =>
  core.calls
    .filter((call) => call.command === "library_search")
    .map((call) => call.args.query as { limit: number; offset: number; requestId: string });

describe("search", () => {
  it("asks for 450 items in calls of 200, 200 and 50", async () => {
    for (let n = 1; n <= 600; n += 1) core.clips.push(fakeClip(n));
    const found = await libraryApi.search("text", { limit: 450 });
    expect(found).toHaveLength(450);
    expect(searchCalls().map((q) => [q.limit, q.offset])).toEqual([
      [200, 0],
      [200, 200],
      [50, 400],
    ]);
    expect(new Set(searchCalls().map((q) => q.requestId))).toEqual(new Set(["renderer-1"]));
  });

  it("wants 80 without a limit, stops early at the end, and previews cards in chunks of 400", async () => {
    for (let n = 1; n <= 30; n += 1) core.clips.push(fakeClip(n));
    const found = await libraryApi.search("clip");
    expect(found).toHaveLength(30);
    expect(searchCalls()).toHaveLength(1);
    expect(searchCalls()[0]!.limit).toBe(80);
    expect(found[0]!.cardPreview).toBe("the text of clip 30");
    for (let n = 31; n <= 900; n += 1) core.clips.push(fakeClip(n));
    core.calls.length = 0;
    await libraryApi.search("clip", { limit: 900 });
    const chunks = core.calls
      .filter((call) => call.command === "clip_card_previews")
      .map((call) => (call.args.ids as string[]).length);
    expect(chunks).toEqual([400, 400, 100]);
  });

  it('a newer search cancels the one in flight, which fails with "search cancelled"', async () => {
    for (let n = 1; n <= 500; n += 1) core.clips.push(fakeClip(n));
    core.hold("library_search");
    const older = libraryApi.search("clip", { limit: 300 });
    await Promise.resolve();
    const newer = libraryApi.search("clip 4", { limit: 5 });
    core.release("library_search");
    await expect(older).rejects.toThrow("search cancelled");
    expect(await newer).toHaveLength(5);
    const cancels = core.calls.filter((call) => call.command === "cancel_search");
    expect(cancels.map((call) => call.args)).toEqual([{ requestId: "renderer-1" }]);
  });

  it("searches of different lanes run side by side; a newer one cancels only its own lane's", async () => {
    for (let n = 1; n <= 500; n += 1) core.clips.push(fakeClip(n));
    core.hold("library_search");
    const view = libraryApi.search("clip", { limit: 300 });
    await Promise.resolve();
    const palette = libraryApi.search("clip", { limit: 300, lane: "palette" });
    await Promise.resolve();
    const newerPalette = libraryApi.search("clip 5", { limit: 3, lane: "palette" });
    core.release("library_search");
    await expect(palette).rejects.toThrow("search cancelled");
    expect(await view).toHaveLength(300);
    expect(await newerPalette).toHaveLength(3);
    const cancels = core.calls.filter((call) => call.command === "cancel_search");
    expect(cancels.map((call) => call.args)).toEqual([{ requestId: "renderer-2" }]);
  });

  it("a command failure reaches the caller", async () => {
    core.failing.set("library_search", "full-text index missing");
    await expect(libraryApi.search("x")).rejects.toBe("full-text index missing");
  });
});

describe("details", () => {
  it("keeps the 200 most recently used cards and empties on a library change", async () => {
    for (let n = 1; n <= DETAIL_CACHE_SIZE + 1; n += 1) core.clips.push(fakeClip(n));
    for (let n = 1; n <= DETAIL_CACHE_SIZE; n += 1) await libraryApi.detail(fakeClip(n).id);
    await libraryApi.detail(fakeClip(1).id); // used again: now the newest
    await libraryApi.detail(fakeClip(DETAIL_CACHE_SIZE + 1).id);
    expect(libraryApi.hydratedClip(fakeClip(1).id)?.body).toBe("the text of clip 1");
    expect(libraryApi.hydratedClip(fakeClip(2).id)).toBeUndefined();
    const store = libraryStoreFor("strip");
    await store.start();
    const seen: (string[] | null)[] = [];
    libraryApi.onChange((ids) => seen.push(ids));
    shell.deliver("tarno://library-change", {
      scope: "clips",
      operation: "reset",
      origin: "main",
      ids: [],
    });
    expect(libraryApi.hydratedClip(fakeClip(1).id)).toBeUndefined();
    expect(seen).toEqual([null]);
  });

  it("a detail hydrates every store that lists the clip; a sensitive one stays concealed", async () => {
    core.clips.push(fakeClip(1), fakeClip(2, { sensitive: true, content: "ghp_abc" }));
    const store = libraryStoreFor("strip");
    await store.start();
    const card = await libraryApi.detail("c000001");
    expect(store.card("c000001")).toBe(card);
    expect(store.hydrated("c000001")).toBe(true);
    const secret = await libraryApi.detail("c000002");
    expect(secret).toMatchObject({ concealed: true, preview: "••••••••••••" });
    expect(secret?.body).toBeUndefined();
    expect(await libraryApi.detail("missing")).toBeNull();
  });

  it("prefetches share one request per clip and fail quietly", async () => {
    core.clips.push(fakeClip(1));
    const [a, b] = await Promise.all([
      libraryApi.prefetch("c000001"),
      libraryApi.prefetch("c000001"),
    ]);
    expect(a).toBe(b);
    expect(core.count("clip_detail")).toBe(1);
    expect(await libraryApi.prefetch("c000001")).toBe(a);
    core.failing.set("clip_detail", "boom");
    expect(await libraryApi.prefetch("other")).toBeNull();
  });
});

describe("the native list switch", () => {
  it("is on in the desktop host unless the surface's key reads 0", async () => {
    expect(nativeLibraryEnabled("strip")).toBe(true);
    localStorage.setItem(`${NATIVE_LIBRARY_KEY_PREFIX}strip`, "0");
    expect(nativeLibraryEnabled("strip")).toBe(false);
    expect(nativeLibraryEnabled("main")).toBe(true);
    await libraryStoreFor("strip").start();
    expect(core.count("app_bootstrap")).toBe(0);
    localStorage.clear();
    core.failing.set("app_bootstrap", "no database");
    await libraryStoreFor("strip").start();
    expect(nativeLibraryActive("strip")).toBe(false);
  }, 10_000);
});
