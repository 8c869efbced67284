// The main window's navigation state and every way it changes: title-bar buttons, links, tray
// events, shortcuts and Escape all go through `navigate`, so the same request always lands the
// same way whichever door it came in by.
import type { DeepLinkRoute } from "@tarno/core/links";
import type { OnboardingStep } from "@tarno/core";

export type LibraryView =
  | { readonly kind: "all" }
  | { readonly kind: "pinned" }
  | { readonly kind: "collection"; readonly id: string }
  | { readonly kind: "type"; readonly type: string }
  | { readonly kind: "smart"; readonly id: string }
  | { readonly kind: "label"; readonly label: string }
  | { readonly kind: "snippets" }
  | { readonly kind: "stack" }
  | { readonly kind: "trash" }
  | { readonly kind: "transfers" };

export type SettingsTab =
  | "General"
  | "Capture"
  | "Paste strip"
  | "Shortcuts"
  | "History & storage"
  | "Trash"
  | "Devices"
  | "Sync"
  | "File transfers"
  | "Backup"
  | "Privacy & security"
  | "On-device AI"
  | "MCP"
  | "Appearance"
  | "Support";

export type { OnboardingStep } from "@tarno/core";

export interface Navigation {
  readonly view: LibraryView;
  readonly settingsOpen: boolean;
  readonly settingsTab: SettingsTab;
  readonly updateToken: number;
  readonly selectedId: string | null;
  readonly composerOpen: boolean;
  readonly newCollectionOpen: boolean;
  readonly overlay: "palette" | "help" | null;
  readonly onboarding: { readonly step: OnboardingStep; readonly progress: boolean } | null;
}

export const ALL: LibraryView = { kind: "all" };

export const INITIAL_NAVIGATION: Navigation = {
  view: ALL,
  settingsOpen: false,
  settingsTab: "General",
  updateToken: 0,
  selectedId: null,
  composerOpen: false,
  newCollectionOpen: false,
  overlay: null,
  onboarding: null,
};

export type NavigationRequest =
  | { readonly kind: "view"; readonly view: LibraryView }
  | { readonly kind: "select"; readonly id: string | null }
  | { readonly kind: "toggle-select"; readonly id: string }
  | { readonly kind: "show-clip"; readonly id: string }
  | { readonly kind: "settings"; readonly tab?: SettingsTab; readonly checkUpdates?: boolean }
  | { readonly kind: "toggle-settings" }
  | { readonly kind: "close-settings" }
  | { readonly kind: "toggle-transfers" }
  | { readonly kind: "transfers" }
  | { readonly kind: "stack" }
  | { readonly kind: "composer"; readonly open: boolean }
  | { readonly kind: "new-collection"; readonly open: boolean }
  | { readonly kind: "overlay"; readonly overlay: "palette" | "help" | null }
  | { readonly kind: "toggle-overlay"; readonly overlay: "palette" | "help" }
  | { readonly kind: "window-shown" }
  | {
      readonly kind: "library";
      readonly stack?: boolean;
      readonly collectionId?: string | null;
    }
  | {
      readonly kind: "onboarding";
      readonly step: OnboardingStep | null;
      readonly progress?: boolean;
    };

