// The main window's page: navigation state, the title bar's search and buttons, the workspace by
// view, and everything that reaches the page from outside it (links and launch activations,
// file-manager requests, global hotkeys, tray events, capture state, in-app shortcuts, Escape).
// What the window says back to the user is the feedback layer's.
import {
  lazy,
  Suspense,
  useCallback,
  useEffect,
  useMemo,
  useReducer,
  useRef,
  useState,
  type ReactNode,
} from "react";
import type { ClipCard } from "@tarno/core/card";
import { isDesktopHost } from "../bridge";
import { logInfo } from "../errors/log";
import { NATIVE_ERROR_EVENT } from "../errors/invokeNative";
import {
  FeedbackLayer,
  StatusBar,
  useFeedback,
  useFeedbackState,
  type LinkActions,
} from "../feedback";
import { libraryApi, libraryStoreFor } from "../library/libraryApi";
import { useLibraryView } from "../library/useLibraryView";
import { deepLinks, platform } from "../platform/adapter";
import { useHiddenLong } from "../shell/hiddenRelease";
import { holdEarlyKeys, type EarlyKeys } from "../shell/viewReady";
import { LibraryPending, LoadingStatus } from "../shell/loading";
import { WindowShell } from "../shell/TitleBar";
import {
  useDevices,
  useLegacyDevices,
  useLibrary,
  useLibraryLoaded,
  useStoreStatus,
  usePasteStackIds,
  useSettings,
  useStoreCards,
} from "../store/hooks";
import { NewCollectionDialog } from "./collections";
import { detailStoreOf, pageDetailPlatform } from "./detail/pageDetail";
import { openExternalUrl } from "./detail/openUrl";
// The style sheets of the views loaded on demand stay in this one, where they always were, so
// that the rules after them still win.
import "./detail/detail.css";
import type { ClipTransformPanel as TransformPanelView } from "./ai/ClipTransformPanel";
import "./ai/ai.css";
import { savedPromptsOf } from "./ai/savedPrompts";
import { LinkPreviewCard } from "../links/LinkPreviewCard";
import { pageClipRepo } from "../store/pageStore";
import { platform as corePlatform } from "../platform/adapter";
import { ActivationQueue, parseDeepLink } from "./main/deepLinks";
import { explorerDrainer } from "./main/explorer";
import {
  CONCEALED_LATEST,
  HOTKEY_SETTINGS,
  hotkeySync,
  pasteFailedHud,
  stackStartHud,
} from "./main/hotkeys";
import {
  ALL,
  INITIAL_NAVIGATION,
  applyRoute,
  escapeNavigation,
  navigate,
  showsTopSearch,
  type Navigation,
  type NavigationRequest,
  type OnboardingStep,
  type RouteEffect,
} from "./main/navigation";
import { initialOnboardingStep } from "./main/onboarding";
import { OnboardingLayer } from "./main/OnboardingLayer";
import { useMainServices, type MainServices } from "./main/services";
import "./settings/settings.css";
import { shortcutResolver, tooltipWithKeys, type AppCommand } from "./main/shortcutSeam";
import { mainSlots } from "./main/slots";
import { LIBRARY_UNAVAILABLE_COUNT, LibraryUnavailable } from "./main/LibraryUnavailable";
import { TitleButtons } from "./main/TitleButtons";
import { useNarrowLayout } from "./main/layout";
import { windowList } from "./main/windowList";
import { FOCUS_SEARCH_EVENT, SearchBox } from "./search/SearchBox";
import { keyboardHelpSections } from "@tarno/core/shortcuts";
import { detectPlatform } from "../foundations/detect";
import { KeyboardHelp } from "./keyboard";
import { connectKeyboard } from "./keyboard/connect";
import { CommandPalette, usePalette } from "./palette";
import "./main/main.css";
import type { VerificationSettings } from "../foundations/verification";
import type { DetailStore } from "./detail";
import { useSyncStatus } from "../store/syncStatus";
import { viewDrawn } from "../shell/viewReady";
import "./trash/trash.css";
import "./agents/mcp.css";
import "./backup/backup.css";
import "./sync/sync.css";
import "./devices/devices.css";

// The settings and the clip detail panel load when first opened, and after the first frame. The
// detail's transform section comes with the detail, the only view that shows it.
const loadSettings = () => import("./main/settingsPage");
let ClipTransformPanel: typeof TransformPanelView | null = null;
const loadDetail = () =>
  Promise.all([import("./detail/ClipDetail"), import("./ai/ClipTransformPanel")]).then(
    ([detail, transform]) => {
      ClipTransformPanel = transform.ClipTransformPanel;
      return { default: detail.ClipDetail };
    },
  );
