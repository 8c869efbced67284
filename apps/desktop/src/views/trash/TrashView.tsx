// The "Trash" tab of the settings window: what was deleted, how long it stays, and the way back
// (restore) or out for good (delete forever, empty trash), each asked first where it is final.
import { kindIcon } from "../kit/kindIcons";
import "./trash.css";
import { useEffect, useMemo, useRef, useState } from "react";
import type { ClipCard } from "@tarno/core/card";
import { TRASH_URGENT_DAYS, trashBadge, trashGroupOf, type TrashGroup } from "@tarno/core/expiry";
import { Button } from "../../components/controls";
import { ConfirmDialog } from "../../components/Dialog";
import { Icon } from "../../components/Icon";

export type TrashSort = "recent" | "expiring" | "name";

export type TrashRow = Pick<ClipCard, "id" | "kind" | "title" | "preview" | "concealed"> & {
  readonly deletedAt?: string;
};

export interface TrashViewProps {
  /** The store's Trash list. */
  items: readonly TrashRow[];
  restore(ids: readonly string[]): Promise<number>;
  purge(ids: readonly string[]): Promise<void>;
  /** Shows a short message; tone "error" for failures. */
  toast?(message: string, tone?: "success" | "error"): void;
  /** The view's clock; defaults to the system's. */
  now?: () => Date;
}

export const TRASH_TEXTS = {
  emptyTitle: "Trash is empty",
  emptyBody:
    "Deleted clips wait here for 30 days before they're removed for good, so you can always change your mind.",
  noResultsTitle: (query: string) => `No matches for “${query}”`,
  noResultsBody: "Try a shorter phrase, or check a different device's history.",
  restored: (n: number) =>
    n === 1 ? "Restored to your library" : `Restored ${n} clips to your library`,
  restoreFailed: "Tarno could not restore these clips. Please try again.",
  purgeFailed: "Tarno could not permanently delete these clips. Please try again.",
  emptyTitleQuestion: "Empty the trash?",
  deleteTitle: (n: number) => `Delete ${n} ${n === 1 ? "clip" : "clips"} forever?`,
  confirmLabel: "Delete permanently",
  body: (all: boolean, n: number) =>
    `${
      all
        ? "Everything in the trash is"
        : n === 1
          ? "The clip and its stored files are"
          : "The clips and their stored files are"
    } removed for good from this computer and from every device it syncs with. This cannot be undone.`,
} as const;

const SORT_LABELS: Record<TrashSort, string> = {
  recent: "Recently deleted",
  expiring: "Expiring first",
  name: "Name",
};

const GROUPS: readonly TrashGroup[] = ["Today", "Yesterday", "This week", "Earlier"];

const nameOf = (row: TrashRow) => row.title || row.preview;

function sortRows(rows: readonly TrashRow[], sort: TrashSort): TrashRow[] {
  // Unreadable deletion times count as the oldest.
  const at = (row: TrashRow) =>
    row.deletedAt && Number.isFinite(Date.parse(row.deletedAt)) ? row.deletedAt : "";
  const list = [...rows];
  if (sort === "recent") list.sort((a, b) => at(b).localeCompare(at(a)));
  else if (sort === "expiring") list.sort((a, b) => at(a).localeCompare(at(b)));
  else list.sort((a, b) => nameOf(a).localeCompare(nameOf(b)));
  return list;
}

type Busy = "emptying" | "deleting" | "restoring" | null;
type Asking = { ids: string[]; all: boolean } | null;

