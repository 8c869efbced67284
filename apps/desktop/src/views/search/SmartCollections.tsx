// Smart collections in the library's navigation chips: label, icon, accent, the description as
// tooltip; a click opens one as the view, a right click lists its actions and the hide item.
import type { ReactNode } from "react";
import type { InstalledApp, NewIgnoreRule } from "@tarno/core/capture";
import {
  smartCollectionAccent,
  smartCollectionKind,
  type SmartCollection,
  type SmartCollectionAction,
} from "@tarno/core/saved";
import { Icon, type IconName } from "../../components/Icon";
import { useContextMenu, type MenuEntry } from "../kit/contextMenu";
import "./search.css";

export const HIDE_SMART_COLLECTION = "Hide this smart collection";
export const IGNORE_RULE_FAILED = "Could not add that rule";
export const UNCONFIRMED_NOTICE_MS = 6_000;

const STATIC_ICONS: Readonly<Record<string, IconName>> = {
  sensitive: "lock",
  expiring: "clock",
  "recent-paste": "clock",
  unsynced: "refresh",
};

export function smartCollectionIcon(id: string): IconName {
  const { kind } = smartCollectionKind(id);
  if (kind === "device") return "monitor";
  if (kind === "app") return "layers";
  return STATIC_ICONS[id] ?? "zap";
}

export interface SmartCollectionChipsProps {
  collections: readonly SmartCollection[];
  /** The id of the smart collection on view, if any. */
  activeId: string | null;
  /** A click: open the collection, or return to All when it is already on view. */
  onToggleView: (id: string) => void;
  actionsFor: (collection: SmartCollection) => readonly SmartCollectionAction[];
  onAction: (collection: SmartCollection, action: SmartCollectionAction) => void;
  onHide: (id: string) => void;
  /** The application's own icon, when the page has one. */
  appIcon?: (name: string) => ReactNode;
}

export function SmartCollectionChips(props: SmartCollectionChipsProps) {
  const menu = useContextMenu();

  const entries = (collection: SmartCollection): MenuEntry[] => {
    const actions = props.actionsFor(collection).map((action): MenuEntry => ({
      label: action.label,
      disabled: action.disabled,
      danger: action.destructive,
      onSelect: () => props.onAction(collection, action),
    }));
    return [
      ...actions,
      ...(actions.length > 0 ? [{ kind: "separator" as const }] : []),
      { label: HIDE_SMART_COLLECTION, onSelect: () => props.onHide(collection.id) },
    ];
  };

  return (
    <>
      {props.collections.map((collection) => {
        const { kind, value } = smartCollectionKind(collection.id);
        const custom = kind === "app" ? props.appIcon?.(value) : undefined;
        return (
          <button
            key={collection.id}
            type="button"
            className="smart-collection-chip"
            aria-pressed={props.activeId === collection.id}
            title={collection.description}
            style={{ "--chip-accent": smartCollectionAccent(collection.id) } as React.CSSProperties}
            onClick={() => props.onToggleView(collection.id)}
            onContextMenu={(event) =>
              menu.open(event, entries(collection), {
                label: `Smart collection ${collection.label}`,
              })
            }
          >
            <span className="smart-collection-chip-icon" aria-hidden="true">
              {custom ?? <Icon name={smartCollectionIcon(collection.id)} size={13} />}
            </span>
            <span className="smart-collection-chip-label">{collection.label}</span>
            <span className="smart-collection-chip-count">{collection.count}</span>
          </button>
        );
      })}
      {menu.menu}
    </>
  );
}

export interface SmartActionDeps {
  /** The smart collection on view, if any. */
  activeId: string | null;
  showAll(): void;
  /** The undoable bulk removal. */
  removeClips(ids: readonly string[]): Promise<void>;
  installedApps(): Promise<readonly InstalledApp[]>;
  addIgnoreRule(rule: NewIgnoreRule): Promise<void>;
  notify(message: string, options?: { durationMs?: number; tone?: "error" }): void;
}

/** The installed application a collection names: by identifier, then by name, ignoring case. */
export function findInstalledApp(
  apps: readonly InstalledApp[],
  sourceApp: string,
): InstalledApp | undefined {
  const wanted = sourceApp.trim().toLowerCase();
  return (
    apps.find((app) => app.identifier.trim().toLowerCase() === wanted) ??
    apps.find((app) => app.name.trim().toLowerCase() === wanted)
  );
}

export async function runSmartCollectionAction(
  collection: Pick<SmartCollection, "id" | "label">,
  action: SmartCollectionAction,
  deps: SmartActionDeps,
): Promise<void> {
  if (action.disabled) return;
  if (action.id === "delete-all") {
    if (deps.activeId === collection.id) deps.showAll();
    await deps.removeClips(action.clipIds);
    return;
  }
  const label = collection.label;
  try {
    const apps = await deps.installedApps().catch(() => [] as InstalledApp[]);
    const found = findInstalledApp(apps, action.sourceApp);
    await deps.addIgnoreRule({
      kind: "app",
      match: found?.identifier ?? action.sourceApp,
      label,
      action: "ignore",
    });
    if (found) deps.notify(`New clips from ${label} won’t be saved`);
    else {
      deps.notify(
        `Added an ignore rule for ${label}. Tarno couldn’t confirm its app identifier. If clips keep arriving, pick the app in the ignore list under Settings › Capture.`,
        { durationMs: UNCONFIRMED_NOTICE_MS },
      );
    }
  } catch (error) {
    const message =
      error instanceof Error && error.message !== "" ? error.message : IGNORE_RULE_FAILED;
    deps.notify(message, { tone: "error" });
  }
}