const SettingsHost = lazy(loadSettings);
const ClipDetail = lazy(loadDetail);
void viewDrawn().then(() => Promise.all([loadSettings(), loadDetail()]).catch(() => undefined));

const LIBRARY_OPENING = "The library is still opening. Try again in a moment.";
const refuse = () => Promise.reject(new Error(LIBRARY_OPENING));
/** The detail panel's store before the page's clip store has opened: every change is refused. */
const UNOPENED_DETAIL_STORE: DetailStore = {
  getSnapshot: () => [],
  cardsOf: async () => [],
  editClip: refuse,
  setClipLanguage: refuse,
  createTransformedClip: refuse,
  createGeneratedClip: refuse,
  setExpiry: refuse,
  setLocalOnly: refuse,
  hasLikelySynced: () => false,
  plaintextOf: refuse,
  createCollection: refuse,
  setClipCollection: refuse,
  rerunAi: refuse,
  removeAiData: refuse,
  recordAiFeedback: refuse,
  correctAiData: refuse,
  updateSnippetSettings: refuse,
  imageBytes: async () => null,
  imageFailureReason: async () => null,
  listRevisions: refuse,
  restoreRevision: refuse,
};

connectKeyboard();

const EDITABLE = "input, textarea, select, [contenteditable]:not([contenteditable='false'])";

function focusSearchNextFrame(query?: string): void {
  requestAnimationFrame(() =>
    window.dispatchEvent(
      new CustomEvent(FOCUS_SEARCH_EVENT, query === undefined ? {} : { detail: query }),
    ),
  );
}

/**
 * The search on the next frame, unless a key is pressed before then or a modal is open: the user
 * has started on something (the palette, a shortcut), or the window was shown for a question (a
 * link's), and the focus stays where that put it.
 */
function focusSearchUnlessTyped(): void {
  let typed = false;
  const onKey = () => {
    typed = true;
  };
  window.addEventListener("keydown", onKey, true);
  requestAnimationFrame(() => {
    window.removeEventListener("keydown", onKey, true);
    if (typed || document.querySelector('[role="dialog"][aria-modal="true"]')) return;
    window.dispatchEvent(new CustomEvent(FOCUS_SEARCH_EVENT));
  });
}

function isEditableTarget(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(EDITABLE) !== null;
}

function useLatest<T>(value: T) {
  const ref = useRef(value);
  ref.current = value;
  return ref;
}

function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) {
    const cause: unknown = error.cause;
    if (typeof cause === "string" && cause !== "") return cause;
    return error.message;
  }
  return "";
}

export default function MainWindow() {
  const services = useMainServices();
  const slots = mainSlots();
  const initialStep = useMemo(
    () => initialOnboardingStep(location.search, slots.Onboarding !== null),
    // The gate is read once, when the page starts.
    [],
  );
  const [nav, dispatch] = useReducer(
    (state: Navigation, action: NavigationRequest | { kind: "replace"; state: Navigation }) =>
      action.kind === "replace" ? action.state : navigate(state, action),
    INITIAL_NAVIGATION,
    (state) =>
      initialStep ? { ...state, onboarding: { step: initialStep, progress: true } } : state,
  );
  const navRef = useLatest(nav);
  const feedback = useFeedback();
  // The window starts hidden; the walk-through that opens at start shows it once it is drawn,
  // its first step holding the focus, so nothing typed into the new window is lost.
  const shownAtStart = useRef(initialStep === null);
  const showAtStart = useCallback(() => {
    if (shownAtStart.current) return;
    shownAtStart.current = true;
    void platform.tray.openMainWindow().catch(() => undefined);
  }, []);

  if (nav.onboarding && slots.Onboarding) {
    return (
      <OnboardingLayer
        Onboarding={slots.Onboarding}
        step={nav.onboarding.step}
        progress={nav.onboarding.progress}
        store={slots}
        onClose={() => dispatch({ kind: "onboarding", step: null })}
        onShown={showAtStart}
      />
    );
  }

  return (
    <MainLayout
      nav={nav}
      navRef={navRef}
      dispatch={dispatch}
      services={services}
      feedbackToast={feedback.toast}
    />
  );
}

interface LayoutProps {
  nav: Navigation;
  navRef: { current: Navigation };
  dispatch: (action: NavigationRequest | { kind: "replace"; state: Navigation }) => void;
  services: MainServices;
  feedbackToast: (message: string, options?: { timeoutMs?: number }) => void;
}

