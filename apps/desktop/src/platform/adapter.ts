// The one object through which pages reach the core: each key calls one command, grouped by area.
// Outside the desktop host every key answers a fixed preview value, so the pages run in a plain
// browser for design work.
import { invokeNative, listenNative, NO_PREVIEW } from "../errors/invokeNative";
import { isDesktopHost, type JsonCommandName } from "../bridge";
import type { ClipCard } from "@tarno/core/card";
import {
  copyCard,
  dragFlavoursOf,
  pasteCard,
  type FillInResult,
  type PasteClipSource,
  type PasteDeps,
} from "../paste/clipboardActions";
import {
  followPasteStackProgress,
  startPasteStack,
  type PasteStackOutcome,
  type StackRunState,
} from "../paste/pasteStackRun";
import { transformCatalogue } from "../paste/transforms";
import { startNativeDrag, type DraggableClip } from "./dragOut";
import { detectPlatform } from "../foundations/detect";
import {
  PREVIEW_CAPTURE_STATE,
  PREVIEW_CAPABILITIES,
  PREVIEW_INSTALLED_APPS,
  PREVIEW_PASTE_STACK_PROGRESS,
  type CaptureState,
  type InstalledApp,
  type PasteStackProgress,
} from "./preview";

export type { CaptureState, InstalledApp, PasteStackOutcome, PasteStackProgress };

let pasteSource: () => PasteClipSource | null = () => null;
let stackState: () => StackRunState | null = () => null;

/** Where paste-stack runs keep their saved state: the page's paste-stack store, when it has one. */
export function setPasteStackState(source: () => StackRunState | null): void {
  stackState = source;
}
let pasteSettings: () => { smartPasteEnabled?: boolean } = () => ({});

/** Asks for a template's fields before it is pasted; null when the user cancelled. */
export type SnippetFillIn = (
  text: string,
  card: ClipCard,
  deps: { readClipboard: () => Promise<string | null> },
) => Promise<FillInResult | null>;

// The fill-in is a view: the page's composition hands it down, and until then a template pastes
// as written.
let snippetFillIn: SnippetFillIn | null = null;

/** Installs the dialog a paste of a template asks through; null takes it away. */
export function setSnippetFillIn(fill: SnippetFillIn | null): void {
  snippetFillIn = fill;
}

/** Where pastes read clip texts, pictures and settings: the page's clip store, when it has one. */
export function setPasteSources(
  source: () => PasteClipSource | null,
  settings: () => { smartPasteEnabled?: boolean } = () => ({}),
): void {
  pasteSource = source;
  pasteSettings = settings;
}

function pasteDeps(): PasteDeps {
  const clipboard = platform.clipboard;
  return {
    commands: {
      pasteText: (text, html, plainText, cursorOffset) =>
        clipboard.pasteText(text, html, plainText, cursorOffset ?? undefined),
      pasteImage: clipboard.pasteImage,
      copyText: clipboard.copyRich,
      copyImage: clipboard.copyImage,
      targetApp: clipboard.targetApp,
      authUnavailable: platform.platform.sensitiveAuthUnavailable,
      authenticate: platform.platform.authenticateSensitive,
    },
    source: () => pasteSource(),
    platform: () => detectPlatform(),
    settings: () => pasteSettings(),
    fillIn: async (card, text) =>
      snippetFillIn
        ? snippetFillIn(text, card, { readClipboard: () => clipboard.readText() })
        : { text, cursorOffset: null },
  };
}

/** The one way keys subscribe to core events; outside the host it does nothing. */
export function listenEvent<T>(event: string, handler: (payload: T) => void): () => void {
  return listenNative<T>(event, handler);
}

export const SYNC_ERROR_BODY = "Tarno could not sync your latest changes.";

const previewOutcome = (sourceApp: string | null, ignoredReason: string | null): CaptureState => ({
  ...PREVIEW_CAPTURE_STATE,
  currentSourceApp: sourceApp,
  ignoredReason,
  lastCaptureAt: ignoredReason === null ? new Date().toISOString() : null,
});

async function notify(args: Record<string, unknown>): Promise<boolean> {
  try {
    return (await invokeNative<unknown>("show_notification", args, false)) !== false;
  } catch {
    return false;
  }
}

const accelerator =
  (command: JsonCommandName) =>
  (value: string): Promise<string> =>
    invokeNative(command, { accelerator: value }, value);

