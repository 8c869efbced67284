// A page for the Chromium test of the strip's picture cards: the strip page over its own clip
// store (in-memory storage holding a picture and a note, the native list switched off), inside
// a fake core.
import "../../styles/app.css";
import { generateGroupKey } from "@tarno/core/crypto";
import { memoryBlobStore } from "../../blobs/blobStore";
import { storeBlobRef } from "../../blobs/blobRefs";
import { registerPageServices } from "../../pageServices";
import { clipOpener } from "../../runtime/runtimeContext";
import { renderSurface } from "../../shell/renderSurface";
import { MemoryStorage } from "../../storage/memoryStorage";
import { makeClip } from "../../storage/testing/fixtures";
import { ClipRepo } from "../../store/clipRepo";
import { StripPage } from "../../views/pages";
import { setStripRepoForTests } from "../../views/strip/stripSource";
import { followStripEvents } from "../../views/strip/stripEvents";

const group = generateGroupKey();
const storage = new MemoryStorage({ groupKey: () => group, decryptClip: clipOpener([group]) });
const blobs = memoryBlobStore();

async function picture(): Promise<Uint8Array> {
  const canvas = new OffscreenCanvas(320, 200);
  const context = canvas.getContext("2d")!;
  context.fillStyle = "rgb(250, 20, 20)";
  context.fillRect(0, 0, 320, 200);
  const png = await canvas.convertToBlob({ type: "image/png" });
  return new Uint8Array(await png.arrayBuffer());
}

async function seed(): Promise<void> {
  const bytes = await picture();
  const blob = await storeBlobRef(blobs, group, bytes, "image/png", { deterministicIv: true });
  const at = (minute: number) => new Date(Date.UTC(2026, 11, 17, 9, minute)).toISOString();
  await storage.upsertClip(
    makeClip(group, "red", {
      type: "image",
      text: "",
      title: "Red square",
      blob,
      createdAt: at(1),
      updatedAt: at(1),
      meta: { dimensions: "320x200", mime: "image/png" },
    }),
  );
  await storage.upsertClip(makeClip(group, "note", { text: "Meeting notes", createdAt: at(0) }));
}

localStorage.setItem("tarno.nativeLibraryV2.strip", "0");
registerPageServices();
followStripEvents();
void seed().then(() => {
  setStripRepoForTests(
    new ClipRepo({
      engine: async () => ({
        storage,
        blobStore: blobs,
        group,
        groups: [group],
        clock: { deviceId: "device00000a", counter: 0 },
        platform: "linux",
      }),
      surface: "strip",
      desktop: false,
    }),
  );
  renderSurface(StripPage, "strip");
});
