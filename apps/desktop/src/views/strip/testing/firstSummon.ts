// The strip's first summon in a test: its page started the way the shell starts it, two clips in
// its clip store (the newest is not the one the query "invoice" finds), and keys typed before its
// view has loaded. One per test file: a page says it is ready once.
import { act } from "@testing-library/react";
import { expect, vi } from "vitest";
import type { Root } from "react-dom/client";
import { generateGroupKey } from "@tarno/core/crypto";
import { memoryBlobStore } from "../../../blobs/blobStore";
import { clipOpener } from "../../../runtime/runtimeContext";
import { renderSurface } from "../../../shell/renderSurface";
import { MemoryStorage } from "../../../storage/memoryStorage";
import { makeClip } from "../../../storage/testing/fixtures";
import { ClipRepo } from "../../../store/clipRepo";
import { testEngine } from "../../../store/testing/engine";
import { fakeShell } from "../../../test/fakeShell";
import { StripPage } from "../../pages";
import { setStripRepoForTests } from "../stripSource";

export interface FirstSummon {
  /** The texts pasted, once the strip has asked to be hidden. */
  pasted: string[];
  /** Whether the view existed when the page said it was ready. */
  viewAtReady: boolean | null;
  /** The search field's text at the end. */
  query: string | undefined;
}

export async function typedOnFirstSummon(keys: readonly [key: string, code: string][]) {
  const group = generateGroupKey();
  const storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
  await storage.saveSettings({ aiEnrichmentEnabled: false, aiEmbeddingsEnabled: false });
  await storage.upsertClip(makeClip(group, "invoice", { text: "Invoice 42 for ACME" }));
  await storage.upsertClip(makeClip(group, "newest", { text: "Café receipt" }));
  setStripRepoForTests(
    new ClipRepo({
      engine: testEngine(storage, memoryBlobStore(), group),
      surface: "strip",
      desktop: false,
    }),
  );
  localStorage.setItem("tarno.nativeLibraryV2.strip", "0");
  document.body.innerHTML = '<div id="root"></div>';
  let viewAtReady: boolean | null = null;
  const shell = fakeShell(
    {
      // The summon's events were held for the page; the shell runs them before it answers.
      __bridge_ready: () => {
        viewAtReady = document.querySelector(".paste-strip") !== null;
        shell.deliver("strip://interactive", false);
        shell.deliver("strip://interactive", true);
        return null;
      },
      paste_target_app: () => "/usr/bin/gedit",
      paste_text: () => null,
      hide_paste_strip: () => null,
    },
    { platform: "linux", label: "strip" },
  );
  let root: Root | null = null;
  try {
    act(() => {
      root = renderSurface(StripPage, "strip");
    });
    if (document.querySelector(".paste-strip")) throw new Error("the view was there at once");
    for (const [key, code] of keys) {
      window.dispatchEvent(new KeyboardEvent("keydown", { key, code, bubbles: true }));
    }
    // The view is compiled on its first import, which on a busy machine takes seconds.
    await vi.waitFor(() => expect(shell.commands()).toContain("hide_paste_strip"), {
      timeout: 15_000,
    });
    const field = document.querySelector<HTMLInputElement>('input[aria-label="Search clips"]');
    return {
      pasted: shell.calls
        .filter((call) => call.command === "paste_text")
        .map((call) => (call.args as { text: string }).text),
      viewAtReady,
      query: field?.value,
    } satisfies FirstSummon;
  } finally {
    act(() => (root as Root | null)?.unmount());
    shell.restore();
    setStripRepoForTests(null);
    localStorage.clear();
  }
}
