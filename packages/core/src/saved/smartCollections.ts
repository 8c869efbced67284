// Smart collections: computed, never stored. Six fixed ones and the most common source
// applications and devices; each can be hidden through `hiddenSmartCollections`.
import { appRuleFor, type IgnoreRule } from "../capture/rules";
import { appDisplayName, appPlatformOf, sameSourceApp, type AppPlatform } from "../shared/appNames";

export type SmartCollectionKind = "static" | "app" | "device";

export interface SmartCollection {
  readonly id: string;
  readonly label: string;
  readonly description: string;
  readonly kind: SmartCollectionKind;
  readonly count: number;
}

/** What smart collections read of a clip card. */
export interface SmartDoc {
  readonly id: string;
  readonly createdAt: string;
  readonly pinned?: boolean;
  /** The card's concealed flag. */
  readonly sensitive?: boolean;
  readonly localOnly?: boolean;
  readonly unsynced?: boolean;
  readonly expiresAt?: string;
  readonly sourceApp?: string;
  readonly deviceName?: string;
  readonly pasteCount?: number;
  readonly copyCount?: number;
  readonly lastPastedAt?: string;
}

export interface SmartCollectionAction {
  readonly id: "delete-all" | "ignore-app";
  readonly label: string;
  readonly disabled: boolean;
  readonly destructive: boolean;
  readonly clipIds: readonly string[];
  readonly sourceApp: string;
}

const WEEK = 604_800_000;

function ms(iso: string | undefined): number {
  return iso === undefined ? Number.NaN : Date.parse(iso);
}

interface FixedCollection {
  id: string;
  label: string;
  description: string;
  accent: string;
  member(doc: SmartDoc, now: number): boolean;
  compare(a: SmartDoc, b: SmartDoc): number;
}

const newestCreated = (a: SmartDoc, b: SmartDoc) => ms(b.createdAt) - ms(a.createdAt) || 0;

export const FIXED_SMART_COLLECTIONS: readonly FixedCollection[] = [
  {
    id: "recent-paste",
    label: "Recently pasted",
    description: "Pasted in the last 7 days, most recent first",
    accent: "#059669",
    member: (doc, now) => now - ms(doc.lastPastedAt) <= WEEK,
    compare: (a, b) => ms(b.lastPastedAt) - ms(a.lastPastedAt),
  },
  {
    id: "frequent",
    label: "Frequently pasted",
    description: "Pasted at least twice",
    accent: "#d97706",
    member: (doc) => (doc.pasteCount ?? 0) >= 2,
    compare: (a, b) =>
      (b.pasteCount ?? 0) - (a.pasteCount ?? 0) || (b.copyCount ?? 1) - (a.copyCount ?? 1),
  },
  {
    id: "sensitive",
    label: "Sensitive",
    description: "Masked until revealed, here and on your other devices",
    accent: "#e11d48",
    member: (doc) => doc.sensitive === true,
    compare: newestCreated,
  },
  {
    id: "local-only",
    label: "Local only",
    description: "Kept on this device by policy",
    accent: "#475569",
    member: (doc) => doc.localOnly === true,
    compare: newestCreated,
  },
  {
    id: "unsynced",
    label: "Not yet synced",
    description: "Saved locally, still waiting to reach your other devices",
    accent: "#0891b2",
    member: (doc) => doc.unsynced === true,
    compare: newestCreated,
  },
  {
    id: "expiring",
    label: "Expiring soon",
    description: "Disappears within 7 days",
    accent: "#db2777",
    member: (doc, now) => {
      const left = ms(doc.expiresAt) - now;
      return left > 0 && left <= WEEK;
    },
    compare: (a, b) => ms(a.expiresAt) - ms(b.expiresAt),
  },
];

export const APP_COLLECTION_ACCENT = "#7c3aed";
export const DEVICE_COLLECTION_ACCENT = "#2563eb";

/** The kind of a smart collection id and, for application and device ones, its value. */
export function smartCollectionKind(id: string): { kind: SmartCollectionKind; value: string } {
  const colon = id.indexOf(":");
  if (colon > 0 && colon < id.length - 1) {
    const head = id.slice(0, colon);
    if (head === "app" || head === "device") return { kind: head, value: id.slice(colon + 1) };
  }
  return { kind: "static", value: id };
}

export function smartCollectionAccent(id: string): string {
  const { kind } = smartCollectionKind(id);
  if (kind === "app") return APP_COLLECTION_ACCENT;
  if (kind === "device") return DEVICE_COLLECTION_ACCENT;
  return FIXED_SMART_COLLECTIONS.find((c) => c.id === id)?.accent ?? DEVICE_COLLECTION_ACCENT;
}

const DEVICE_PLATFORMS: Readonly<Record<string, string>> = {
  macos: "Mac",
  windows: "Windows PC",
  linux: "Linux PC",
  ios: "iPhone",
  android: "Android",
};

/** "Tarno linux" reads as "Linux PC"; any other device name is shown as it is. */
export function deviceLabel(name: string): string {
  const match = /^Tarno (macos|windows|linux|ios|android)$/.exec(name.trim());
  return match ? DEVICE_PLATFORMS[match[1]!]! : name;
}