export function navigate(state: Navigation, request: NavigationRequest): Navigation {
  switch (request.kind) {
    case "view":
      return { ...state, view: request.view };
    case "select":
      return { ...state, selectedId: request.id };
    case "toggle-select":
      return { ...state, selectedId: state.selectedId === request.id ? null : request.id };
    case "show-clip":
      return { ...state, settingsOpen: false, view: ALL, selectedId: request.id };
    case "settings":
      return {
        ...state,
        settingsOpen: true,
        settingsTab: request.tab ?? "General",
        updateToken: state.updateToken + (request.checkUpdates ? 1 : 0),
        // Trash lives in settings; a Trash view left behind falls back to all clips.
        view: state.view.kind === "trash" ? ALL : state.view,
      };
    case "toggle-settings":
      return state.settingsOpen
        ? { ...state, settingsOpen: false }
        : { ...state, settingsOpen: true, settingsTab: "General" };
    case "close-settings":
      return state.settingsOpen ? { ...state, settingsOpen: false } : state;
    case "toggle-transfers":
      return {
        ...state,
        settingsOpen: false,
        view: state.view.kind === "transfers" && !state.settingsOpen ? ALL : { kind: "transfers" },
      };
    case "transfers":
      return { ...state, settingsOpen: false, selectedId: null, view: { kind: "transfers" } };
    case "stack":
      return { ...state, settingsOpen: false, view: { kind: "stack" } };
    case "composer":
      return request.open
        ? { ...state, settingsOpen: false, composerOpen: true }
        : { ...state, composerOpen: false };
    case "new-collection":
      return { ...state, newCollectionOpen: request.open };
    case "overlay":
      return { ...state, overlay: request.overlay };
    case "toggle-overlay":
      return { ...state, overlay: state.overlay === request.overlay ? null : request.overlay };
    case "window-shown":
      return { ...state, settingsOpen: false, overlay: null };
    case "library":
      return {
        ...state,
        settingsOpen: false,
        selectedId: null,
        view: request.stack
          ? { kind: "stack" }
          : request.collectionId
            ? { kind: "collection", id: request.collectionId }
            : ALL,
      };
    case "onboarding":
      return {
        ...state,
        onboarding: request.step
          ? { step: request.step, progress: request.progress ?? false }
          : null,
      };
  }
}

/** What a link asks of the window beyond navigation; the window runs these. */
export type RouteEffect =
  | { readonly kind: "focus-search"; readonly query?: string }
  | { readonly kind: "select-latest" }
  | { readonly kind: "copy"; readonly id?: string }
  | { readonly kind: "capture"; readonly paused: boolean }
  | { readonly kind: "retry-sync" }
  | { readonly kind: "paste-plain" }
  | { readonly kind: "pairing" };

/** The navigation a link route makes (settings close first) and what is left to do. */
export function applyRoute(
  state: Navigation,
  route: DeepLinkRoute,
): { navigation: Navigation; effect: RouteEffect | null } {
  const closed = { ...state, settingsOpen: false };
  switch (route.kind) {
    case "search":
      return {
        navigation: { ...closed, view: ALL },
        effect: { kind: "focus-search", query: route.query },
      };
    case "clip":
      return { navigation: { ...closed, view: ALL, selectedId: route.id }, effect: null };
    case "collection":
      return {
        navigation: { ...closed, selectedId: null, view: { kind: "collection", id: route.id } },
        effect: null,
      };
    case "view":
      return route.view === "snippets"
        ? { navigation: { ...closed, view: { kind: "snippets" } }, effect: null }
        : { navigation: { ...closed, view: ALL }, effect: { kind: "select-latest" } };
    case "settings":
      return { navigation: navigate(state, { kind: "settings", tab: "General" }), effect: null };
    case "pairing":
      return { navigation: closed, effect: { kind: "pairing" } };
    case "transfers":
      return navigationOnly(navigate(state, { kind: "transfers" }));
    case "copy":
      return {
        navigation: closed,
        effect: route.id ? { kind: "copy", id: route.id } : { kind: "copy" },
      };
    case "action":
      switch (route.action) {
        case "pause":
        case "resume":
          return {
            navigation: closed,
            effect: { kind: "capture", paused: route.action === "pause" },
          };
        case "retry-sync":
          return { navigation: closed, effect: { kind: "retry-sync" } };
        case "paste-plain":
          return { navigation: closed, effect: { kind: "paste-plain" } };
      }
  }
}

function navigationOnly(navigation: Navigation) {
  return { navigation, effect: null };
}

/** Whether the library search belongs in the title bar for this state. */
export function showsTopSearch(state: Navigation): boolean {
  return (
    !state.settingsOpen &&
    state.view.kind !== "stack" &&
    state.view.kind !== "trash" &&
    state.view.kind !== "transfers"
  );
}

/** What Escape does when it is the window's to take; null when it hides the window. */
export function escapeNavigation(state: Navigation): Navigation | null {
  if (state.settingsOpen) return { ...state, settingsOpen: false };
  if (state.view.kind === "transfers") return { ...state, view: ALL };
  return null;
}
