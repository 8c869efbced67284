// The core's full-text rebuild beside the pages' own, on the real encrypted database of the bridge
// harness: over a fixed library of ordinary and awkward clips both leave the same rows, each keyed,
// and the clips the core cannot make exactly are the ones it hands back.
import { afterAll, beforeAll, describe, expect, it, vi, type Mock } from "vitest";
import { CLIP_COLUMNS, clipRow } from "@tarno/core/records";
import { generateGroupKey, sealText } from "@tarno/core/crypto";
import { clipOpener } from "../../runtime/runtimeContext";
import { makeClip } from "../testing/fixtures";
import { harnessBridge, type HarnessBridge } from "../testing/harnessBridge";
import { SqliteStorage } from "../sqliteStorage";
import type { Clip, SensitiveReason } from "@tarno/core/clip";

const NOW = "2026-06-01T00:00:00.000Z";
const group = generateGroupKey();
let bridge: HarnessBridge;
let coreRebuilds: Mock<NonNullable<HarnessBridge["rebuildFullText"]>>;
let fullText = true;
let storage: SqliteStorage;

type Stored = Record<string, unknown>;
const row = (id: string, fields: Partial<Clip> & { text?: string } = {}, raw: Stored = {}) => {
  const clip = makeClip(group, id, fields);
  return { ...clipRow(clip, fields.text ?? `text of ${id}`, null), ...raw };
};

// Stored as written by hand, with an alias that is not a text.
const snippet = (folder: string) => ({
  meta: JSON.stringify({
    snippet: {
      folder,
      abbreviation: "sig",
      aliases: ["Sig", " x \t y ", 3],
      allowedApps: ["gedit", "  "],
    },
  }),
});

const SECRET_KINDS: readonly SensitiveReason[] = [
  "credit-card",
  "ssn",
  "api-token",
  "magic-link",
  "credential",
  "temporary-password",
  "license-key",
];

// Each entry: a stored clip row, and whether the core hands it to the pages.
const LIBRARY: [Stored, boolean][] = [
  [row("plain", { text: "Quarterly budget review" }), false],
  [row("link", { type: "link", text: "https://example.org/a", preview: "\u00a0 \u2003" }), false],
  [
    row("code", { type: "code", text: "let x = 1;", meta: { language: "  Type \n Script " } }),
    false,
  ],
  [row("code-dup", { type: "code", text: "fn()", meta: { language: "CODE" } }), false],
  [row("color", { type: "color", text: "#fff", meta: { colorHex: "#FFFFFF" } }), false],
  [row("secret", { type: "password", sensitive: true, meta: { sensitiveReason: "jwt" } }), false],
  [row("phone", { type: "phone", text: "+49 30 1234567" }), false],
  [row("address", { type: "address", text: "Hauptstraße 5, Berlin" }), false],
  [row("file", { type: "file", text: "/home/ana/report.pdf" }), false],
  [row("tracking", { type: "tracking", text: "1Z999AA10123456784" }), false],
  // One of each secret kind beside the jwt above, so a word changed on either side shows.
  ...SECRET_KINDS.map((kind): [Stored, boolean] => [
    row(`secret-${kind}`, { type: "password", sensitive: true, meta: { sensitiveReason: kind } }),
    false,
  ]),
  [row("snippet", { text: "Best regards" }, snippet(" Work ")), false],
  [row("snippet-wide", { text: "Grüße" }, snippet("Büro")), true],
  [row("greeting", { type: "email", text: "Grüße 👋 an alle", title: "Grüße" }), false],
  [row("json", { type: "code", text: '{"a":1,"iv":2}' }), false],
  [
    row(
      "picture",
      { type: "image", text: "" },
      { blob: JSON.stringify({ id: "b1", keyId: group.id, iv: "aa", bytes: 12 }) },
    ),
    false,
  ],
  [row("trashed", { deletedAt: "2026-01-01T00:00:00.000Z" }), false],
  [row("expired", { expiresAt: "2026-05-31T23:59:59.999Z" }), false],
  [row("expiring", { expiresAt: "2026-06-01T00:00:00.001Z" }), false],
  [row("unreadable", {}, { meta: "{not json" }), true],
  [row("bad-members", {}, { members: '{"a":{"present":"yes"}}' }), false],
  [row("other-kind", {}, { type: "html" }), true],
  [row("odd-labels", { text: "labels the core cannot read" }), true],
  [row("sealed", {}, { content: JSON.stringify(sealText(group, "sealed long ago")) }), true],
];

