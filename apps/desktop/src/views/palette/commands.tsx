// The list the main window hands to the command palette: its own commands with their keys and
// hints, then collections, smart collections, types, labels and the first clips of the list;
// and library search results as palette entries.
import type { ReactNode } from "react";
import { clipTypeColors } from "@tarno/design-tokens";
import type { ClipCard } from "@tarno/core/card";
import {
  formatAccelerator,
  APP_SHORTCUTS,
  effectiveAccelerator,
  type AppShortcutId,
  type ShortcutOverrides,
  type ShortcutPlatform,
} from "@tarno/core/shortcuts";
import { Icon, type IconName } from "../../components/Icon";

export interface PaletteCommand {
  /** Unique in one list. */
  readonly id: string;
  readonly label: string;
  readonly hint?: string;
  readonly detail?: string;
  readonly icon?: ReactNode;
  /** The bound shortcut in the platform's notation. */
  readonly keys?: string;
  readonly group?: string;
  /** Found only by a plain substring of label or hint. */
  readonly literal?: boolean;
  readonly run: () => void;
}

export type PaletteClip = Pick<
  ClipCard,
  "id" | "title" | "kind" | "preview" | "concealed" | "snippet" | "labels" | "matchEvidence"
>;

export interface PaletteType {
  readonly key: string;
  readonly label: string;
}

/** The library's type views, in their order. */
export const PALETTE_TYPES: readonly PaletteType[] = [
  { key: "link", label: "Links" },
  { key: "text", label: "Text" },
  { key: "code", label: "Code" },
  { key: "email", label: "Emails" },
  { key: "phone", label: "Phone numbers" },
  { key: "address", label: "Addresses" },
  { key: "color", label: "Colors" },
  { key: "image", label: "Images" },
  { key: "file", label: "Files" },
  { key: "secret", label: "Secrets" },
];

const TYPE_ICONS: Readonly<Record<string, IconName>> = {
  link: "link",
  text: "type",
  code: "code",
  email: "mail",
  phone: "phone",
  address: "map-pin",
  color: "palette",
  image: "image",
  file: "file",
  secret: "lock",
};

const COMMAND_ICONS: Readonly<Record<AppShortcutId, IconName>> = {
  palette: "search",
  help: "keyboard",
  settings: "settings",
  search: "search",
  "paste-stack": "layers",
  trash: "trash",
  "new-clip": "plus",
  "toggle-capture": "pause",
  "send-files": "upload",
  "pair-device": "monitor",
  "setup-ai": "zap",
};

export interface PaletteInputs {
  readonly platform: ShortcutPlatform;
  /** The setting `appShortcuts`. */
  readonly overrides?: ShortcutOverrides;
  readonly capturePaused: boolean;
  readonly stackLength: number;
  readonly trashCount: number;
  readonly collections: readonly { readonly id: string; readonly name: string }[];
  readonly smartCollections: readonly {
    readonly id: string;
    readonly label: string;
    readonly description?: string;
  }[];
  /** The setting `hiddenSmartCollections`. */
  readonly hiddenSmartCollections?: readonly string[];
  readonly types?: readonly PaletteType[];
  /** The current list's clips: the first 100 become entries, all give the labels. */
  readonly clips: readonly PaletteClip[];
  /** Runs an in-app command as its shortcut does. */
  readonly runCommand: (id: AppShortcutId) => void;
  readonly openCollection: (id: string) => void;
  readonly openSmartCollection: (id: string) => void;
  readonly openType: (key: string) => void;
  readonly openLabel: (label: string) => void;
  /** Opens the all view with the clip selected. */
  readonly openClip: (id: string) => void;
}

export const PALETTE_CLIP_ENTRIES = 100;

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function commandHint(id: AppShortcutId, inputs: PaletteInputs): string | undefined {
  switch (id) {
    case "search":
      return "Library";
    case "new-clip":
      return "Create";
    case "paste-stack":
      return plural(inputs.stackLength, "clip", "clips");
    case "pair-device":
      return "Sync";
    case "setup-ai":
      return "Models";
    case "send-files":
      return "Nearby devices";
    case "help":
      return "Cheatsheet";
    case "trash":
      return inputs.trashCount > 0 ? `${inputs.trashCount} deleted` : "Empty";
    case "toggle-capture":
      return inputs.capturePaused ? "Paused" : "Running";
    default:
      return undefined;
  }
}

const clipKindWord = (clip: PaletteClip) => (clip.kind === "template" ? "Snippet" : "Clip");

function clipHint(clip: PaletteClip): string {
  const snippet = clip.snippet;
  return [clipKindWord(clip), snippet?.folder, snippet?.abbreviation, ...(snippet?.aliases ?? [])]
    .filter((part): part is string => !!part && part.trim() !== "")
    .join(" · ");
}

