// The texts of the clip views' empty states; a name, query or detail goes where the text shows it.
export type EmptyTone = "neutral" | "warn" | "danger";

export type EmptyKind =
  | "empty-library"
  | "empty-pinned"
  | "empty-search"
  | "empty-stack"
  | "empty-snippets"
  | "empty-trash"
  | "empty-collection"
  | "empty-label"
  | "empty-type"
  | "empty-smart"
  | "no-matching-filters"
  | "no-results"
  | "no-results-in-view"
  | "offline"
  | "sync-paused"
  | "device-unpaired"
  | "clipboard-revoked";

export interface EmptyInserts {
  name?: string;
  query?: string;
  detail?: string;
}

export interface EmptyText {
  readonly tone: EmptyTone;
  readonly title: string;
  readonly body: string;
}

type Texts = (given: EmptyInserts) => EmptyText;
const neutral = (title: string, body: string): EmptyText => ({ tone: "neutral", title, body });

const TEXTS: Readonly<Record<EmptyKind, Texts>> = {
  "empty-library": () =>
    neutral(
      "Nothing copied yet",
      "Copy anything on this or any synced device. It'll show up here in about a second.",
    ),
  "empty-pinned": () =>
    neutral("No pinned clips", "Pin clips you want to keep close and they’ll stay collected here."),
  "empty-search": () =>
    neutral(
      "Search your clips",
      "Type to filter across every device, or describe what you're after. Try “links from yesterday” or “code I copied last week”.",
    ),
  "empty-stack": () =>
    neutral(
      "Nothing in the stack",
      "Use “Add to stack” on any clip, then paste the clips one at a time in order.",
    ),
  "empty-snippets": () =>
    neutral(
      "No snippets yet",
      "A snippet is a clip with {{placeholders}} like {{date}} or {{cursor}} that fill in when you paste. Create one, or copy text containing tokens.",
    ),
  "empty-trash": () =>
    neutral(
      "Trash is empty",
      "Deleted clips wait here for 30 days before they're removed for good, so you can always change your mind.",
    ),
  "empty-collection": ({ name }) =>
    neutral(
      `Nothing in ${name || "this collection"} yet`,
      "Collections are filled by hand. Drag a clip onto this collection, or right-click one and use “Add to collection”.",
    ),
  "empty-label": ({ name }) =>
    neutral(
      `Nothing is labelled ${name || "this"} any more`,
      "Labels are applied on this device as clips are enriched. The clips that carried this one have been deleted or filed differently since.",
    ),
  "empty-type": ({ name }) =>
    neutral(
      `No ${(name || "clips").toLowerCase()} yet`,
      "Clips are filed here by what they are, with nothing to tag by hand. Copy one and it lands here on its own.",
    ),
  "empty-smart": ({ name, detail }) =>
    neutral(
      `Nothing in ${name || "this collection"} right now`,
      detail
        ? `${detail}. No clip matches that at the moment, and this view fills and empties on its own as you work.`
        : "This view is built from a rule, and no clip matches it at the moment.",
    ),
  "no-matching-filters": ({ name }) =>
    neutral(
      "No clips match these filters",
      `Nothing in ${name || "this view"} passes every filter you have set. Clear them to see what is here.`,
    ),
  "no-results": ({ query }) =>
    neutral(
      `No matches for “${query ?? ""}”`,
      "Try a shorter phrase, or check a different device's history.",
    ),
  "no-results-in-view": ({ query, name }) =>
    neutral(
      `No matches for “${query ?? ""}” in ${name || "this view"}`,
      "This search only looked here. Search all clips to look through everything.",
    ),
  offline: () => ({
    tone: "warn",
    title: "You're offline",
    body: "New clips are saved locally and will sync when you're back online.",
  }),
  "sync-paused": () => ({
    tone: "warn",
    title: "Sync paused",
    body: "New clips are saved locally and will sync when you resume.",
  }),
  "device-unpaired": () => ({
    tone: "danger",
    title: "This device was removed",
    body: "It was unpaired from the account. Sign in again to reconnect.",
  }),
  "clipboard-revoked": () => ({
    tone: "danger",
    title: "Clipboard access needed",
    body: "The OS revoked access, likely after an update. Tarno can't capture new clips until it's re-granted.",
  }),
};

export const EMPTY_KINDS = Object.keys(TEXTS) as EmptyKind[];

export function emptyText(kind: EmptyKind, inserts: EmptyInserts = {}): EmptyText {
  return TEXTS[kind](inserts);
}

export function isEmptyKind(kind: string): kind is EmptyKind {
  return Object.hasOwn(TEXTS, kind);
}
