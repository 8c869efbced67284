// A link clip's preview in the clip detail: picture, icon, site, title and description, with
// refresh, remove and never-preview actions. Pictures go only into <img>, so an SVG icon's script
// never runs.
import { urlDomain } from "@tarno/core";
import { useState, type CSSProperties } from "react";

export interface BlobRefLike {
  id: string;
}

/** The link preview as the enrichment stores it. */
export interface StoredLinkPreview {
  url: string;
  title?: string | null;
  description?: string | null;
  siteName?: string | null;
  imageUrl?: string | null;
  image?: BlobRefLike | null;
  favicon?: BlobRefLike | null;
  imageDataUrl?: string | null;
  faviconDataUrl?: string | null;
}

export interface LinkPreviewActions {
  /** The picture of a stored blob, as an address an <img> can show; null while it loads. */
  pictureOf(ref: BlobRefLike): string | null;
  openUrl(url: string): void;
  refresh(clipId: string): Promise<unknown>;
  remove(clipId: string): Promise<unknown>;
  block(clipId: string, domain: string): Promise<unknown>;
}

type Running = "refresh" | "remove" | "block" | null;

const link: CSSProperties = {
  background: "none",
  border: "none",
  padding: 0,
  font: "inherit",
  fontSize: 11,
  fontWeight: 600,
  cursor: "pointer",
};

export function LinkPreviewCard(props: {
  clipId: string;
  preview: StoredLinkPreview;
  actions: LinkPreviewActions;
}) {
  const { clipId, preview, actions } = props;
  const [running, setRunning] = useState<Running>(null);
  const domain = urlDomain(preview.url);
  const image = (preview.image && actions.pictureOf(preview.image)) || preview.imageDataUrl || null;
  const icon =
    (preview.favicon && actions.pictureOf(preview.favicon)) || preview.faviconDataUrl || null;
  if (!preview.title && !preview.description && !preview.image && !preview.imageDataUrl) {
    return null;
  }

  const run = (name: Exclude<Running, null>, action: () => Promise<unknown>) => {
    setRunning(name);
    void action()
      .catch(() => undefined)
      .finally(() => setRunning(null));
  };

  return (
    <section style={{ display: "flex", flexDirection: "column", gap: 6 }}>
      <div className="section-label">Link preview</div>
      <div
        data-testid="link-preview-card"
        style={{
          borderRadius: 9,
          background: "var(--surface-2)",
          border: "1px solid var(--border-strong)",
          overflow: "hidden",
        }}
      >
        {image && (
          <img
            src={image}
            alt=""
            style={{ display: "block", width: "100%", maxHeight: 160, objectFit: "cover" }}
          />
        )}
        <div style={{ display: "flex", flexDirection: "column", gap: 5, padding: "10px 12px" }}>
          <div style={{ display: "flex", alignItems: "center", gap: 6, minWidth: 0 }}>
            {icon && (
              <img
                src={icon}
                alt=""
                aria-hidden="true"
                style={{ width: 12, height: 12, borderRadius: 3, objectFit: "contain" }}
              />
            )}
            <span
              style={{
                fontSize: 11,
                color: "var(--text-faint)",
                whiteSpace: "nowrap",
                overflow: "hidden",
                textOverflow: "ellipsis",
              }}
            >
              {preview.siteName || preview.url}
            </span>
          </div>
          {preview.title && (
            <button
              type="button"
              onClick={() => actions.openUrl(preview.url)}
              style={{
                ...link,
                textAlign: "left",
                fontSize: 13,
                color: "var(--text-strong)",
              }}
            >
              {preview.title}
            </button>
          )}
          {preview.description && (
            <p style={{ margin: 0, fontSize: 12, lineHeight: 1.5, color: "var(--text-mid)" }}>
              {preview.description}
            </p>
          )}
        </div>
      </div>
      <div style={{ display: "flex", flexWrap: "wrap", gap: 10 }}>
        <button
          type="button"
          disabled={running !== null}
          style={{ ...link, color: "var(--brand)" }}
          onClick={() => run("refresh", () => actions.refresh(clipId))}
        >
          {running === "refresh" ? "Refreshing…" : "Refresh"}
        </button>
        <button
          type="button"
          disabled={running !== null}
          style={{ ...link, color: "var(--brand)" }}
          onClick={() => run("remove", () => actions.remove(clipId))}
        >
          Remove preview
        </button>
        {domain && (
          <button
            type="button"
            disabled={running !== null}
            style={{ ...link, color: "var(--danger)" }}
            title={`Tarno will never fetch a preview from ${domain} or its subdomains again`}
            onClick={() => run("block", () => actions.block(clipId, domain))}
          >
            {`Never preview ${domain}`}
          </button>
        )}
      </div>
      <div style={{ fontSize: 11, color: "var(--text-faint)" }}>
        Refreshing fetches this page again. Blocking a domain stops Tarno contacting it at all, and
        removes previews already fetched from it.
      </div>
    </section>
  );
}
