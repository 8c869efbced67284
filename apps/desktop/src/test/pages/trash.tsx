// A page for the Chromium tests of the Trash tab: a fixed clock at local noon and rows deleted
// at known distances from it. ?empty=1 shows an empty Trash; ?fail=1 makes every action fail.
import "../../styles/app.css";
import { useState } from "react";
import { renderSurface } from "../../shell/renderSurface";
import { TrashView, type TrashRow } from "../../views/trash";

const params = new URLSearchParams(location.search);
const NOW = new Date(2026, 4, 13, 12, 0, 0);
const HOUR = 3_600_000;
const ago = (hours: number) => new Date(NOW.getTime() - hours * HOUR).toISOString();

const row = (id: string, title: string, preview: string, deletedAt: string, extra = {}) =>
  ({ id, kind: "text", title, preview, concealed: false, deletedAt, ...extra }) as TrashRow;

const ROWS: TrashRow[] = [
  row("a", "Meeting notes", "Agenda for Monday", ago(1)),
  row("b", "Invoice 42", "Invoice 42", ago(26)),
  row("c", "example.com", "https://example.com/pricing", ago(72), { kind: "link" }),
  row("d", "Old draft", "First lines of a draft", ago(240)),
  row("e", "Zebra facts", "Stripes are unique", ago(27 * 24)),
  row("f", "Apple pie recipe", "Flour, butter, apples", ago(29 * 24 + 2)),
  row("g", "Concealed", "••••••••••••", "not a date", { kind: "secret", concealed: true }),
];

const log: string[] = [];
(window as unknown as { trashLog: string[] }).trashLog = log;
const fail = params.get("fail") === "1";

function Page() {
  const [items, setItems] = useState<TrashRow[]>(params.get("empty") === "1" ? [] : ROWS);
  const [toast, setToast] = useState("");
  return (
    <main style={{ padding: 24, maxWidth: 760 }}>
      <TrashView
        items={items}
        now={() => NOW}
        toast={(message) => {
          log.push(`toast ${message}`);
          setToast(message);
        }}
        restore={async (ids) => {
          log.push(`restore ${[...ids].join(",")}`);
          if (fail) throw new Error("database is locked");
          setItems((list) => list.filter((r) => !ids.includes(r.id)));
          return ids.length;
        }}
        purge={async (ids) => {
          log.push(`purge ${[...ids].join(",")}`);
          if (fail) throw new Error("database is locked");
          setItems((list) => list.filter((r) => !ids.includes(r.id)));
        }}
      />
      <output id="toast">{toast}</output>
    </main>
  );
}

renderSurface(Page, "main");