export function TrashView({
  items,
  restore,
  purge,
  toast,
  now = () => new Date(),
}: TrashViewProps) {
  const [query, setQuery] = useState("");
  const [sort, setSort] = useState<TrashSort>("recent");
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [busy, setBusy] = useState<Busy>(null);
  const [asking, setAsking] = useState<Asking>(null);
  const selectAllRef = useRef<HTMLInputElement>(null);

  const needle = query.trim().toLowerCase();
  const shown = useMemo(() => {
    const kept =
      needle === ""
        ? items
        : items.filter((row) => `${row.title} ${row.preview}`.toLowerCase().includes(needle));
    return sortRows(kept, sort);
  }, [items, needle, sort]);

  // Clips that left Trash leave the selection too.
  useEffect(() => {
    const present = new Set(items.map((row) => row.id));
    setSelected((current) => {
      const kept = [...current].filter((id) => present.has(id));
      return kept.length === current.size ? current : new Set(kept);
    });
  }, [items]);

  const shownSelected = shown.filter((row) => selected.has(row.id)).length;
  const partial = shownSelected > 0 && shownSelected < shown.length;
  useEffect(() => {
    if (selectAllRef.current) selectAllRef.current.indeterminate = partial;
  }, [partial]);

  if (items.length === 0) {
    return (
      <div className="trash-view">
        <EmptyState
          kind="empty-trash"
          title={TRASH_TEXTS.emptyTitle}
          body={TRASH_TEXTS.emptyBody}
        />
      </div>
    );
  }

  const time = now();
  const disabled = busy !== null;
  const n = items.length;
  const selectedIds = [...selected];

  const toggle = (id: string) =>
    setSelected((current) => {
      const next = new Set(current);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  const selectAll = () =>
    setSelected(
      shownSelected === shown.length && shown.length > 0
        ? new Set()
        : new Set(shown.map((row) => row.id)),
    );

  const doRestore = async () => {
    setBusy("restoring");
    try {
      const count = await restore(selectedIds);
      setSelected(new Set());
      toast?.(TRASH_TEXTS.restored(count || selectedIds.length), "success");
    } catch {
      toast?.(TRASH_TEXTS.restoreFailed, "error");
    } finally {
      setBusy(null);
    }
  };

  const doPurge = async (ask: NonNullable<Asking>) => {
    setAsking(null);
    setBusy(ask.all ? "emptying" : "deleting");
    try {
      await purge(ask.ids);
      setSelected(new Set());
    } catch {
      toast?.(TRASH_TEXTS.purgeFailed, "error");
    } finally {
      setBusy(null);
    }
  };

  const selectAllLabel =
    selected.size > 0
      ? `${selected.size} selected`
      : needle !== ""
        ? `Select ${shown.length} shown`
        : "Select all";

  const row = (item: TrashRow) => {
    const badge = trashBadge(item.deletedAt, time);
    const showBadge =
      sort !== "recent" || (badge.daysLeft !== null && badge.daysLeft <= TRASH_URGENT_DAYS);
    const name = nameOf(item);
    const second = !item.concealed && item.preview !== "" && item.preview !== item.title;
    return (
      <li key={item.id} className="trash-row" data-id={item.id}>
        <input
          type="checkbox"
          aria-label={`Select ${name}`}
          checked={selected.has(item.id)}
          disabled={disabled}
          onChange={() => toggle(item.id)}
        />
        <Icon name={kindIcon(item.kind)} size={16} className="trash-row-kind" />
        <div className="trash-row-text">
          <span className="trash-row-title">{name}</span>
          {second && item.title !== "" && <span className="trash-row-preview">{item.preview}</span>}
        </div>
        {showBadge && (
          <span
            className="trash-badge"
            data-urgent={badge.urgent ? "true" : undefined}
            title={badge.label}
          >
            {badge.label}
          </span>
        )}
        <Button
          variant="ghost"
          disabled={disabled}
          onClick={() => {
            setBusy("restoring");
            void restore([item.id])
              .then((count) => toast?.(TRASH_TEXTS.restored(count || 1), "success"))
              .catch(() => toast?.(TRASH_TEXTS.restoreFailed, "error"))
              .finally(() => setBusy(null));
          }}
        >
          Restore
        </Button>
      </li>
    );
  };

  const grouped: [TrashGroup | null, TrashRow[]][] =
    sort === "recent"
      ? GROUPS.map(
          (group) =>
            [group, shown.filter((r) => trashGroupOf(r.deletedAt, time) === group)] as [
              TrashGroup,
              TrashRow[],
            ],
        ).filter(([, rows]) => rows.length > 0)
      : [[null, shown]];

  return (
    <div className="trash-view" aria-busy={disabled}>
      <div className="trash-toolbar">
        <div className="trash-search">
          <Icon name="search" size={14} />
          <input
            type="search"
            aria-label="Search deleted clips"
            placeholder={`Search ${n} deleted ${n === 1 ? "clip" : "clips"}…`}
            value={query}
            disabled={disabled}
            onChange={(event) => {
              setQuery(event.target.value);
              setSelected(new Set());
            }}
          />
          {query !== "" && (
            <button
              type="button"
              className="trash-search-clear"
              aria-label="Clear search"
              disabled={disabled}
              onClick={() => {
                setQuery("");
                setSelected(new Set());
              }}
            >
              <Icon name="x" size={12} />
            </button>
          )}
        </div>
        <label className="trash-sort">
          <span className="sr-only">Sort</span>
          <select
            aria-label="Sort"
            value={sort}
            disabled={disabled}
            onChange={(event) => setSort(event.target.value as TrashSort)}
          >
            {(Object.keys(SORT_LABELS) as TrashSort[]).map((key) => (
              <option key={key} value={key}>
                {SORT_LABELS[key]}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div className="trash-actions">
        <label className="trash-select-all">
          <input
            ref={selectAllRef}
            type="checkbox"
            checked={shown.length > 0 && shownSelected === shown.length}
            disabled={disabled || shown.length === 0}
            onChange={selectAll}
          />
          <span>{selectAllLabel}</span>
        </label>
        <div className="trash-buttons">
          {selected.size === 0 && needle === "" && (
            <Button
              variant="danger"
              disabled={disabled}
              onClick={() => setAsking({ ids: items.map((r) => r.id), all: true })}
            >
              {busy === "emptying" ? "Emptying…" : "Empty trash"}
            </Button>
          )}
          {selected.size > 0 && (
            <>
              <Button disabled={disabled} onClick={() => setSelected(new Set())}>
                Cancel
              </Button>
              <Button
                variant="danger"
                disabled={disabled}
                onClick={() => setAsking({ ids: selectedIds, all: false })}
              >
                {busy === "deleting" ? "Deleting…" : "Delete forever"}
              </Button>
              <Button variant="primary" disabled={disabled} onClick={() => void doRestore()}>
                {busy === "restoring" ? "Restoring…" : `Restore ${selected.size}`}
              </Button>
            </>
          )}
        </div>
      </div>
      {shown.length === 0 ? (
        <EmptyState
          kind="no-results"
          title={TRASH_TEXTS.noResultsTitle(query.trim())}
          body={TRASH_TEXTS.noResultsBody}
        />
      ) : (
        <div className="trash-list">
          {grouped.map(([group, rows]) => (
            <section key={group ?? "all"} className="trash-group" aria-label={group ?? undefined}>
              {group && <h3 className="trash-group-title">{group}</h3>}
              <ul>{rows.map(row)}</ul>
            </section>
          ))}
        </div>
      )}
      {asking && (
        <ConfirmDialog
          title={
            asking.all ? TRASH_TEXTS.emptyTitleQuestion : TRASH_TEXTS.deleteTitle(asking.ids.length)
          }
          message={
            <p className="confirm-dialog-text">{TRASH_TEXTS.body(asking.all, asking.ids.length)}</p>
          }
          confirmLabel={TRASH_TEXTS.confirmLabel}
          onCancel={() => setAsking(null)}
          onConfirm={() => void doPurge(asking)}
        />
      )}
    </div>
  );
}

function EmptyState({ kind, title, body }: { kind: string; title: string; body: string }) {
  return (
    <div className="trash-empty" data-kind={kind}>
      <Icon name="trash" size={28} />
      <p className="trash-empty-title">{title}</p>
      <p className="trash-empty-body">{body}</p>
    </div>
  );
}