function MainLayout({ nav, navRef, dispatch, services, feedbackToast }: LayoutProps) {
  const composerKeys = useRef<EarlyKeys | null>(null);
  const hiddenLong = useHiddenLong();
  const feedback = useFeedback();
  const feedbackState = useFeedbackState();
  const settings = useSettings() as Record<string, unknown>;
  useLibrary();
  const storeLoaded = useLibraryLoaded();
  const storeStatus = useStoreStatus();
  const libraryFailed = storeStatus.phase === "failed";
  const native = useLibraryView("main");
  const storeCards = useStoreCards();
  const devices = useDevices();
  const legacy = useLegacyDevices();
  const stackIds = usePasteStackIds();
  const slots = mainSlots();
  const [query, setQuery] = useState("");
  const [searching, setSearching] = useState(false);
  const narrow = useNarrowLayout();
  const [capturePaused, setCapturePaused] = useState(false);
  const [draggedIds, setDraggedIds] = useState<readonly string[]>([]);
  const [detailCard, setDetailCard] = useState<ClipCard | null>(null);
  const [shownCount, setShownCount] = useState<{ shown: number | null; more: boolean } | null>(
    null,
  );
  // The library view's list as it shows it; the window's list until the view reports one.
  const [shownClips, setShownClips] = useState<readonly ClipCard[] | null>(null);
  const settingsRef = useLatest(settings);
  const selectedRef = useLatest(nav.selectedId);
  const servicesRef = useLatest(services);
  const desktop = isDesktopHost();
  const list = useMemo(
    () => windowList(native, storeCards, desktop),
    [native, storeCards, desktop],
  );
  const overrides = (settings.appShortcuts ?? {}) as Record<string, string>;
  const fullText = settings.fullTextSearchEnabled === true;
  const loading = !feedbackState.nativeErrorSeen && !native.loaded && !storeLoaded;
  const total = list.total;
  const transfers = slots.useTransfersInProgress();
  const TransferPrompt = slots.TransferPrompt;
  const pairedDevices = devices.filter((d) => (d as { paired?: boolean }).paired).length;

  const go = dispatch;
  const setView = useCallback((view: Navigation["view"]) => go({ kind: "view", view }), [go]);

  // ---- the open clip --------------------------------------------------------------------
  useEffect(() => {
    const id = nav.selectedId;
    // With nothing selected the card stays until the panel's exit animation has played.
    if (!id) return;
    const listed = list.clips.find((card) => card.id === id);
    if (listed) {
      setDetailCard(listed);
      return;
    }
    let live = true;
    void services.clip(id).then(
      (card) => live && setDetailCard(card ?? null),
      () => live && setDetailCard(null),
    );
    return () => {
      live = false;
    };
  }, [nav.selectedId, list.clips, services]);

  // ---- the detail panel's store and platform ----------------------------------------------
  const detailStore = useMemo(() => {
    const repo = storeLoaded ? pageClipRepo() : null;
    return repo ? detailStoreOf(repo) : null;
  }, [storeLoaded]);
  const detailPlatform = useMemo(
    () => pageDetailPlatform(() => settingsRef.current as VerificationSettings),
    [settingsRef],
  );
  const storeCollections = useMemo(
    () => (storeLoaded ? (pageClipRepo()?.getCollections() ?? []) : []),
    // The panel reads the names again whenever a clip opens.
    [storeLoaded, detailCard],
  );

  // ---- link confirmations --------------------------------------------------------------
  const linkActions: LinkActions = useMemo(
    () => ({
      pastePlain: (clip) => services.paste(clip, true),
      copy: (clip) => services.copy(clip),
      setCapturePaused: async (paused) => {
        const state = await services.setCapturePaused(paused);
        setCapturePaused(state.paused);
      },
    }),
    [services],
  );

  const openStep = useCallback(
    (step: OnboardingStep) => {
      if (slots.Onboarding) go({ kind: "onboarding", step, progress: false });
      else feedbackToast("Setup is not available in this build yet.");
    },
    [go, slots.Onboarding, feedbackToast],
  );

  const runEffect = useCallback(
    async (effect: RouteEffect) => {
      const svc = servicesRef.current;
      switch (effect.kind) {
        case "focus-search":
          focusSearchNextFrame(effect.query);
          return;
        case "select-latest": {
          const latest = svc.latest();
          if (latest) go({ kind: "select", id: latest.id });
          return;
        }
        case "pairing":
          openStep("pairing");
          return;
        case "copy": {
          const clip = effect.id ? await svc.clip(effect.id) : svc.latest();
          if (!clip || clip.concealed) feedback.toast("That clip is not available");
          else feedback.askLink({ kind: "copy", clip });
          return;
        }
        case "capture":
          feedback.askLink({ kind: "capture", paused: effect.paused });
          return;
        case "retry-sync":
          svc.retrySync();
          return;
        case "paste-plain": {
          const latest = svc.latest();
          if (!latest) return;
          if (latest.concealed) feedback.toast("Latest clip is concealed");
          else feedback.askLink({ kind: "paste", clip: latest });
          return;
        }
      }
    },
    [feedback, go, openStep, servicesRef],
  );

  const handleLink = useCallback(
    (link: string) => {
      const route = parseDeepLink(link);
      if (!route) return;
      logInfo("deep-link.route", { kind: route.kind });
      const { navigation, effect } = applyRoute(navRef.current, route);
      navRef.current = navigation;
      go({ kind: "replace", state: navigation });
      if (effect) void runEffect(effect);
    },
    [go, navRef, runEffect],
  );

  // ---- activations, deep links and file-manager requests (desktop host only) ------------
  useEffect(() => {
    if (!desktop) return;
    const queue = new ActivationQueue(
      {
        takePending: () => platform.platform.takePendingActivations(),
        startLinks: () => deepLinks.getCurrent(),
      },
      handleLink,
    );
    const drainExplorer = explorerDrainer({
      take: () => platform.platform.takePendingExplorerRequests(),
      toast: (message) => feedback.toast(message),
      captureFile: (path) => servicesRef.current.captureFile(path),
      showLatest: () => {
        const latest = servicesRef.current.latest();
        go({ kind: "close-settings" });
        go({ kind: "view", view: ALL });
        if (latest) go({ kind: "select", id: latest.id });
      },
    });
    void queue.drain();
    void drainExplorer();
    const onFocus = () => {
      void queue.drain();
      void drainExplorer();
    };
    window.addEventListener("focus", onFocus);
    const stops = [
      deepLinks.onOpenUrl((links) => void queue.deliver(links)),
      platform.platform.onActivationPending(() => void queue.drain()),
      platform.platform.onExplorerPending(() => void drainExplorer()),
    ];
    return () => {
      window.removeEventListener("focus", onFocus);
      for (const stop of stops) stop();
    };
  }, [desktop, feedback, go, handleLink, servicesRef]);

  // ---- capture state --------------------------------------------------------------------
  useEffect(() => {
    void services.captureState().then(
      (state) => setCapturePaused(state.paused),
      () => undefined,
    );
    const stopState = services.onCaptureChanged((state) => setCapturePaused(state.paused));
    const stopProgress = platform.capture.onProgress((progress) => {
      if (progress.phase === "saved") void libraryStoreFor("main").syncAfterCapture();
    });
    return () => {
      stopState();
      stopProgress();
    };
  }, [services]);

  // ---- global hotkeys: registration with write-back -------------------------------------
  const syncHotkeys = useMemo(
    () =>
      hotkeySync({
        register: (setting, accelerator) =>
          servicesRef.current.registerHotkey(setting, accelerator),
        writeBack: (setting, bound) => servicesRef.current.updateSetting(setting, bound),
      }),
    [servicesRef],
  );
  const hotkeyValues = HOTKEY_SETTINGS.map(([key]) => settings[key]);
  useEffect(() => {
    if (!desktop) return;
    void syncHotkeys(settingsRef.current as never);
    // Registered once at start and again whenever one of the four changes.
  }, [desktop, syncHotkeys, ...hotkeyValues]);

  // ---- hotkey events --------------------------------------------------------------------
  useEffect(() => {
    const pastePlain = async () => {
      const svc = servicesRef.current;
      const latest = svc.latest();
      if (!latest) return;
      if (latest.concealed) {
        svc.showHud(CONCEALED_LATEST);
        return;
      }
      try {
        await svc.paste(latest, true);
      } catch (error) {
        if (feedback.copiedInstead(error)) return;
        svc.showHud(pasteFailedHud(errorText(error)));
      }
    };
    const startStack = async () => {
      const svc = servicesRef.current;
      const hud = stackStartHud(await svc.startStack().catch(() => ({ kind: "failed" }) as const));
      if (hud) svc.showHud(hud);
    };
    const stops = [
      platform.hotkey.onPastePlain(() => void pastePlain()),
      platform.hotkey.onCreateClip(() => {
        // The composer takes the keys typed before its field is focused.
        if (!navRef.current.composerOpen) composerKeys.current ??= holdEarlyKeys();
        go({ kind: "composer", open: true });
      }),
      platform.hotkey.onStartStack(() => void startStack()),
    ];
    return () => stops.forEach((stop) => stop());
  }, [feedback, go, navRef, servicesRef]);

  // After the composer's field took the focus, and after this commit (a replay is a render).
  useEffect(() => {
    const keys = composerKeys.current;
    if (!keys || !nav.composerOpen) return;
    composerKeys.current = null;
    void Promise.resolve().then(() => keys.replay());
  }, [nav.composerOpen]);

  // ---- tray and window events -----------------------------------------------------------
  useEffect(() => {
    const stops = [
      platform.tray.onWindowShown(() => {
        go({ kind: "window-shown" });
        focusSearchUnlessTyped();
      }),
      platform.tray.onOpenSettings(() => go({ kind: "settings", tab: "General" })),
      platform.tray.onOpenUpdates((flag) =>
        go({ kind: "settings", tab: "General", checkUpdates: flag === true }),
      ),
      platform.tray.onOpenClip((id) => {
        if (typeof id === "string") go({ kind: "show-clip", id });
      }),
      platform.tray.onOpenLibrary((payload) => {
        const target = (payload ?? {}) as {
          stack?: boolean;
          collectionId?: string | null;
          search?: boolean;
        };
        go({
          kind: "library",
          stack: target.stack === true,
          collectionId: target.collectionId ?? null,
        });
        if (target.search) focusSearchNextFrame();
      }),
    ];
    return () => stops.forEach((stop) => stop());
  }, [go]);

  // ---- native errors --------------------------------------------------------------------
  useEffect(() => {
    const onError = (event: Event) => void feedback.nativeError((event as CustomEvent).detail);
    window.addEventListener(NATIVE_ERROR_EVENT, onError);
    return () => window.removeEventListener(NATIVE_ERROR_EVENT, onError);
  }, [feedback]);

  // ---- sync status ----------------------------------------------------------------------
  // The status of this window's sync; with one device the bar reads local whatever it says.
  const syncStatus: string | null = useSyncStatus();
  useEffect(() => {
    if (desktop) feedback.syncStatusChanged(syncStatus, pairedDevices);
  }, [desktop, feedback, syncStatus, pairedDevices]);

  // ---- in-app shortcuts -----------------------------------------------------------------
  const runCommand = useCallback(
    (command: AppCommand) => {
      switch (command) {
        case "palette":
        case "help":
          go({ kind: "toggle-overlay", overlay: command });
          return;
        case "settings":
          go({ kind: "settings", tab: "General" });
          return;
        case "search":
          go({ kind: "close-settings" });
          go({ kind: "view", view: ALL });
          focusSearchNextFrame();
          return;
        case "paste-stack":
          go({ kind: "stack" });
          return;
        case "trash":
          go({ kind: "settings", tab: "Trash" });
          return;
        case "new-clip":
          go({ kind: "composer", open: true });
          return;
        case "toggle-capture":
          void servicesRef.current.setCapturePaused(!capturePausedRef.current).then(
            (state) => setCapturePaused(state.paused),
            (error: unknown) => feedback.toast(errorText(error) || "Capture change failed"),
          );
          return;
        case "pair-device":
          openStep("pairing");
          return;
        case "setup-ai":
          openStep("models");
          return;
        case "send-files":
          go({ kind: "transfers" });
          return;
      }
    },
    [feedback, go, openStep, servicesRef],
  );
  const capturePausedRef = useLatest(capturePaused);
  const linkOpen = feedbackState.link !== null;
  const modalOpen = useLatest({
    shortcutsBlocked: nav.onboarding !== null || nav.composerOpen || linkOpen,
    escapeBlocked:
      nav.onboarding !== null ||
      nav.composerOpen ||
      linkOpen ||
      nav.overlay !== null ||
      nav.selectedId !== null ||
      feedbackState.conceal !== null ||
      nav.newCollectionOpen,
  });
  const overridesRef = useLatest(overrides);

  // ---- command palette ------------------------------------------------------------------
  const paletteNavigation = useMemo(() => {
    const open = (view: Navigation["view"]) => {
      go({ kind: "close-settings" });
      go({ kind: "view", view });
    };
    return {
      openCollection: (id: string) => open({ kind: "collection", id }),
      openSmartCollection: (id: string) => open({ kind: "smart", id }),
      openType: (type: string) => open({ kind: "type", type }),
      openLabel: (label: string) => open({ kind: "label", label }),
      openClip: (id: string) => go({ kind: "show-clip", id }),
    };
  }, [go]);
  const palette = usePalette({
    platform: detectPlatform(),
    capturePaused,
    clips: shownClips ?? list.clips,
    runCommand,
    ...paletteNavigation,
  });

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (modalOpen.current.shortcutsBlocked) return;
      const target = event.target;
      if (target instanceof Element && target.closest(".shortcut-capture")) return;
      const command = shortcutResolver().match(event, overridesRef.current, {
        inEditable: isEditableTarget(target),
        paletteOrHelpOpen: navRef.current.overlay !== null,
      });
      if (!command) return;
      event.preventDefault();
      runCommand(command);
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [modalOpen, navRef, overridesRef, runCommand]);

  // ---- Ctrl+Z: the newest change that can be taken back ---------------------------------
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.repeat || event.key.toLowerCase() !== "z") return;
      if (!(event.ctrlKey || event.metaKey) || event.altKey || event.shiftKey) return;
      // A text field keeps its own undo, and a question on screen is answered first.
      if (modalOpen.current.shortcutsBlocked || isEditableTarget(event.target)) return;
      if (document.querySelector('[role="dialog"], [role="alertdialog"]')) return;
      if (feedback.undoLatest()) event.preventDefault();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [feedback, modalOpen]);

  // ---- Escape ---------------------------------------------------------------------------
  useEffect(() => {
    if (!desktop) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.repeat || event.defaultPrevented) return;
      if (modalOpen.current.escapeBlocked) return;
      const target = event.target;
      const searchField = target instanceof Element && target.classList.contains("top-search");
      if (!searchField && isEditableTarget(target)) return;
      if (document.querySelector('[role="dialog"], [role="menu"], [role="alertdialog"]')) return;
      event.preventDefault();
      const next = escapeNavigation(navRef.current);
      if (next) go({ kind: "replace", state: next });
      else servicesRef.current.closeWindow();
    };
    window.addEventListener("keydown", onKeyDown);
    return () => window.removeEventListener("keydown", onKeyDown);
  }, [desktop, go, modalOpen, navRef, servicesRef]);

  // ---- library callbacks ----------------------------------------------------------------
  const callbacks = useMemo(
    () => ({
      open: (card: ClipCard) => go({ kind: "toggle-select", id: card.id }),
      copy: (card: ClipCard) => void feedback.showOutcome(() => services.copy(card), "Copied"),
      paste: (card: ClipCard) =>
        void feedback.showOutcome(() => services.paste(card, false), "Pasted"),
      pastePlain: (card: ClipCard) =>
        void feedback.showOutcome(() => services.paste(card, true), "Pasted"),
      copyPlain: (card: ClipCard) => {
        if (!card.concealed) void services.copyText(card).catch(() => undefined);
      },
      pin: async (card: ClipCard) => {
        // The card turns at once; a refused change turns it back and the list is read anew, so
        // that it shows what the library holds.
        libraryApi.optimisticPinned(card.id, !card.pinned);
        try {
          await services.setPinned(card, !card.pinned);
        } catch (error) {
          libraryApi.optimisticPinned(card.id, card.pinned);
          feedback.toast(errorText(error) || "Could not update clip");
          await libraryApi.reloadMain().catch(() => undefined);
        }
      },
      addToStack: async (card: ClipCard) => {
        try {
          const added = await services.addToStack(card);
          feedback.toast(
            added.already ? "Already in the stack" : `Added to stack · ${added.count}`,
          );
        } catch (error) {
          feedback.toast(errorText(error) || "Could not add to stack");
        }
      },
      remove: async (ids: readonly string[]) => {
        if (navRef.current.selectedId && ids.includes(navRef.current.selectedId)) {
          go({ kind: "select", id: null });
        }
        try {
          feedback.pushUndo(await services.removeClips(ids));
        } catch (error) {
          feedback.toast(errorText(error) || "Could not delete that");
        }
      },
      conceal: (card: ClipCard) => feedback.askConceal(card),
      drag: (ids: readonly string[]) => setDraggedIds(ids),
      showAll: () => setView(ALL),
      pairDevice: () => openStep("pairing"),
      newSnippet: () => go({ kind: "composer", open: true }),
    }),
    [feedback, go, navRef, openStep, services, setView],
  );

  // ---- drawing --------------------------------------------------------------------------
  const onSendFiles = () => go({ kind: "toggle-transfers" });
  const searchShown = showsTopSearch(nav) && !narrow;
  const Library = slots.Library;
  const librarySlotProps = {
    view: nav.view,
    onView: setView,
    query,
    onQuery: setQuery,
    selectedId: nav.selectedId,
    cards: list.clips,
    hasMore: list.hasMore,
    loadMore: list.loadMore,
    capturePaused,
    callbacks,
    draggedIds,
    onShownCount: (shown: number | null, more: boolean) => setShownCount({ shown, more }),
    searchInView: narrow,
    total,
    onSearching: setSearching,
    onShownClips: setShownClips,
  };

  let workspace: ReactNode;
  if (nav.settingsOpen) {
    workspace = (
      <Suspense fallback={<LoadingStatus label="Opening…" />}>
        <SettingsHost
          tab={nav.settingsTab}
          onTab={(tab) => go({ kind: "settings", tab })}
          checkForUpdatesToken={nav.updateToken}
          onOpenSetup={openStep}
        />
      </Suspense>
    );
  } else if (nav.view.kind === "transfers") {
    const Transfers = slots.Transfers;
    workspace = (
      <main className="main-workspace">
        {Transfers ? (
          <Transfers
            onOpenSettings={() => go({ kind: "settings", tab: "File transfers" })}
            onOpenSyncSettings={() => go({ kind: "settings", tab: "Sync" })}
            onPairDevice={() => go({ kind: "settings", tab: "Devices" })}
          />
        ) : (
          <div className="workspace-unavailable" role="status">
            Sending files to your other devices is not available in this build yet.
          </div>
        )}
      </main>
    );
  } else if (libraryFailed) {
    workspace = (
      <main className="main-workspace">
        <LibraryUnavailable
          reason={storeStatus.error ?? ""}
          onRetry={() => services.reopenLibrary()}
        />
      </main>
    );
  } else if (loading || hiddenLong) {
    workspace = (
      <main className="main-workspace" data-empty-workspace={hiddenLong ? "" : undefined}>
        <LibraryPending loading={loading && !hiddenLong} />
      </main>
    );
  } else if (nav.view.kind === "stack") {
    const Stack = slots.Stack;
    workspace = (
      <main className="main-workspace">
        {Stack ? (
          <Stack onBrowse={() => setView(ALL)} onBack={() => setView(ALL)} />
        ) : (
          <div className="workspace-unavailable" role="status">
            The paste stack view is not available in this build yet.
          </div>
        )}
      </main>
    );
  } else if (nav.view.kind === "trash") {
    workspace = (
      <main className="main-workspace">
        <LoadingStatus label="Opening Trash…" />
      </main>
    );
  } else {
    workspace = (
      <main className="main-workspace">
        <Suspense fallback={<LoadingStatus label="Opening…" />}>
          <Library {...librarySlotProps} />
        </Suspense>
      </main>
    );
  }

  const Composer = slots.Composer;
  // The count of a narrowed library: the view's own when it reports one, else the list's.
  const libraryShown =
    !nav.settingsOpen && !["stack", "trash", "transfers"].includes(nav.view.kind);
  const narrowed = nav.view.kind !== "all" || query.trim() !== "";
  const visible = shownCount ?? {
    shown: narrowed ? list.clips.length : null,
    more: narrowed && list.hasMore,
  };

  return (
    <WindowShell
      title={nav.settingsOpen ? "Settings" : ""}
      center={
        searchShown ? (
          <SearchBox
            value={query}
            onChange={setQuery}
            fullTextSearch={fullText}
            total={total}
            searching={searching}
          />
        ) : undefined
      }
      controls={
        <TitleButtons
          newTooltip={tooltipWithKeys("New", "new-clip", overrides)}
          sendTooltip={
            transfers > 0
              ? `Send files (${transfers} in progress)`
              : tooltipWithKeys("Send files", "send-files", overrides)
          }
          settingsTooltip={tooltipWithKeys("Settings", "settings", overrides)}
          transfersInProgress={transfers}
          transfersOpen={nav.view.kind === "transfers"}
          settingsOpen={nav.settingsOpen}
          onNewClip={() => go({ kind: "composer", open: true })}
          onNewCollection={() => go({ kind: "new-collection", open: true })}
          onSendFiles={onSendFiles}
          onSettings={() => go({ kind: "toggle-settings" })}
        />
      }
    >
      <div className="main-body">
        {workspace}
        {detailCard && !nav.settingsOpen && (
          <Suspense fallback={null}>
            <ClipDetail
              clip={detailCard}
              open={nav.selectedId === detailCard.id}
              onExited={() => setDetailCard((card) => (selectedRef.current ? card : null))}
              store={detailStore ?? UNOPENED_DETAIL_STORE}
              platform={detailPlatform}
              onClose={() => go({ kind: "select", id: null })}
              onTogglePin={(card) => void callbacks.pin(card)}
              onAddToStack={(card) => void callbacks.addToStack(card)}
              onDelete={(card) => void callbacks.remove([card.id])}
              onConceal={callbacks.conceal}
              onCopy={callbacks.copy}
              onCopyText={(text) =>
                void corePlatform.clipboard.copyText(text).catch(() => undefined)
              }
              onSave={(card, title, body) =>
                pageClipRepo()
                  ?.editClip(card.id, body === undefined ? { title } : { title, body })
                  .catch((error: unknown) =>
                    feedback.toast(errorText(error) || "Could not save that"),
                  )
              }
              onSetType={(card, type) => {
                const repo = pageClipRepo();
                return repo ? repo.setClipType(card.id, type) : Promise.reject(new Error(""));
              }}
              collections={storeCollections}
              onSetCollection={(card, id, member) =>
                pageClipRepo()?.setClipCollection(card.id, id, member)
              }
              onOpenClip={(id) => go({ kind: "select", id })}
              onSelectLabel={(label) => setView({ kind: "label", label })}
              peerCount={pairedDevices}
              renderTransform={(card, text) =>
                ClipTransformPanel && (
                  <ClipTransformPanel
                    clip={card}
                    text={card.kind === "image" ? (card.ocrText ?? "") : text}
                    aiTransformsEnabled={settings.aiTransformsEnabled !== false}
                    savedPrompts={savedPromptsOf(settings.savedPrompts)}
                    onSavedPromptsChange={(next) =>
                      void services.updateSetting("savedPrompts", next)
                    }
                    onSave={async (output, preset, model) => {
                      const repo = pageClipRepo();
                      if (!repo) throw new Error(LIBRARY_OPENING);
                      go({
                        kind: "select",
                        id: await repo.createGeneratedClip(output, [card.id], preset.id, model),
                      });
                    }}
                    onCopy={(text) =>
                      void corePlatform.clipboard.copyText(text).catch(() => undefined)
                    }
                  />
                )
              }
              renderLinkCard={(card) =>
                card.link?.url ? (
                  <LinkPreviewCard
                    clipId={card.id}
                    preview={{ ...card.link, url: card.link.url }}
                    actions={{
                      pictureOf: () => null,
                      openUrl: openExternalUrl,
                      refresh: (id) => pageClipRepo()?.refreshLinkPreview(id) ?? refuse(),
                      remove: (id) => pageClipRepo()?.removeLinkPreview(id) ?? refuse(),
                      block: (id, domain) =>
                        pageClipRepo()?.blockPreviewDomain(id, domain) ?? refuse(),
                    }}
                  />
                ) : null
              }
            />
          </Suspense>
        )}
      </div>
      <FeedbackLayer linkActions={linkActions} setConcealed={services.setConcealed} />
      {TransferPrompt && <TransferPrompt />}
      {nav.overlay === "palette" && (
        <CommandPalette
          commands={palette.commands}
          onSearch={palette.onSearch}
          onClose={() => go({ kind: "overlay", overlay: null })}
        />
      )}
      {nav.overlay === "help" && (
        <KeyboardHelp
          sections={keyboardHelpSections(settings, detectPlatform())}
          onClose={() => go({ kind: "overlay", overlay: null })}
          onCustomize={() => {
            go({ kind: "overlay", overlay: null });
            go({ kind: "settings", tab: "Shortcuts" });
          }}
        />
      )}
      {nav.newCollectionOpen && (
        <NewCollectionDialog
          onCreate={(name, icon, color) => slots.createCollection(name, icon, color)}
          onClose={() => go({ kind: "new-collection", open: false })}
        />
      )}
      {nav.composerOpen && (
        <Composer
          onClose={() => go({ kind: "composer", open: false })}
          startKind={nav.view.kind === "snippets" ? "snippet" : "text"}
          onSaved={(saved) => {
            go({ kind: "view", view: saved.kind === "snippet" ? { kind: "snippets" } : ALL });
            if (saved.id) go({ kind: "select", id: saved.id });
            feedback.toast("Saved");
          }}
        />
      )}
      <StatusBar
        syncStatus={syncStatus}
        pairedDevices={pairedDevices}
        visibleCount={libraryShown ? visible.shown : null}
        more={libraryShown && visible.more}
        total={total}
        countLabel={libraryFailed ? LIBRARY_UNAVAILABLE_COUNT : undefined}
        legacyDevices={legacy.length}
        stackCount={stackIds.length}
        onOpenStack={() => go({ kind: "stack" })}
      />
    </WindowShell>
  );
}