const ENRICHMENTS: Stored[] = [
  {
    clip_id: "plain",
    ocr_text: "scanned words",
    translated_text: "  ",
    source_language: "de",
    target_language: null,
    labels: JSON.stringify([
      "finance",
      { label: "Report" },
      { name: "Named" },
      { label: null, name: "Fallback" },
      { label: 5, name: "ignored" },
      ["nested"],
      7,
    ]),
    intent: "review",
    link_preview: JSON.stringify({ title: "Page", description: "\u3000", siteName: "Site" }),
  },
  { clip_id: "secret", ocr_text: "never indexed", labels: "[]" },
  { clip_id: "link", labels: '{"not":"a list"}', link_preview: '"just text"' },
  { clip_id: "odd-labels", labels: "not json either" },
];

async function seed(): Promise<void> {
  for (const [stored] of LIBRARY) {
    const columns = CLIP_COLUMNS.join(",");
    const values = CLIP_COLUMNS.map((_, i) => `$${i + 1}`).join(",");
    await bridge.execute(
      `INSERT INTO clips (${columns}) VALUES (${values})`,
      CLIP_COLUMNS.map((column) => stored[column] ?? null),
    );
  }
  for (const enrichment of ENRICHMENTS) {
    await bridge.execute(
      "INSERT INTO clip_ai_enrichment (clip_id, ocr_text, translated_text, source_language, " +
        "target_language, labels, intent, link_preview, model, updated_at) " +
        "VALUES ($1,$2,$3,$4,$5,$6,$7,$8,'m',$9)",
      [
        enrichment.clip_id,
        enrichment.ocr_text ?? null,
        enrichment.translated_text ?? null,
        enrichment.source_language ?? null,
        enrichment.target_language ?? null,
        enrichment.labels,
        enrichment.intent ?? null,
        enrichment.link_preview ?? null,
        NOW,
      ],
    );
  }
}

/** Every full-text row by clip id, and how many rows are not keyed to their clip. */
async function rows() {
  const all = await bridge.select(
    "SELECT id, title, preview, type, body FROM clips_fts ORDER BY id, preview",
    [],
  );
  const unkeyed = await bridge.select(
    "SELECT count(*) AS n FROM clips_fts f WHERE NOT EXISTS (SELECT 1 FROM clips_fts_rowid k " +
      "WHERE k.fts_rowid = f.rowid AND k.id = f.id)",
    [],
  );
  return { all, unkeyed: Number(unkeyed[0]!.n) };
}

beforeAll(async () => {
  bridge = harnessBridge();
  coreRebuilds = vi.fn(bridge.rebuildFullText!);
  storage = new SqliteStorage({
    bridge: { ...bridge, rebuildFullText: coreRebuilds },
    groupKey: () => group,
    decryptClip: clipOpener([group]),
    fullTextEnabled: () => fullText,
    now: () => Date.parse(NOW),
  });
  await storage.init();
  await seed();
});

afterAll(() => bridge.close());

describe("the core's full-text rebuild", () => {
  it.each([true, false])("leaves the rows the pages' rebuild leaves (bodies %s)", async (body) => {
    fullText = body;
    await storage.index.rebuildFtsIndexInPages();
    const pages = await rows();
    coreRebuilds.mockClear();
    await storage.rebuildSearchIndex();
    expect(coreRebuilds).toHaveBeenCalledOnce();
    const core = await rows();
    expect(core.all).toEqual(pages.all);
    expect(core.unkeyed).toBe(0);
    expect(pages.unkeyed).toBe(0);
    const ids = core.all.map((entry) => entry.id);
    expect(ids).toContain("sealed");
    expect(ids).toContain("snippet-wide");
    expect(ids).not.toContain("trashed");
    expect(ids).not.toContain("expired");
    expect(ids).not.toContain("unreadable");
    expect(core.all.find((entry) => entry.id === "sealed")?.body).toBe(
      body ? "sealed long ago" : "",
    );
  });

  it("hands back exactly the clips it cannot make as the pages do", async () => {
    const reply = await bridge.command<{ rows: number; leftToPages: string[] }>(
      "database_rebuild_full_text",
      { now: NOW, withBody: true },
    );
    const left = LIBRARY.filter(([, pages]) => pages).map(([stored]) => stored.id);
    expect([...reply.leftToPages].sort()).toEqual([...left].sort());
  });

  it("refuses a time it cannot compare and keeps every row", async () => {
    await storage.rebuildSearchIndex();
    const before = await rows();
    await expect(
      bridge.command("database_rebuild_full_text", { now: "yesterday", withBody: true }),
    ).rejects.toThrow("now must be an ISO time");
    expect(await rows()).toEqual(before);
  });
});
