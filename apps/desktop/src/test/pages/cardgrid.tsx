// A page for the card benchmark: the library grid with ?count= cards of every kind, drawn with
// the kit's face (?face=kit) or with the plain face the grid had before it (?face=old), which the
// benchmark measures it against. It records the time to the first drawn frame in __firstDraw.
import "../../styles/app.css";
import { useCallback } from "react";
import type { ClipCard } from "@tarno/core/card";
import { renderSurface } from "../../shell/renderSurface";
import { CardFace } from "../../views/kit/ClipCardView";
import { setAppIconSource, setKitImages } from "../../views/kit/loaders";
import { LibraryGrid } from "../../views/library/LibraryGrid";
import "../../views/library/library.css";
import "./cardgrid-old.css";

declare global {
  interface Window {
    __firstDraw?: number;
  }
}

const started = performance.now();
const params = new URLSearchParams(location.search);
const count = Number(params.get("count") ?? 5000);
const face = params.get("face") ?? "kit";

setKitImages(() => ({ thumbnail: () => Promise.resolve(null) }));
setAppIconSource(() => Promise.resolve(null));

const KINDS = [
  {
    kind: "text",
    title: "Meeting notes",
    body: "Agenda for Monday: budget, hiring, the new office.",
  },
  {
    kind: "link",
    title: "example.com",
    domain: "example.com",
    body: "https://example.com/pricing",
  },
  {
    kind: "code",
    title: "sum.ts",
    language: "TypeScript",
    body: "/* totals */\nexport function sum(xs: number[]) {\n  return xs.reduce((a, b) => a + b, 0);\n}",
  },
  { kind: "address", title: "Address", body: "221B Baker Street\nLondon" },
  { kind: "color", title: "#2563eb", colorHex: "#2563eb", body: "#2563eb" },
  { kind: "email", title: "ada@example.com", body: "ada@example.com" },
  { kind: "file", title: "Quarterly report.pdf", body: "/home/u/Quarterly report.pdf" },
  { kind: "image", title: "Harbour.png", mime: "image/png" },
] as const;

const copiedAt = new Date(Date.now() - 5 * 60_000).toISOString();
const CARDS: ClipCard[] = Array.from({ length: count }, (_, i) => {
  const base = KINDS[i % KINDS.length]!;
  return {
    id: `clip-${i}`,
    source: "linux",
    preview: "",
    createdAt: copiedAt,
    copiedAt,
    relativeTime: "5m",
    pinned: i % 11 === 0,
    favorite: false,
    meta: "",
    charCount: 40,
    concealed: false,
    ephemeral: false,
    collectionIds: [],
    sourceApp: ["firefox", "gedit", "code"][i % 3],
    ...base,
    body: "body" in base ? `${base.body}${base.kind === "address" ? ` ${i}` : ""}` : undefined,
  } as ClipCard;
});

/** The face the grid's cards had before the kit: title, second line, text and a meta line. */
function OldFace({ card }: { card: ClipCard }) {
  const text = card.body ?? card.cardPreview ?? card.preview;
  const second = card.kind === "link" ? text.replace(/^https?:\/\//, "") : null;
  return (
    <div className="library-card-face">
      <div className="library-card-title">
        <span className="library-card-title-text">{card.title}</span>
      </div>
      {second && <div className="library-card-secondary">{second}</div>}
      {card.kind === "color" && card.colorHex ? (
        <div className="library-card-swatch" style={{ background: card.colorHex }} />
      ) : (
        <div className="library-card-text">{text}</div>
      )}
      <div className="library-card-meta">
        <span>{card.sourceApp ?? ""}</span>
        <span>{card.relativeTime}</span>
      </div>
    </div>
  );
}

function Page() {
  const renderCard = useCallback(
    (card: ClipCard, index: number, place?: { top: number; left: number }) => (
      <li
        key={card.id}
        className="library-card"
        role="option"
        aria-selected={false}
        data-index={index}
        style={
          place && {
            position: "absolute",
            top: place.top,
            left: place.left,
            padding: face === "old" ? "12px 14px" : 0,
          }
        }
      >
        {face === "old" ? <OldFace card={card} /> : <CardFace card={card} topInset={30} />}
      </li>
    ),
    [],
  );
  return (
    <main style={{ height: "100vh", display: "flex", flexDirection: "column" }}>
      <LibraryGrid
        cards={CARDS}
        viewKey="all"
        renderCard={renderCard}
        canLoadMore={false}
        onLoadMore={() => undefined}
        onReportVisible={() => undefined}
        onKeyDown={() => undefined}
      />
    </main>
  );
}

renderSurface(Page, "main");
// The first frame after the grid's cards are in the document.
const drawn = () => {
  if (document.querySelectorAll(".library-card").length < 8) {
    requestAnimationFrame(drawn);
    return;
  }
  requestAnimationFrame(() => {
    window.__firstDraw = performance.now() - started;
  });
};
requestAnimationFrame(drawn);
