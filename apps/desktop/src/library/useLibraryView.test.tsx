// A view over a surface's store: loaded only for its own query, and a new query key reloads.
import { renderHook, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { fakeShell, type FakeShell } from "../test/fakeShell";
import { resetLibraryApiForTests } from "./libraryApi";
import { FakeLibraryCore, fakeClip } from "./testing/fakeLibraryCore";
import { useLibraryView } from "./useLibraryView";

let core: FakeLibraryCore;
let shell: FakeShell;

beforeEach(() => {
  core = new FakeLibraryCore(5);
  core.clips.push(fakeClip(9, { pinned: true }));
  resetLibraryApiForTests(core.call);
  shell = fakeShell({}, { platform: "linux", label: "main" });
});
afterEach(() => {
  shell.restore();
  resetLibraryApiForTests();
});

describe("useLibraryView", () => {
  it("follows the query's key, not the query object", async () => {
    const { result, rerender } = renderHook(({ pinned }) => useLibraryView("main", { pinned }), {
      initialProps: { pinned: true },
    });
    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect(result.current.clips.map((c) => c.id)).toEqual(["c000009"]);
    const pages = core.count("library_page");
    rerender({ pinned: true });
    expect(core.count("library_page")).toBe(pages);
    rerender({ pinned: false });
    expect(result.current.loaded).toBe(false);
    await waitFor(() => expect(result.current.loaded).toBe(true));
    expect(result.current.clips).toHaveLength(5);
    expect(result.current.counts?.total).toBe(6);
  });
});