/** Labels of the loaded clips, most used first, then in the locale's order. */
export function labelCounts(clips: readonly PaletteClip[]): { label: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const clip of clips)
    for (const label of new Set(clip.labels ?? [])) counts.set(label, (counts.get(label) ?? 0) + 1);
  return [...counts]
    .map(([label, count]) => ({ label, count }))
    .sort((a, b) => b.count - a.count || a.label.localeCompare(b.label));
}

export function buildPaletteCommands(inputs: PaletteInputs): PaletteCommand[] {
  const commands: PaletteCommand[] = [];
  for (const entry of APP_SHORTCUTS) {
    if (!entry.inPalette) continue;
    const accelerator = effectiveAccelerator(entry, inputs.overrides ?? {});
    const toggle = entry.id === "toggle-capture";
    const label = toggle
      ? inputs.capturePaused
        ? "Resume capture"
        : "Pause capture"
      : entry.label;
    const icon = toggle && inputs.capturePaused ? "play" : COMMAND_ICONS[entry.id];
    const hint = commandHint(entry.id, inputs);
    commands.push({
      id: entry.id,
      label,
      ...(hint !== undefined && { hint }),
      icon: <Icon name={icon} size={15} />,
      ...(accelerator && { keys: formatAccelerator(accelerator, inputs.platform) }),
      run: () => inputs.runCommand(entry.id),
    });
  }
  for (const collection of inputs.collections) {
    commands.push({
      id: `collection-${collection.id}`,
      label: `Open ${collection.name}`,
      hint: "Collection",
      group: "Collections",
      icon: <Icon name="folder" size={15} />,
      run: () => inputs.openCollection(collection.id),
    });
  }
  const hidden = new Set(inputs.hiddenSmartCollections ?? []);
  for (const smart of inputs.smartCollections) {
    if (hidden.has(smart.id)) continue;
    commands.push({
      id: `smart-${smart.id}`,
      label: `Open ${smart.label}`,
      hint: smart.description || "Smart collection",
      group: "Smart collections",
      icon: <Icon name="zap" size={15} />,
      run: () => inputs.openSmartCollection(smart.id),
    });
  }
  for (const type of inputs.types ?? PALETTE_TYPES) {
    const accent = (clipTypeColors as Record<string, { accent: string } | undefined>)[type.key]
      ?.accent;
    commands.push({
      id: `type-${type.key}`,
      label: `Open ${type.label}`,
      hint: "Type",
      group: "Types",
      icon: (
        <Icon
          name={TYPE_ICONS[type.key] ?? "hash"}
          size={15}
          style={accent ? { color: accent } : undefined}
        />
      ),
      run: () => inputs.openType(type.key),
    });
  }
  for (const { label, count } of labelCounts(inputs.clips)) {
    commands.push({
      id: `label-${label}`,
      label: `Open ${label}`,
      hint: `Label · ${plural(count, "clip", "clips")}`,
      group: "Labels",
      icon: <Icon name="hash" size={15} />,
      run: () => inputs.openLabel(label),
    });
  }
  for (const clip of inputs.clips.slice(0, PALETTE_CLIP_ENTRIES)) {
    commands.push({
      id: `clip-${clip.id}`,
      label: clip.title,
      hint: clipHint(clip),
      group: "Clips",
      literal: true,
      icon: <Icon name={clip.kind === "template" ? "zap" : "clipboard"} size={15} />,
      run: () => inputs.openClip(clip.id),
    });
  }
  return commands;
}

const WORDS_EVIDENCE = "Matched the words you typed";

/** Library search hits as palette entries, with the most telling line under the title. */
export function libraryResultCommands(
  clips: readonly PaletteClip[],
  query: string,
  openClip: (id: string) => void,
): PaletteCommand[] {
  const lower = query.toLocaleLowerCase();
  return clips.map((clip) => {
    const evidence = clip.matchEvidence?.find((line) => line !== WORDS_EVIDENCE);
    const detail =
      evidence ??
      (clip.title.toLocaleLowerCase().includes(lower) || clip.concealed || !clip.preview
        ? undefined
        : clip.preview);
    return {
      id: `clip-${clip.id}`,
      label: clip.title,
      hint: clipKindWord(clip),
      ...(detail !== undefined && { detail }),
      icon: <Icon name={clip.kind === "template" ? "zap" : "clipboard"} size={15} />,
      run: () => openClip(clip.id),
    };
  });
}

/** The palette's search callback over a library search that answers clips (20 at most). */
export function paletteLibrarySearch(
  search: (query: string, limit: number) => Promise<readonly PaletteClip[]>,
  openClip: (id: string) => void,
): (query: string) => Promise<PaletteCommand[]> {
  return async (query) => libraryResultCommands(await search(query, 20), query, openClip);
}
