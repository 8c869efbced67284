// A page for the Chromium tests of the collection views, which the main window will host: each
// view opens from a button, as it will there, so focus has somewhere to return to. The address
// picks the view: ?show=new|appearance|delete|local-only|conceal|reveal|keep-local|chips&count=N.
import "../../styles/app.css";
import { useState } from "react";
import { renderSurface } from "../../shell/renderSurface";
import {
  AppearanceDialog,
  BulkAddToCollection,
  CollectionChip,
  DeleteCollectionDialog,
  LocalOnlyCollectionDialog,
  NewCollectionDialog,
  PrivacyConfirm,
  SuggestedGroupsPanel,
} from "../../views/collections";

const params = new URLSearchParams(location.search);
const show = params.get("show") ?? "new";
const count = Number(params.get("count") ?? "3");

const chips = [
  {
    id: "a",
    name: "Work",
    icon: "\u{1F4BC}",
    color: "#2563eb",
    order: 0,
    localOnly: false,
    count: 4,
  },
  {
    id: "b",
    name: "Private",
    icon: "\u{1F512}",
    color: "#e11d48",
    order: 1,
    localOnly: true,
    count: 2,
  },
  {
    id: "c",
    name: "Ideas",
    icon: "\u{1F4A1}",
    color: "#d97706",
    order: 2,
    localOnly: false,
    count: 0,
  },
];

// What the views did, for the tests to read.
const log: string[] = [];
(window as unknown as { collectionLog: string[] }).collectionLog = log;
const done = (what: string) => async () => void log.push(what);

function Opened({ close }: { close: () => void }) {
  switch (show) {
    case "appearance":
      return (
        <AppearanceDialog
          name="Work"
          icon={"\u{1F4BC}"}
          color="#2563eb"
          onSave={done("save")}
          onClose={close}
        />
      );
    case "delete":
      return (
        <DeleteCollectionDialog
          name="Work"
          count={count}
          onConfirm={done("delete")}
          onClose={close}
        />
      );
    case "local-only":
      return (
        <LocalOnlyCollectionDialog
          name="Work"
          count={count}
          onConfirm={done("local")}
          onClose={close}
        />
      );
    case "conceal":
    case "reveal":
    case "keep-local":
      return <PrivacyConfirm change={show} count={count} onConfirm={done(show)} onClose={close} />;
    default:
      return (
        <NewCollectionDialog
          onCreate={async (name, icon, color) => void log.push(`create ${name} ${icon} ${color}`)}
          onClose={close}
        />
      );
  }
}

function Gallery() {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState<string | null>("a");
  if (show === "chips") {
    return (
      <main className="collections-gallery" style={{ padding: 24, display: "grid", gap: 16 }}>
        <div style={{ display: "flex", gap: 8 }}>
          {chips.map((chip) => (
            <CollectionChip
              key={chip.id}
              collection={chip}
              active={active === chip.id}
              onToggleView={() => setActive(active === chip.id ? null : chip.id)}
              onRename={(name) => log.push(`rename ${chip.id} ${name}`)}
              onAction={(action) => log.push(`${action} ${chip.id}`)}
            />
          ))}
        </div>
        <div>
          <BulkAddToCollection
            collections={chips}
            selected={[{ collectionIds: ["a", "b"] }, { collectionIds: ["a"] }]}
            onChoose={(id, member) => log.push(`bulk ${id} ${member}`)}
          />
        </div>
        <SuggestedGroupsPanel
          groups={[{ label: "Travel", clipIds: ["1", "2", "3"] }]}
          store={{ createCollection: async () => "x", setClipCollection: async () => undefined }}
        />
      </main>
    );
  }
  return (
    <main className="collections-gallery" style={{ padding: 24 }}>
      <button type="button" id="opener" onClick={() => setOpen(true)}>
        Open
      </button>
      {open && <Opened close={() => setOpen(false)} />}
    </main>
  );
}

renderSurface(Gallery, "main");
