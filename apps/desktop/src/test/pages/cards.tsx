// A page for the Chromium tests of the card kit: one card of every kind and face, then every
// empty state. A picture clip's thumbnail comes from a small store of the page's own; the theme
// is the address's ?theme=.
import "../../styles/app.css";
import type { ClipCard } from "@tarno/core/card";
import { renderSurface } from "../../shell/renderSurface";
import { ClipCardView } from "../../views/kit/ClipCardView";
import { EmptyState, WarningBanner } from "../../views/kit/EmptyState";
import { EMPTY_KINDS } from "../../views/kit/emptyStates";
import { setAppIconSource, setKitImages } from "../../views/kit/loaders";
import { card as kitCard } from "../../views/kit/testing/card";

const params = new URLSearchParams(location.search);
const copiedAt = new Date(Date.now() - 65 * 60_000).toISOString();

const card = (id: string, fields: Partial<ClipCard>): ClipCard =>
  kitCard({ id, createdAt: copiedAt, copiedAt, relativeTime: "1h", ...fields });

// A 4 × 3 picture drawn here, as a thumbnail the store would hand back.
const canvas = document.createElement("canvas");
canvas.width = 4;
canvas.height = 3;
const g = canvas.getContext("2d")!;
g.fillStyle = "#1d3557";
g.fillRect(0, 0, 4, 3);
g.fillStyle = "#f4a261";
g.fillRect(0, 2, 4, 1);
const THUMBNAIL = canvas.toDataURL("image/png");

setKitImages(() => ({
  thumbnail: (id) => Promise.resolve(id === "image" ? THUMBNAIL : null),
}));
setAppIconSource(() => Promise.resolve(null));

const CARDS: ClipCard[] = [
  card("text", {
    title: "Meeting notes",
    body: "Agenda for Monday: budget, hiring, the new office. Bring the numbers from March.",
    sourceApp: "gedit",
    pinned: true,
  }),
  card("address", {
    kind: "address",
    body: "221B Baker Street\nLondon NW1 6XE",
    sourceApp: "firefox",
  }),
  card("link", {
    kind: "link",
    title: "example.com",
    domain: "example.com",
    body: "https://www.example.com/pricing/",
    sourceApp: "chromium",
  }),
  card("code", {
    kind: "code",
    language: "TypeScript",
    body: "/* totals\n   per month */\nexport function sum(xs: number[]): number {\n  return xs.reduce((a, b) => a + b, 0);\n}\n",
    sourceApp: "code",
  }),
  card("email", { kind: "email", title: "ada@example.com", body: "ada@example.com" }),
  card("phone", { kind: "phone", title: "+44 20 7946 0958", body: "+44 20 7946 0958" }),
  card("image", { kind: "image", title: "Harbour.png", mime: "image/png" }),
  card("heic", { kind: "image", title: "IMG_0042.heic", mime: "image/heic" }),
  card("file", {
    kind: "file",
    title: "Quarterly report.pdf",
    body: "/home/u/Quarterly report.pdf",
  }),
  card("template", {
    kind: "template",
    title: "Greeting",
    body: "Hello {{input:Name}}, see you {{date}}",
  }),
  card("white", { kind: "color", colorHex: "#fff", body: "#fff" }),
  card("dark", { kind: "color", colorHex: "#222222", body: "#222222" }),
  card("black", { kind: "color", body: "rgb(0, 0, 0)" }),
  card("secret", {
    kind: "secret",
    concealed: true,
    sensitiveReason: "api-token",
    preview: "••••••••••••",
  }),
  card("concealed-image", {
    kind: "image",
    concealed: true,
    sensitiveReason: "jwt",
    title: "token.png",
  }),
  card("search", {
    title: "Invoice for March",
    body: "Invoice for March",
    matchEvidence: ["Title matched", "Text matched"],
  }),
];

function Page() {
  return (
    <main style={{ padding: 16, display: "flex", flexDirection: "column", gap: 16 }}>
      <section aria-label="Cards" style={{ display: "flex", flexWrap: "wrap", gap: 12 }}>
        {CARDS.map((each, at) => (
          <div key={each.id} data-card={each.id}>
            <ClipCardView
              card={each}
              index={at}
              query={each.id === "search" ? "invoice mar" : ""}
              hotkey={at === 0 ? "Enter" : at < 9 ? String(at + 1) : null}
            />
          </div>
        ))}
      </section>
      <WarningBanner title="Sync paused" body="New clips are saved locally." />
      <section
        aria-label="Empty states"
        style={{ display: "grid", gridTemplateColumns: "repeat(3, 1fr)" }}
      >
        {EMPTY_KINDS.map((kind) => (
          <EmptyState
            key={kind}
            kind={kind}
            query="tax"
            name={kind === "empty-type" ? "Links" : "Work"}
            compact={kind !== "empty-library"}
          />
        ))}
      </section>
      {params.get("ready") !== "0" && <output id="done" />}
    </main>
  );
}

renderSurface(Page, "main");
