// A page for the Chromium tests of the clip store's projection: a store over in-memory storage
// seeded with pictures (near-identical ones among them) and collections, inside a fake core. It
// draws each card with its near-duplicate count and list thumbnail, and each collection with
// its count; `window.storeProbe` moves clips to Trash and back.
import { generateGroupKey } from "@tarno/core/crypto";
import type { Collection } from "@tarno/core/records";
import { memoryBlobStore } from "../../blobs/blobStore";
import { storeBlobRef } from "../../blobs/blobRefs";
import { clipOpener } from "../../runtime/runtimeContext";
import { MemoryStorage } from "../../storage/memoryStorage";
import { makeClip } from "../../storage/testing/fixtures";
import { ClipRepo } from "../../store/clipRepo";

const group = generateGroupKey();
const storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
const blobs = memoryBlobStore();

async function picture(width: number, height: number, shade: number): Promise<Uint8Array> {
  const canvas = new OffscreenCanvas(width, height);
  const context = canvas.getContext("2d")!;
  const fill = context.createLinearGradient(0, 0, width, height);
  fill.addColorStop(0, `rgb(${shade}, 120, ${255 - shade})`);
  fill.addColorStop(1, `rgb(${255 - shade}, 60, ${shade})`);
  context.fillStyle = fill;
  context.fillRect(0, 0, width, height);
  const png = await canvas.convertToBlob({ type: "image/png" });
  return new Uint8Array(await png.arrayBuffer());
}

function collection(id: string, name: string, order: number): Collection {
  return {
    id,
    name,
    icon: "\u{1F4C1}",
    color: "#2563eb",
    order,
    updatedAt: "2026-12-17T00:00:00.000Z",
    clock: { counter: 1, deviceId: "devA" },
  };
}

// Sunset 1 to 3 lie within 8 bits of one another; Receipt is far from all of them.
const seeds = [
  { id: "sunset-1", hash: "0000000000000000", shade: 230, collectionIds: ["trips"] },
  { id: "sunset-2", hash: "0000000000000001", shade: 220, collectionIds: ["trips"] },
  { id: "sunset-3", hash: "00000000000000ff", shade: 210, collectionIds: ["trips", "keep"] },
  { id: "receipt", hash: "ffffffffffffffff", shade: 40, collectionIds: ["keep"] },
];

async function seed(): Promise<void> {
  let minute = 0;
  for (const { id, hash, shade, collectionIds } of seeds) {
    const bytes = await picture(640, 400, shade);
    const blob = await storeBlobRef(blobs, group, bytes, "image/png", { deterministicIv: true });
    const at = new Date(Date.UTC(2026, 11, 17, 9, minute++)).toISOString();
    await storage.upsertClip(
      makeClip(group, id, {
        type: "image",
        text: "",
        title: id,
        blob,
        collectionIds,
        createdAt: at,
        updatedAt: at,
        meta: { perceptualHash: hash, dimensions: "640x400", mime: "image/png" },
      }),
    );
  }
  await storage.upsertClip(makeClip(group, "note", { text: "Meeting notes", collectionIds: [] }));
  await storage.upsertCollection(collection("trips", "Trips", 0));
  await storage.upsertCollection(collection("keep", "Keep", 1));
}

const repo = new ClipRepo({
  engine: async () => ({
    storage,
    blobStore: blobs,
    group,
    groups: [group],
    clock: { deviceId: "device00000a", counter: 0 },
    platform: "linux",
  }),
  surface: "main",
  desktop: true,
});

const root = document.getElementById("root")!;
const thumbnails = new Map<string, string>();

function draw(): void {
  const cards = repo.items.map((card) => {
    const src = thumbnails.get(card.id);
    const count = card.nearDuplicateCount;
    return `<li class="card" data-id="${card.id}" data-near="${count ?? ""}">${
      src ? `<img src="${src}" width="128" alt="" />` : ""
    }<span>${card.title}</span>${count ? `<b class="near">+${count} similar</b>` : ""}</li>`;
  });
  const chips = repo.collections.map(
    (c) =>
      `<li class="collection" data-id="${c.id}" data-count="${c.count}">${c.name} ${c.count}</li>`,
  );
  root.innerHTML = `<ul class="cards">${cards.join("")}</ul><ul class="collections">${chips.join("")}</ul>`;
}

repo.subscribe(draw);
repo.subscribeCollections(draw);
repo.subscribeThumbnail((id) => {
  if (id === undefined) return;
  void repo.thumbnail(id, "list").then((url) => {
    if (url) thumbnails.set(id, url);
    draw();
  });
});

const probe = {
  ready: false,
  remove: (ids: string[]) => repo.remove(ids),
  restore: (ids: string[]) => repo.restore(ids),
  storedThumbnails: async () =>
    (
      await Promise.all(
        repo.items.map(async (card) => {
          const record = await storage.getClipThumbnails(card.id);
          return record?.list && record.card ? card.id : null;
        }),
      )
    ).filter((id) => id !== null),
};
(window as unknown as { storeProbe: typeof probe }).storeProbe = probe;

void seed()
  .then(() => repo.start())
  .then(() => {
    draw();
    probe.ready = true;
  });
