// A page for the Chromium test of the link card: it asks for the preview of each link given in
// ?link=… (in order) through the pages' own client, whose calls the test carries to the real core
// (`window.__coreCall`), and draws one card per link from what came back. Pictures become object
// URLs, as the clip store's blob pictures do.
import "../../styles/app.css";
import { decodeBase64, encodeBase64 } from "@tarno/core/crypto";
import type { LinkPreviewResult } from "@tarno/core";
import { useEffect, useState } from "react";
import { setTransport } from "../../bridge";
import { fetchLinkPreview } from "../../links/fetchLinkPreview";
import {
  LinkPreviewCard,
  type LinkPreviewActions,
  type StoredLinkPreview,
} from "../../links/LinkPreviewCard";
import { renderSurface } from "../../shell/renderSurface";

type CoreAnswer =
  | { kind: "json"; value: unknown }
  | { kind: "raw"; base64: string }
  | { kind: "error"; message: string };

declare global {
  interface Window {
    __coreCall(
      command: string,
      body: { json: string } | { base64: string },
      headers: Record<string, string>,
    ): Promise<CoreAnswer>;
    /** What each link's preview held once decoded, by position: for the test to compare. */
    __previews?: (null | { title: string | null; image?: string; favicon?: string })[];
  }
}

setTransport({
  async call(command, body, headers) {
    const answer = await window.__coreCall(
      command,
      body.kind === "json" ? { json: body.text } : { base64: encodeBase64(body.bytes) },
      { ...headers },
    );
    if (answer.kind !== "raw") return answer;
    return { kind: "raw", bytes: decodeBase64(answer.base64).slice().buffer };
  },
});

const links = new URLSearchParams(location.search).getAll("link");
const pictures = new Map<string, string>();

function stored(result: LinkPreviewResult, at: number): StoredLinkPreview {
  const keep = (name: string, picture: LinkPreviewResult["image"]) => {
    if (!picture) return null;
    const id = `${name}-${at}`;
    const bytes = picture.bytes.slice();
    pictures.set(id, URL.createObjectURL(new Blob([bytes], { type: picture.mime })));
    return { id };
  };
  return {
    url: result.url,
    title: result.title,
    description: result.description,
    siteName: result.siteName,
    imageUrl: result.imageUrl,
    image: keep("image", result.image),
    favicon: keep("favicon", result.favicon),
  };
}

const actions: LinkPreviewActions = {
  pictureOf: (ref) => pictures.get(ref.id) ?? null,
  openUrl: () => undefined,
  refresh: () => Promise.resolve(),
  remove: () => Promise.resolve(),
  block: () => Promise.resolve(),
};

function Page() {
  const [previews, setPreviews] = useState<(StoredLinkPreview | null)[] | null>(null);
  useEffect(() => {
    void Promise.all(links.map((link) => fetchLinkPreview(link))).then((results) => {
      window.__previews = results.map((r) =>
        r ? { title: r.title, image: r.image?.mime, favicon: r.favicon?.mime } : null,
      );
      setPreviews(results.map((r, at) => (r ? stored(r, at) : null)));
    });
  }, []);
  return (
    <main style={{ padding: 24, width: 360, display: "flex", flexDirection: "column", gap: 24 }}>
      {previews?.map((preview, at) => (
        <div key={at} data-link={at}>
          {preview && <LinkPreviewCard clipId={`clip-${at}`} preview={preview} actions={actions} />}
        </div>
      ))}
      {previews && <output id="done" />}
    </main>
  );
}

renderSurface(Page, "main");
