// The strip's first summon loads its page and then its view: the page says it is ready (and so
// gets the summon's held events) only once the view exists, and keeps what was typed meanwhile.
import { act, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import type { Root } from "react-dom/client";
import { generateGroupKey } from "@tarno/core/crypto/keys";
import { memoryBlobStore } from "../../blobs/blobStore";
import { clipOpener } from "../../runtime/runtimeContext";
import { renderSurface } from "../../shell/renderSurface";
import { MemoryStorage } from "../../storage/memoryStorage";
import { makeClip } from "../../storage/testing/fixtures";
import { ClipRepo } from "../../store/clipRepo";
import { testEngine } from "../../store/testing/engine";
import { fakeShell, type FakeShell } from "../../test/fakeShell";
import { StripPage } from "../pages";
import { setStripRepoForTests } from "./stripSource";

let root: Root | null = null;
let shell: FakeShell | null = null;

afterEach(() => {
  act(() => root?.unmount());
  shell?.restore();
  setStripRepoForTests(null);
  localStorage.clear();
});

const type = (key: string, code: string) =>
  window.dispatchEvent(new KeyboardEvent("keydown", { key, code, bubbles: true }));

it("a query and Enter typed before the view has loaded paste the clip the query finds", async () => {
  const group = generateGroupKey();
  const storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
  await storage.saveSettings({ aiEnrichmentEnabled: false, aiEmbeddingsEnabled: false });
  // The newest clip is not the one asked for: only the query picks it.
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
  shell = fakeShell(
    {
      // The summon's events were held for the page; the shell runs them before it answers.
      __bridge_ready: () => {
        viewAtReady = document.querySelector(".paste-strip") !== null;
        shell!.deliver("strip://interactive", false);
        shell!.deliver("strip://interactive", true);
        return null;
      },
      paste_target_app: () => "/usr/bin/gedit",
      paste_text: () => null,
      hide_paste_strip: () => null,
    },
    { platform: "linux", label: "strip" },
  );
  act(() => {
    root = renderSurface(StripPage, "strip");
  });
  expect(document.querySelector(".paste-strip")).toBeNull();
  for (const key of "invoice") type(key, `Key${key.toUpperCase()}`);
  type("Enter", "Enter");
  // The view is compiled on its first import, which on a busy machine takes seconds.
  await vi.waitFor(() => expect(shell!.commands()).toContain("hide_paste_strip"), {
    timeout: 15_000,
  });
  const pasted = shell.calls.filter((call) => call.command === "paste_text");
  expect(pasted.map((call) => (call.args as { text: string }).text)).toEqual([
    "Invoice 42 for ACME",
  ]);
  expect(screen.getByRole<HTMLInputElement>("textbox", { name: "Search clips" }).value).toBe(
    "invoice",
  );
  expect(viewAtReady).toBe(true);
}, 20_000);