export const platform = {
  clipboard: {
    /** Pastes a clip: true when pasted, false when the fill-in was cancelled. */
    paste: (card: ClipCard, options: { plainText?: boolean } = {}) =>
      pasteCard(card, options, pasteDeps()),
    /** Puts a clip on the clipboard without pasting. */
    copy: (card: ClipCard) => copyCard(card, pasteDeps()),
    /** The whole text and HTML a drag of the card carries, read as a paste reads them. */
    dragFlavours: (card: ClipCard) => dragFlavoursOf(card, pasteDeps()),
    /** The desktop's drag of a file or image clip; false for other clips (see `startNativeDrag`). */
    dragOut: (card: DraggableClip, load?: () => Promise<DraggableClip | null>) => {
      const source = pasteSource();
      return startNativeDrag(
        card,
        {
          imageDataUrl: source?.clipboardImageDataUrl?.bind(source),
          plaintextOf: source?.plaintextOf?.bind(source),
        },
        load,
      );
    },
    pasteText: (
      text: string,
      html: string | null = null,
      plainText = false,
      cursorOffset?: number,
    ) =>
      invokeNative<null>(
        "paste_text",
        { text, html, plainText, cursorOffset: cursorOffset ?? null },
        null,
      ),
    pasteImage: (dataUrl: string) => invokeNative<null>("paste_image_data_url", { dataUrl }, null),
    copyRich: (text: string, html: string | null = null) =>
      invokeNative<null>("copy_text", { text, html }, null),
    copyImage: (dataUrl: string) => invokeNative<null>("copy_image_data_url", { dataUrl }, null),
    copyText: async (text: string): Promise<null> => {
      if (!isDesktopHost()) {
        await navigator.clipboard?.writeText(text).catch(() => undefined);
        return null;
      }
      return invokeNative<null>("copy_text", { text, html: null }, null);
    },
    targetApp: () => invokeNative<string | null>("paste_target_app", {}, null),
    /** Starts a run over these clips; a refusal or cancellation is an outcome, not a failure. */
    pasteStack: (cards: readonly ClipCard[]): Promise<PasteStackOutcome> =>
      startPasteStack(cards, {
        paste: pasteDeps(),
        state: () => stackState(),
        start: (texts, startIndex) =>
          invokeNative<boolean>("start_paste_stack", { texts, startIndex }, false),
        applyTransform: (text, id) => transformCatalogue().apply(text, id),
      }),
    /** The clipboard's text, or null when it holds none. */
    readText: () => invokeNative<string | null>("read_clipboard", {}, null),
    cancelPasteStack: () => invokeNative<null>("cancel_paste_stack", {}, null),
    pausePasteStack: (paused: boolean) => invokeNative<null>("pause_paste_stack", { paused }, null),
    skipPasteStack: () => invokeNative<null>("skip_paste_stack", {}, null),
    repeatPasteStack: () => invokeNative<null>("repeat_paste_stack", {}, null),
    resetPasteStack: () => invokeNative<null>("reset_paste_stack", {}, null),
    getPasteStackProgress: () =>
      invokeNative<PasteStackProgress>(
        "get_paste_stack_progress",
        {},
        PREVIEW_PASTE_STACK_PROGRESS,
      ),
    /** Each progress first updates the saved run state (and the history), then reaches `handler`. */
    onPasteStackProgress: (handler: (progress: PasteStackProgress) => void) =>
      listenEvent<PasteStackProgress>("paste-stack://changed", (progress) => {
        void followPasteStackProgress(progress, stackState()).then(() => handler(progress));
      }),
  },
  hotkey: {
    registerSummon: accelerator("register_summon_hotkey"),
    registerPastePlain: accelerator("register_paste_plain_hotkey"),
    registerCreateClip: accelerator("register_create_clip_hotkey"),
    registerStartStack: accelerator("register_start_stack_hotkey"),
    gnomeStripShortcut: () =>
      invokeNative<{ offered: boolean; installed: string | null }>(
        "gnome_strip_shortcut",
        {},
        {
          offered: false,
          installed: null,
        },
      ),
    installGnomeStripShortcut: accelerator("install_gnome_strip_shortcut"),
    removeGnomeStripShortcut: () =>
      invokeNative<unknown>("remove_gnome_strip_shortcut", {}, undefined),
    typesCharacter: (value: string) =>
      invokeNative<boolean>("hotkey_types_character", { accelerator: value }, false),
    bound: () => invokeNative<unknown>("bound_hotkeys", {}, null),
    setSuspended: (suspended: boolean) =>
      invokeNative<unknown>("set_global_hotkeys_suspended", { suspended }, undefined),
    onPastePlain: (handler: (payload: unknown) => void) =>
      listenEvent("hotkey://paste-plain", handler),
    onPasteIndex: (handler: (payload: unknown) => void) =>
      listenEvent("hotkey://paste-index", handler),
    onCreateClip: (handler: (payload: unknown) => void) =>
      listenEvent("hotkey://create-clip", handler),
    onStartStack: (handler: (payload: unknown) => void) =>
      listenEvent("hotkey://start-stack", handler),
    showStrip: () => invokeNative<unknown>("show_paste_strip", {}, undefined),
    hideStrip: () => invokeNative<unknown>("hide_paste_strip", {}, undefined),
  },
  tray: {
    setBadge: (state: string) => invokeNative<unknown>("set_tray_badge", { state }, undefined),
    openMainWindow: () => invokeNative<unknown>("open_main_window", {}, undefined),
    openNewClip: () => invokeNative<unknown>("open_new_clip", {}, undefined),
    openSettings: () => invokeNative<unknown>("open_settings", {}, undefined),
    openUpdates: () => invokeNative<unknown>("open_updates", {}, undefined),
    quit: () => invokeNative<unknown>("quit_app", {}, undefined),
    openLibrary: (target: Record<string, unknown> = {}) =>
      invokeNative<unknown>("open_library", { target }, undefined),
    onOpenSettings: (handler: (payload: unknown) => void) =>
      listenEvent("navigate://settings", handler),
    onWindowShown: (handler: (payload: unknown) => void) =>
      listenEvent("navigate://window-shown", handler),
    onOpenUpdates: (handler: (payload: unknown) => void) =>
      listenEvent("navigate://updates", handler),
    onOpenLibrary: (handler: (payload: unknown) => void) =>
      listenEvent("navigate://library", handler),
    onOpenClip: (handler: (payload: unknown) => void) => listenEvent("navigate://clip", handler),
  },
  capture: {
    getState: () => invokeNative<CaptureState>("get_capture_state", {}, PREVIEW_CAPTURE_STATE),
    setPaused: (paused: boolean, minutes?: number | null) => {
      const pausedForMinutes = paused ? (minutes ?? null) : null;
      return invokeNative<CaptureState>(
        "set_capture_paused",
        { paused, minutes: minutes ?? null },
        {
          ...PREVIEW_CAPTURE_STATE,
          paused,
          pausedForMinutes,
          pausedReason: !paused ? null : pausedForMinutes === null ? "manual" : "timer",
        },
      );
    },
    reportOutcome: (sourceApp?: string | null, ignoredReason?: string | null) =>
      invokeNative<CaptureState>(
        "report_capture_outcome",
        { sourceApp: sourceApp ?? null, ignoredReason: ignoredReason ?? null },
        previewOutcome(sourceApp ?? null, ignoredReason ?? null),
      ),
    restartMonitor: () =>
      invokeNative<CaptureState>("restart_clipboard_monitor", {}, PREVIEW_CAPTURE_STATE),
    // The event's own payload is not trusted to be complete: the state is read afresh.
    onStateChanged: (handler: (state: CaptureState) => void) =>
      listenEvent("capture://changed", () => {
        void platform.capture.getState().then(handler, () => undefined);
      }),
    onProgress: (handler: (progress: { phase: string; queued: number }) => void) =>
      listenEvent("tarno://capture-progress", handler),
  },
  autostart: {
    isEnabled: () => invokeNative<boolean>("get_autostart", {}, true),
    setEnabled: (enabled: boolean) => invokeNative<boolean>("set_autostart", { enabled }, enabled),
  },
  notifications: {
    syncError: (body: string = SYNC_ERROR_BODY) =>
      notify({ kind: "syncError", title: "Tarno sync needs attention", body }),
    pairingRequest: () =>
      notify({
        kind: "pairingRequest",
        title: "Tarno pairing request",
        body: "A device is requesting approval. Open Tarno to review it.",
      }),
  },
  ai: {
    /**
     * The sentence embedding of a text. Outside the desktop host, and whenever the core fails
     * (no model yet, a text with no tokens), it answers the empty list: no vector, and no
     * toast, since search simply goes on with keywords.
     */
    embedSearchText: async (text: string, kind: "passage" | "query"): Promise<number[]> => {
      if (!isDesktopHost()) return [];
      try {
        const vector = await invokeNative<unknown>(
          "embed_search_text",
          { text, kind },
          NO_PREVIEW,
          {
            announce: false,
          },
        );
        return Array.isArray(vector) && vector.every((value) => typeof value === "number")
          ? vector
          : [];
      } catch {
        return [];
      }
    },
  },
  files: {
    inspect: (path: string) =>
      invokeNative<{ exists: boolean; isFile: boolean }>(
        "inspect_file",
        { path },
        {
          exists: false,
          isFile: false,
        },
      ),
    reveal: (path: string) => invokeNative<boolean>("reveal_file", { path }, false),
    preview: (path: string) => invokeNative<boolean>("quick_look_file", { path }, false),
  },
  platform: {
    installedApps: () => invokeNative<InstalledApp[]>("installed_apps", {}, PREVIEW_INSTALLED_APPS),
    appIcon: (sourceApp: string) => invokeNative<string | null>("app_icon", { sourceApp }, null),
    otherDistribution: () => invokeNative<unknown>("other_tarno_installed", {}, null),
    capabilities: () => invokeNative<unknown>("platform_capabilities", {}, PREVIEW_CAPABILITIES),
    authenticateSensitive: () => invokeNative<boolean>("authenticate_sensitive", {}, false),
    sensitiveAuthUnavailable: () =>
      invokeNative<string | null>("sensitive_auth_unavailable", {}, null),
    lanFirewallBlocked: () => invokeNative<unknown[]>("lan_firewall_blocked", {}, []),
    openNetworkSettings: () => invokeNative<boolean>("open_network_settings", {}, false),
    accessibilityGranted: () => invokeNative<boolean>("accessibility_status", {}, true),
    requestAccessibility: () => invokeNative<boolean>("request_accessibility", {}, true),
    openAccessibilitySettings: () =>
      invokeNative<unknown>("open_accessibility_settings", {}, undefined),
    updateSpotlight: (enabled: boolean, clips: readonly unknown[]) =>
      invokeNative<boolean>("update_spotlight", { enabled, clips }, false),
    publishHandoff: (id: string, kind: string) =>
      invokeNative<boolean>("publish_handoff", { id, kind }, false),
    listMacIntentRequests: () => invokeNative<unknown[]>("list_mac_intent_requests", {}, []),
    acknowledgeMacIntentRequest: (file: string) =>
      invokeNative<boolean>("acknowledge_mac_intent_request", { file }, false),
    onPendingMacIntent: (handler: (payload: unknown) => void) =>
      listenEvent("intent://pending", handler),
    takePendingActivations: () => invokeNative<unknown[]>("take_pending_activations", {}, []),
    takePendingExplorerRequests: () =>
      invokeNative<ExplorerRequest[]>("take_pending_explorer_requests", {}, []),
    onActivationPending: (handler: () => void) =>
      listenEvent("activation://pending", () => handler()),
    onExplorerPending: (handler: () => void) => listenEvent("explorer://pending", () => handler()),
    setWindowsCaptionRegions: (regions: unknown) =>
      invokeNative<boolean>("set_windows_caption_regions", { regions }, false),
    windowsShellCapabilities: () =>
      invokeNative(
        "windows_shell_capabilities",
        {},
        {
          captionHitTesting: false,
          snapLayouts: false,
          systemBackdrop: false,
          packageIdentity: false,
        },
      ),
  },
} as const;

export type PlatformAdapter = typeof platform;

/** One file-manager request queued by the core for the main window. */
export interface ExplorerRequest {
  readonly id: number;
  readonly kind: "save-file" | "save-to-collection" | "error";
  readonly payload: string;
}

/**
 * The deep-link facility: the links the process was started with (null when none; only the main
 * window may ask) and the links of later launches, each delivered as a list.
 */
export const deepLinks = {
  getCurrent: () => invokeNative<string[] | null>("__deep_link_get_current", {}, null),
  onOpenUrl: (handler: (links: string[]) => void) =>
    listenEvent<unknown>("deep-link://new-url", (payload) => {
      if (Array.isArray(payload)) {
        handler(payload.filter((link): link is string => typeof link === "string"));
      }
    }),
} as const;
