// The clip detail panel for its Chromium tests: the page's clip store over memory, seeded with the
// clips the tests open by name (`window.detailOpen(name, overrides)`), and a platform that logs
// what it was asked into `window.detailLog`. Only /home/ann/My Report.pdf exists on this device;
// why a picture cannot be shown waits for the test's answer (`window.detailAnswerPicture`).
import "../../styles/app.css";
import { useSyncExternalStore } from "react";
import type { ClipCard } from "@tarno/core/card";
import { generateGroupKey, generateIdentity } from "@tarno/core/crypto";
import { trackStoredBlobs, memoryBlobStore } from "../../blobs/blobStore";
import { registerRuntimeServices } from "../../runtime/runtimeContext";
import { renderSurface } from "../../shell/renderSurface";
import { MemoryStorage } from "../../storage/memoryStorage";
import { startPageClipStore } from "../../store/pageStore";
import {
  ClipDetail,
  detailStoreOf,
  type DetailPlatform,
  type DetailStore,
} from "../../views/detail";

registerRuntimeServices({
  loadKeys: async () => ({ identity: generateIdentity(), group: generateGroupKey(), retired: [] }),
  createStorage: (options) => new MemoryStorage(options),
  createBlobStore: () => trackStoredBlobs(memoryBlobStore()),
});

const log: unknown[] = [];
const ids: Record<string, string> = {};
type DetailWindow = Window & {
  detailLog: unknown[];
  detailIds: Record<string, string>;
  detailReady?: boolean;
  detailOpen(name: string, overrides?: Partial<ClipCard>): void;
  detailBody(name: string): Promise<string>;
  /** Answers the panel's pending questions of why a picture cannot be shown. */
  detailAnswerPicture(answer: { reason: string | null } | { fails: true }): void;
};
const page = window as unknown as DetailWindow;
page.detailLog = log;
page.detailIds = ids;

const repo = startPageClipStore();
// Why a picture cannot be shown is held until the test answers.
const pictureQuestions: ((answer: { reason: string | null } | { fails: true }) => void)[] = [];
page.detailAnswerPicture = (answer) => {
  for (const reply of pictureQuestions.splice(0)) reply(answer);
};
const store: DetailStore = {
  ...detailStoreOf(repo),
  imageFailureReason: () =>
    new Promise((done, fail) =>
      pictureQuestions.push((answer) =>
        "fails" in answer ? fail(new Error("unreadable")) : done(answer.reason),
      ),
    ),
};
const EXISTING = "/home/ann/My Report.pdf";
const minutes = (n: number) => new Date(Date.now() + n * 60_000).toISOString();

const SEED: Record<string, Parameters<typeof repo.createManualClip>[0]> = {
  huge: { content: "x = 1\n".repeat(41_667).slice(0, 250_000), type: "code" },
  note: { content: "A short note", type: "text" },
  link: { content: "https://example.com/path", type: "link" },
  lunch: { content: "lunch with the team next Tuesday at noon", type: "text" },
  tuesday: { content: "next Tuesday", type: "text" },
  long301: { content: `${"word ".repeat(58)}next Tuesday`.slice(0, 301), type: "text" },
  snippet: { content: "Hello ", type: "text" },
  long300: { content: `${"a".repeat(89)}. ${"b".repeat(209)}`, type: "text" },
  long200: { content: `${"a".repeat(89)}. ${"b".repeat(109)}`, type: "text" },
  reset: { content: "Here is your password reset link, it works once", type: "text" },
  json: { content: '{"a":1,"b":[true,null]}', type: "text" },
  soon: { content: "expires in an hour", type: "text" },
  later: { content: "expires in an hour and a half", type: "text" },
  fileA: { content: "/home/ann/old/report.pdf", type: "file" },
  fileB: { content: "/home/ann/old/report-2.pdf", type: "file" },
  secret: { content: "hunter2-correct-horse", type: "text", sensitive: true },
  script: { content: "echo hi", type: "code" },
  // The benchmarks' code clips: 2,000 lines, past the colouring limit and within it.
  code2000: {
    content: Array.from(
      { length: 2000 },
      (_, n) =>
        `export function step${n}(value: number): number { return value * ${n} + 1; } // ${n}`,
    ).join("\n"),
    type: "code",
    meta: { language: "typescript" },
  },
  coloured2000: {
    content: Array.from(
      { length: 2000 },
      (_, n) => `export const v${n} = step(${n}) * 2; // ${n}`,
    ).join("\n"),
    type: "code",
    meta: { language: "typescript" },
  },
};

void repo.whenStarted().then(async () => {
  await repo.createCollection("Work");
  for (const [name, input] of Object.entries(SEED)) ids[name] = await repo.createManualClip(input);
  await repo.setExpiry(ids.reset!, minutes(600));
  await repo.setExpiry(ids.soon!, minutes(61));
  await repo.setExpiry(ids.later!, minutes(90));
  page.detailReady = true;
});

page.detailBody = async (name) => repo.plaintextOf(ids[name] ?? name);

const fakePlatform: DetailPlatform = {
  inspectFile: async (path) => {
    log.push({ inspect: path });
    return path === EXISTING
      ? { exists: true, isFile: true, bytes: 2048 }
      : { exists: false, isFile: false };
  },
  revealFile: async () => true,
  openFile: async () => true,
  revealNeedsVerification: () => true,
  authenticate: async () => {
    log.push("authenticate");
    return true;
  },
  authUnavailableMessage: async () => null,
  runCode: async (code, language) => {
    log.push({ run: code, language });
    return { exitCode: 0, stdout: "hi\n", stderr: "", timedOut: false };
  },
  openExternalUrl: (url) => log.push({ open: url }),
  targetApp: async () => "gedit",
};

let shown: { id: string; overrides: Partial<ClipCard> } | null = null;
const listeners = new Set<() => void>();
const setShown = (next: typeof shown) => {
  shown = next;
  for (const l of listeners) l();
};
page.detailOpen = (name, overrides = {}) => setShown({ id: ids[name] ?? name, overrides });

function useShown() {
  return useSyncExternalStore(
    (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    () => shown,
  );
}

function useCards() {
  return useSyncExternalStore(
    (l) => repo.subscribe(l),
    () => repo.getSnapshot(),
  );
}

function Page() {
  const current = useShown();
  const cards = useCards();
  const found = current ? cards.find((c) => c.id === current.id) : undefined;
  if (!current || !found) return <main data-testid="empty" />;
  const clip = { ...found, ...current.overrides };
  return (
    <main>
      <ClipDetail
        clip={clip}
        store={store}
        platform={fakePlatform}
        onClose={() => {
          log.push("closed");
          setShown(null);
        }}
        onCopy={() => log.push("copy")}
        onCopyText={(text) => log.push({ copyText: text })}
        onSave={async (card, title, body) => {
          log.push({ save: { title, body } });
          await repo.editClip(card.id, body === undefined ? { title } : { title, body });
        }}
        onSetType={async (card, type) => {
          log.push({ type });
          await repo.setClipType(card.id, type);
        }}
        onConceal={() => log.push("conceal")}
        onTogglePin={() => log.push("pin")}
        onAddToStack={() => log.push("stack")}
        onDelete={() => log.push("delete")}
        collections={repo.getCollections().map((c) => ({ id: c.id, name: c.name }))}
        onSetCollection={(card, id, member) => repo.setClipCollection(card.id, id, member)}
        onOpenClip={(id) => setShown({ id, overrides: {} })}
      />
    </main>
  );
}

renderSurface(Page, "main");