export function inSmartCollection(doc: SmartDoc, id: string, now: Date | number): boolean {
  const { kind, value } = smartCollectionKind(id);
  if (kind === "app") return sameSourceApp(doc.sourceApp, value);
  if (kind === "device") return doc.deviceName !== undefined && doc.deviceName === value;
  const fixed = FIXED_SMART_COLLECTIONS.find((c) => c.id === id);
  return fixed ? fixed.member(doc, typeof now === "number" ? now : now.getTime()) : false;
}

/** The members in the collection's order; application and device ones keep the given order. */
export function smartCollectionClips<T extends SmartDoc>(
  docs: readonly T[],
  id: string,
  now: Date | number,
): T[] {
  const members = docs.filter((doc) => inSmartCollection(doc, id, now));
  const fixed = FIXED_SMART_COLLECTIONS.find((c) => c.id === id);
  return fixed ? members.sort(fixed.compare) : members;
}

interface Group {
  name: string;
  count: number;
}

function topGroups(groups: Iterable<Group>, min: number, max: number): Group[] {
  return [...groups]
    .filter((group) => group.count >= min)
    .sort((a, b) => b.count - a.count || a.name.localeCompare(b.name))
    .slice(0, Math.max(0, max));
}

function appGroups(docs: readonly SmartDoc[]): Group[] {
  const byKey = new Map<string, Map<string, number>>();
  for (const doc of docs) {
    const form = (doc.sourceApp ?? "").trim();
    if (form === "") continue;
    const key = form.toLowerCase();
    const forms = byKey.get(key) ?? new Map<string, number>();
    forms.set(form, (forms.get(form) ?? 0) + 1);
    byKey.set(key, forms);
  }
  return [...byKey.values()].map((forms) => {
    let best: Group | undefined;
    let total = 0;
    for (const [name, count] of forms) {
      total += count;
      if (
        !best ||
        count > best.count ||
        (count === best.count && name.localeCompare(best.name) < 0)
      ) {
        best = { name, count };
      }
    }
    return { name: best!.name, count: total };
  });
}

export function listSmartCollections(
  docs: readonly SmartDoc[],
  options: {
    now?: Date | number;
    minDynamicClips?: number;
    maxDynamic?: number;
    hidden?: readonly string[];
    /** The platform of an application that is neither an executable nor a package id. */
    ownPlatform?: AppPlatform;
  } = {},
): SmartCollection[] {
  const now = options.now === undefined ? Date.now() : Number(options.now);
  const min = options.minDynamicClips ?? 3;
  const max = options.maxDynamic ?? 6;
  const hidden = new Set(options.hidden ?? []);

  const fixed: SmartCollection[] = FIXED_SMART_COLLECTIONS.map((c) => ({
    id: c.id,
    label: c.label,
    description: c.description,
    kind: "static" as const,
    count: docs.reduce((n, doc) => n + (c.member(doc, now) ? 1 : 0), 0),
  })).filter((c) => c.count > 0);

  const apps = topGroups(appGroups(docs), min, max).map((group) => ({
    group,
    label: appDisplayName(group.name),
  }));
  const sharedLabels = new Set(
    apps
      .map(({ label }) => label.toLowerCase())
      .filter((label, i, all) => all.indexOf(label) !== i),
  );
  const appCollections: SmartCollection[] = apps.map(({ group, label }) => {
    const shown = sharedLabels.has(label.toLowerCase())
      ? `${label} (${appPlatformOf(group.name, options.ownPlatform)})`
      : label;
    return {
      id: `app:${group.name}`,
      label: shown,
      description: `Copied from ${shown}`,
      kind: "app",
      count: group.count,
    };
  });

  const deviceCounts = new Map<string, number>();
  for (const doc of docs) {
    if (doc.deviceName === undefined || doc.deviceName === "") continue;
    deviceCounts.set(doc.deviceName, (deviceCounts.get(doc.deviceName) ?? 0) + 1);
  }
  const deviceCollections: SmartCollection[] = topGroups(
    [...deviceCounts].map(([name, count]) => ({ name, count })),
    min,
    max,
  ).map((group) => {
    const label = deviceLabel(group.name);
    return {
      id: `device:${group.name}`,
      label,
      description: `Captured on ${label}`,
      kind: "device",
      count: group.count,
    };
  });

  return [...fixed, ...appCollections, ...deviceCollections].filter((c) => !hidden.has(c.id));
}

export function smartCollectionActions(
  collection: Pick<SmartCollection, "id" | "label">,
  context: { clips: readonly SmartDoc[]; ignoreRules: readonly IgnoreRule[] },
  options: { canIgnoreApps: boolean },
): SmartCollectionAction[] {
  const { kind, value: sourceApp } = smartCollectionKind(collection.id);
  if (kind !== "app") return [];
  const clipIds = context.clips
    .filter((doc) => sameSourceApp(doc.sourceApp, sourceApp))
    .map((doc) => doc.id);
  const n = clipIds.length;
  const actions: SmartCollectionAction[] = [
    {
      id: "delete-all",
      label: `Delete ${n} ${n === 1 ? "clip" : "clips"} from ${collection.label}`,
      disabled: n === 0,
      destructive: true,
      clipIds,
      sourceApp,
    },
  ];
  if (options.canIgnoreApps) {
    const ignored = appRuleFor(sourceApp, context.ignoreRules) !== undefined;
    actions.push({
      id: "ignore-app",
      label: ignored
        ? `${collection.label} is already ignored`
        : `Always ignore ${collection.label}`,
      disabled: ignored,
      destructive: false,
      clipIds,
      sourceApp,
    });
  }
  return actions;
}
