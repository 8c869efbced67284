// The pages' clip store: one object the views and the page's services hold. It starts the
// store's parts and wires them to each other: the projection of the library the views render
// (projection.ts), the settings record (repoSettings.ts) and its ignore rules (ignoreRules.ts),
// capture intake (captureIntake.ts) and what the heads-up display says of it (captureHud.ts), the
// Trash (trash.ts), and the library-change events between pages. The library's own operations
// live beside it too (collections, mutations, creation, maintenance, clip types, pictures).
import type { CaptureInput, InstalledApp, IgnoreRule, NewIgnoreRule } from "@tarno/core/capture";
import { toClipCard, type CardContext, type ClipCard } from "@tarno/core/card";
import { isoTime, type Clip, type ClipMeta, type ClipType } from "@tarno/core/clip";
import {
  type ClipRevision,
  isLive,
  recencyKey,
  type ClipThumbnails,
  type Collection,
  type CollectionSummary,
  type PasteStackRun,
  type PasteStackSession,
  type ClipAiEnrichment,
} from "@tarno/core/records";
import { semanticSearchOn } from "@tarno/core/shared";
import { setFullTextSearchEnabled } from "../runtime/runtimeContext";
import {
  recordIrrelevantMatch as rememberRejectedMatch,
  rejectedMatchIds,
} from "../search/rejectedMatches";
import { enrichForSearch, type EnrichForSearchDeps } from "../search/enrichForSearch";
import { invokeRaw, isDesktopHost } from "../bridge";
import { decodeBase64 } from "@tarno/core/crypto";
import { openBlobText } from "../blobs/blobRefs";
import { migrateLinkImages } from "../blobs/blobMaintenance";
import { SerialQueue } from "../foundations/serialQueue";
import { invokeNative } from "../errors/invokeNative";
import { installGroupKey } from "../keys/keyStore";
import { logWarn } from "../errors/log";
import { listenEvent, platform } from "../platform/adapter";
import { type CaptureOutcome } from "../capture/commit";
import { currentSurface, type CaptureThumbnails, type ClipPayload } from "../capture/payload";
import { ClipImages, type ThumbnailSize } from "./clipImages";
import type { SearchVocabulary } from "@tarno/core/search";
import { recallVocabulary, searchClipStore, type StoreSearchOptions } from "./search";
import { canvasSurface } from "@tarno/core/canvas-surface";
import type { CapturePhase, HudMessage } from "../capture/announce";
import { LibraryChangeReceiver, LIBRARY_CHANGE_EVENT, type LibraryChange } from "./libraryChanges";
import { revealNeedsVerification, type VerificationSettings } from "../foundations/verification";
import type { LibraryHost } from "./libraryHost";
import { MutationService, trashLabel, type UndoableResult } from "./mutations";
import { CollectionService } from "./collections";
import { PasteStackStore, STACK_EVENT, STACK_REFUSES_PICTURES } from "./pasteStackStore";
import {
  ClipCreation,
  type InsertInput,
  type ManualClipInput,
  type SnippetEntry,
  type SnippetInput,
} from "./creation";
import { LibraryMaintenance, type CleanupReport, type MaintenanceHost } from "./maintenance";
import type { LoserState } from "./dedupe";
import { PREVIEW_CLIPS, previewDevices } from "./previewLibrary";
import { ClipTypes, NOT_ON_DEVICE, UNAVAILABLE_AI, type AiSeams } from "./clipTypes";
import { AiJobQueue, type AiJob } from "./aiJobs";
import { SemanticIndexManager, type SemanticIndexState } from "./semanticIndex";
import type { SettingsStorage, StorageUsage } from "../storage/types";
import { ClipProjection } from "./projection";
import { StoreSettings, type SyncPreferenceKey, type SyncPreferences } from "./repoSettings";
import { IgnoreRules } from "./ignoreRules";
import { CaptureHud, type LastCaptured } from "./captureHud";
import { CaptureIntake } from "./captureIntake";
import { TrashBin } from "./trash";
import { RemoteChanges } from "./remoteChanges";
import { DEVICES_EVENT, DeviceBook, type DeviceEntry } from "./devices";
import {
  pageRotationKeys,
  recoverRotation,
  rotateGroupKey,
  rotationOver,
  unpairDevice,
  type RotationKeys,
  type RotationProgress,
} from "./keyRotation";
import type { PresenceEntry } from "@tarno/core/sync";
import { ClipEdits } from "./clipEdits";
import { Revisions } from "./revisions";
import type { ClipRepoEngine, Listener, Settings } from "./repoEngine";
import type { BackupAccess } from "../backup/backupAccess";
import { laterBackupAccess } from "../backup/laterBackupAccess";
import type { PagePairing } from "./pairing";

export type { ClipRepoEngine, Settings } from "./repoEngine";
export type { LastCaptured } from "./captureHud";
export { CAPTURE_PROGRESS_EVENT, CAPTURE_SLOW_MS, DUPLICATE_IGNORED_REASON } from "./captureIntake";
export { SETTINGS_EVENT, type SyncPreferenceKey, type SyncPreferences } from "./repoSettings";
export { mergeByRecency } from "./projection";

/** A page without the pairing orchestrator (only the main window's has it). */
export const PAIRING_UNAVAILABLE = "Pairing devices is only available in the main window.";
/** The strip's store never holds more cards than it shows. */
export const STRIP_LIGHT_CAP = 80;
/** The main window's store while the native paged list serves its cards. */
export const MAIN_LIGHT_CAP = 100;

/** A paged list of the core that serves the window's cards in the store's place. */
export interface NativeListState {
  /** It is on and has not failed. */
  active(): boolean;
  subscribe(listener: () => void): () => void;
}

export interface ClipRepoOptions {
  engine: () => Promise<ClipRepoEngine>;
  /** The page's surface; the origin of its events. */
  surface?: string;
  /**
   * The native list that serves this window's cards; while it does, the store holds only the
   * first ones (light mode). Default: none, the store holds the whole live library.
   */
  nativeList?: NativeListState | null;
  /** Inside the desktop app: native commands and events are used. */
  desktop?: boolean;
  now?: () => Date;
  /** Outbound events to other pages; default: the core's event relay. */
  emit?: (event: string, payload: unknown) => Promise<void>;
  /** The storage maintenance the capture owner runs once per process. */
  maintenance?: () => Promise<void>;
  /** Device sync and the AI job queue, when this page has them. */
  sync?: {
    push(): void;
    becomeOwner?(): void;
    /** Stops device sync until the next restart. */
    stop?(): Promise<void>;
    restart?(reason: string): Promise<void>;
    setStatus?(status: string): void;
    rekeyBlobs?(reason: string): Promise<void>;
    /** Starts fetching full pictures from peers. */
    prefetchImages?(): void | Promise<void>;
    /** Asks peers for a picture that is missing or damaged here. */
    requestBlob?(blobId: string): Promise<boolean>;
  };
  /** Pairing another device: the main window's page has it. */
  pairing?: PagePairing;
  /** The AI subsystem's seams; until it arrives they answer nothing. */
  ai?: AiSeams;
  /**
   * The key store a group-key rotation works on (default: the page's); the main page gives it,
   * and then finishes at start a rotation the last run left half done.
   */
  rotationKeys?: RotationKeys;
  /**
   * When the library's background upkeep starts: once this page owns capture ("owner", the
   * desktop application), at start ("start", outside it), or never (default, for tests).
   */
  backgroundWork?: "owner" | "start";
  /** Gives an empty library the sample clips and devices (pages outside the desktop app). */
  previewLibrary?: boolean;
  /**
   * The settings record before the engine is there, for a window that reads its library late
   * (the strip): `followSettings` then reads the one record from the window's start.
   */
  settingsStorage?: () => SettingsStorage;
  /** The page's local storage, read by the settings migration. */
  localStore?: (Pick<Storage, "getItem" | "removeItem"> & Partial<Pick<Storage, "setItem">>) | null;
  /** Replaces the semantic index's backfill where the store would start one; tests count them. */
  backfillEmbeddings?: () => void;
  /** The AI subsystem's enrichment builder and providers, when this page has them. */
  enrichment?: Pick<
    EnrichForSearchDeps,
    "build" | "providers" | "language" | "storeLinkImage" | "applySuggestedType"
  >;
}

function emitThroughCore(event: string, payload: unknown): Promise<void> {
  return invokeNative<null>("__emit", { event, payload }, null).then(() => undefined);
}

export class ClipRepo {
  loaded = false;
  started = false;
  freshInstall = false;
  databaseRevision = 0;

  private engine: ClipRepoEngine | null = null;
  private backupAccess: BackupAccess | null = null;
  private startPromise: Promise<void> | null = null;
  private following = false;
  private readonly thumbnailListeners = new Set<(id?: string) => void>();
  private readonly surface: string;
  private readonly desktop: boolean;
  private readonly nativeList: NativeListState | null;
  private readonly now: () => Date;
  private readonly emit: (event: string, payload: unknown) => Promise<void>;
  private changes: LibraryChangeReceiver | null = null;
  private readonly unlisten: (() => void)[] = [];
  /** The paste stack: its list, cards, run state and history. */
  readonly stack: PasteStackStore;
  private readonly projection: ClipProjection;
  private readonly settingsStore: StoreSettings;
  private readonly rules: IgnoreRules;
  private readonly hud: CaptureHud;
  private readonly intake: CaptureIntake;
  private readonly bin: TrashBin;
  private readonly remote: RemoteChanges;
  private readonly edits: ClipEdits;
  private readonly revisions: Revisions;
  /** The paired devices: the list, renaming and presence. */
  private readonly deviceBook: DeviceBook;
  /** The background enrichment jobs of new clips. */
  readonly aiJobs: AiJobQueue;
  /** The vectors of search by meaning: their state, backfill, pause and rebuild. */
  readonly semanticIndex: SemanticIndexManager;

  constructor(private readonly options: ClipRepoOptions) {
    this.surface = options.surface ?? currentSurface();
    this.desktop = options.desktop ?? isDesktopHost();
    this.now = options.now ?? (() => new Date());
    this.emit = options.emit ?? emitThroughCore;
    this.nativeList = options.nativeList ?? null;
    const engine = () => this.requireEngine();
    const tick = () => this.tick();
    const push = () => this.options.sync?.push();
    const localStore = () =>
      options.localStore !== undefined
        ? options.localStore
        : typeof localStorage === "undefined"
          ? null
          : localStorage;
    const ai = () => options.ai ?? UNAVAILABLE_AI;
    this.aiJobs = new AiJobQueue({
      settings: () => this.settings,
      get storage() {
        return engine().storage;
      },
      cachedClip: (id) => this.byId.get(id),
      enrich: (clip) => this.enrichForSearch(clip),
      onEnriched: (id) => this.publishClipChanges([id]),
      publish: (ids) => this.publishClipChanges(ids),
      refreshSemanticIndex: () => this.semanticIndex.refresh(),
      now: () => isoTime(this.now()),
      workAllowed: (idle) => (ai().workAllowed ?? (() => ai().aiRunGate()))(idle),
      requestIdle: options.ai?.requestIdle,
      localStore: localStore(),
    });
    this.semanticIndex = new SemanticIndexManager({
      get storage() {
        return engine().storage;
      },
      settings: () => this.settings,
      workAllowed: () => ai().aiRunGate(),
      localStore: localStore(),
    });
    const backfill =
      options.backfillEmbeddings ??
      (this.desktop ? () => void this.semanticIndex.backfill().catch(() => undefined) : undefined);
    this.projection = new ClipProjection({
      engine,
      settings: () => this.settings,
      now: () => this.now(),
      surface: this.surface,
      prewarm: (clips) => void this.images.prewarm(clips),
      cap: () => this.lightCap(),
    });
    this.settingsStore = new StoreSettings({
      storage: () => engine().storage,
      records: () => this.engine?.storage ?? options.settingsStorage?.() ?? engine().storage,
      desktop: this.desktop,
      surface: this.surface,
      emit: (event, payload) => this.emit(event, payload),
      backfillEmbeddings: backfill,
      retentionChanged: async () => {
        await this.pruneHistory();
        await this.refresh();
      },
      reloadLibrary: () => this.refresh(),
      sync: options.sync,
    });
    this.deviceBook = new DeviceBook({
      engine,
      now: () => this.now(),
      surface: this.surface,
      emit: (event, payload) => this.emit(event, payload),
      computerName: async () => {
        if (!this.desktop) return null;
        const name = await invokeNative<string | null>("computer_name", {}, null, {
          announce: false,
        });
        return typeof name === "string" && name.trim() ? name.trim() : null;
      },
    });
    this.deviceBook.subscribe(() => {
      this.pairedDeviceCount = this.deviceBook.devices.length;
    });
    this.rules = new IgnoreRules({
      rules: () => this.settings.ignoreRules,
      save: (rules) => this.updateSetting("ignoreRules", rules),
      takeFreshInstall: () => {
        const fresh = this.freshInstall;
        this.freshInstall = false;
        return fresh;
      },
    });
    this.images = new ClipImages({
      storage: () => this.requireEngine().storage,
      blobStore: () => this.requireEngine().blobStore,
      group: () => this.requireEngine().group,
      groups: () => this.requireEngine().groups,
      clip: async (id) => this.byId.get(id) ?? (await this.requireEngine().storage.getClip(id)),
      thumbnails: this.projection.thumbnailsById,
      notifyThumbnail: (id) => {
        for (const listener of [...this.thumbnailListeners]) listener(id);
      },
      surface: () => canvasSurface(),
      requestBlob: (id) => void this.options.sync?.requestBlob?.(id).catch(() => false),
    });
    this.hud = new CaptureHud({
      engine,
      desktop: this.desktop,
      thumbnails: this.projection.thumbnailsById,
      isPinned: (id) => this.byId.get(id)?.pinned === true,
      togglePin: (id) => this.togglePin(id),
      remove: (ids) => this.remove(ids),
    });
    this.intake = new CaptureIntake({
      engine,
      settings: () => this.settings,
      tick,
      now: this.now,
      desktop: this.desktop,
      surface: this.surface,
      emit: (event, payload) => this.emit(event, payload),
      keep: (stop) => this.unlisten.push(stop),
      hud: this.hud,
      refreshClipIds: (ids) => this.refreshClipIds(ids),
      broadcast: (ids, operation) => this.broadcastClips(ids, operation),
      saveThumbnail: (id, size, bytes) => this.saveThumbnail(id, size, bytes),
      runHudAction: (action, clipId) => this.runHudAction(action, clipId),
      maintenance: options.maintenance,
      becameOwner: () => this.options.sync?.becomeOwner?.(),
      ownerStarted: () => {
        if (this.options.backgroundWork === "owner") void this.runBackgroundWork();
      },
      push,
      queueAi: (id) => {
        if (this.options.enrichment) this.aiJobs.queue(id);
      },
    });
    this.bin = new TrashBin({
      engine,
      projection: this.projection,
      now: () => this.now(),
      tick,
      cardContext: () => this.cardContext(),
      refreshClipIds: (ids) => this.refreshClipIds(ids),
      push,
      broadcast: (ids, operation) => this.broadcastClips(ids, operation),
    });
    this.remote = new RemoteChanges({
      engine,
      now: () => this.now(),
      desktop: this.desktop,
      surface: this.surface,
      emit: (event, payload) => this.emit(event, payload),
      loadedClips: () => this.byId.values(),
      refresh: () => this.refresh(),
      refreshTrash: () => this.refreshTrash(),
      publishClipChanges: (ids) => this.publishClipChanges(ids),
      clipboardImageDataUrl: (id) => this.images.clipboardImageDataUrl(id),
      plaintextOf: (id) => this.plaintextOf(id),
      notifyThumbnail: (id) => {
        for (const listener of [...this.thumbnailListeners]) listener(id);
      },
      backfillEmbeddings: backfill,
    });
    this.edits = new ClipEdits({
      engine,
      tick,
      now: () => this.now(),
      publishClipChanges: (ids) => this.publishClipChanges(ids),
      push,
    });
    this.revisions = new Revisions({
      engine,
      now: () => this.now(),
      editClip: (id, edit) => this.editClip(id, edit),
    });
    this.stack = new PasteStackStore({
      storage: {
        getPasteStack: () => this.requireEngine().storage.getPasteStack(),
        savePasteStack: (ids) => this.requireEngine().storage.savePasteStack(ids),
        getPasteStackSession: () => this.requireEngine().storage.getPasteStackSession(),
        savePasteStackSession: (s) => this.requireEngine().storage.savePasteStackSession(s),
        getPasteStackHistory: () => this.requireEngine().storage.getPasteStackHistory(),
        savePasteStackHistory: (h) => this.requireEngine().storage.savePasteStackHistory(h),
      },
      loaded: (id) => this.loadedCard(id),
      fetch: (ids) => this.clipItems(ids),
      broadcast: () => void this.emit(STACK_EVENT, null).catch(() => {}),
      now: this.now,
    });
  }

  /** The loaded cards in list order. */
  get items(): readonly ClipCard[] {
    return this.projection.items;
  }

  /** The loaded live clips by id. */
  get byId(): ReadonlyMap<string, Clip> {
    return this.projection.byId;
  }

  get thumbnailsById(): ReadonlyMap<string, ClipThumbnails> {
    return this.projection.thumbnailsById;
  }

  get settings(): Settings {
    return this.settingsStore.current;
  }

  /** Whether `settings` holds the stored record yet; until then it holds the defaults. */
  get settingsKnown(): boolean {
    return this.settingsStore.known;
  }

  get captureQueue(): SerialQueue {
    return this.intake.queue;
  }

  get captureQueueDepth(): number {
    return this.intake.depth;
  }

  get lastCaptured(): LastCaptured | null {
    return this.hud.lastCaptured;
  }

  /** The messages shown for captures, newest last (the heads-up display shows them in the app). */
  get announced(): readonly HudMessage[] {
    return this.hud.announced;
  }

  // ---- life cycle -------------------------------------------------------------------------

  start(): Promise<void> {
    this.startPromise ??= this.startOnce();
    return this.startPromise;
  }

  private async startOnce(): Promise<void> {
    this.started = true;
    const reading = this.readStartSettings();
    this.settingsStore.readAtStart(reading);
    const engine = await reading;
    // Until now the settings' listeners (the core's display switches among them) had the defaults.
    this.settingsStore.notify();
    // The storage's full-text rows and vectors follow these from its first write on.
    setFullTextSearchEnabled(this.settings.fullTextSearchEnabled === true);
    engine.storage.setEmbeddingsEnabled(semanticSearchOn(this.settings));
    this.unlisten.push(this.settingsStore.listen(listenEvent));
    await engine.storage.init();
    await this.upgradeStoredSettings();
    const counter = await engine.storage.maxLamportCounter().catch(() => 0);
    if (counter > engine.clock.counter) engine.clock.counter = counter;
    // A rotation the last run left half done is finished before anything reads the library.
    if (this.surface === "main" && this.options.rotationKeys) {
      await recoverRotation(this.rotationOptions());
    }
    if (this.options.previewLibrary) await this.seedPreviewLibrary();
    await this.refresh();
    await this.refreshTrash();
    await this.deviceBook
      .refresh()
      .catch((error: unknown) => logWarn("devices.refresh.failed", {}, error));
    this.unlisten.push(listenEvent(DEVICES_EVENT, (payload) => this.deviceBook.received(payload)));
    if (this.desktop) {
      void this.deviceBook
        .nameAtStart()
        .catch((error: unknown) => logWarn("devices.name.failed", {}, error));
    }
    this.loaded = true;
    this.databaseRevision = await this.readRevision();
    void this.subscribeToCapture();
    this.subscribeToClips();
    this.followNativeList();
    await this.stack.load();
    this.subscribe(() => this.stack.project());
    this.unlisten.push(listenEvent(STACK_EVENT, () => void this.stack.load().catch(() => {})));
    if (this.options.backgroundWork === "start") void this.runBackgroundWork();
  }

  /** Only into a library that never held a clip: one emptied by the user stays empty. */
  private async seedPreviewLibrary(): Promise<void> {
    const { storage } = this.requireEngine();
    const any = { includeDeleted: true, includeExpired: true, limit: 1 };
    if ((await storage.listClips(any)).length > 0) return;
    for (const input of PREVIEW_CLIPS) await this.capture(input);
    for (const device of previewDevices(isoTime(this.now()))) await storage.upsertDevice(device);
  }

  /** The engine, once the stored settings record is in `settings`. */
  private async readStartSettings(): Promise<ClipRepoEngine> {
    const engine = await this.options.engine();
    this.engine = engine;
    const stored = await this.settingsStore.readStored();
    this.freshInstall = stored === null;
    if (stored) this.settingsStore.adoptAtStart(stored);
    return engine;
  }

  /** Values earlier versions kept in local storage, then the low-power defaults, once. */
  private async upgradeStoredSettings(): Promise<void> {
    const upkeep = this.maintenance();
    await upkeep
      .migrateLocalStorageSettings()
      .catch((error: unknown) => logWarn("settings.migrate.failed", {}, error));
    await upkeep
      .restoreLowPowerDefaults()
      .catch((error: unknown) => logWarn("lowPower.defaults.failed", {}, error));
  }

  whenStarted(): Promise<void> {
    return this.start();
  }

  /**
   * Reads the settings record and follows other windows' changes of it without loading the
   * library, where `settingsStorage` is given; `start` does this itself.
   */
  async followSettings(): Promise<void> {
    if (!this.options.settingsStorage || this.started || this.following) return;
    this.following = true;
    const reading = this.settingsStore.readStored().then((stored) => {
      if (stored && !this.started) this.settingsStore.adoptAtStart(stored);
    });
    this.settingsStore.readAtStart(reading);
    this.unlisten.push(this.settingsStore.listen(listenEvent));
    try {
      await reading;
    } catch (error) {
      this.following = false;
      throw error;
    } finally {
      this.settingsStore.notify();
    }
  }

  /** Stops listening; for tests and page unload. */
  close(): void {
    this.aiJobs.close();
    for (const stop of this.unlisten.splice(0)) stop();
    this.upkeep?.stop();
    this.images.stopPrewarm();
    this.remote.close();
    this.changes?.close();
  }

  /** How many cards the store holds: all live clips unless another list serves the window. */
  lightCap(): number | null {
    if (this.surface === "strip") return STRIP_LIGHT_CAP;
    return this.nativeList?.active() === true ? MAIN_LIGHT_CAP : null;
  }

  /** Loads the whole library when the native list fails, and only the first cards once it serves. */
  private followNativeList(): void {
    const list = this.nativeList;
    if (!list) return;
    this.unlisten.push(
      list.subscribe(() => {
        if (this.lightCap() !== this.projection.requestedCap) void this.refresh().catch(() => {});
      }),
    );
  }

  private requireEngine(): ClipRepoEngine {
    if (!this.engine) throw new Error("The clip store has not started yet.");
    return this.engine;
  }

  tick(): { counter: number; deviceId: string } {
    const clock = this.requireEngine().clock;
    clock.counter += 1;
    return { counter: clock.counter, deviceId: clock.deviceId };
  }

  private async readRevision(): Promise<number> {
    if (!this.desktop) return this.databaseRevision;
    try {
      return await invokeNative<number>("database_revision", {}, 0);
    } catch {
      return this.databaseRevision;
    }
  }

  // ---- subscriptions ----------------------------------------------------------------------

  subscribe(listener: Listener): () => void {
    return this.projection.subscribe("items", listener);
  }

  getSnapshot(): readonly ClipCard[] {
    return this.items;
  }

  subscribeSettings(listener: Listener): () => void {
    return this.settingsStore.subscribe(listener);
  }

  getSettingsSnapshot(): Settings {
    return this.settings;
  }

  subscribeThumbnail(listener: (id?: string) => void): () => void {
    this.thumbnailListeners.add(listener);
    return () => this.thumbnailListeners.delete(listener);
  }

  // ---- projection (projection.ts) ---------------------------------------------------------

  private cardContext(): CardContext {
    return this.projection.cardContext();
  }

  refresh(): Promise<void> {
    return this.projection.refresh();
  }

  refreshClipIds(ids: readonly string[]): Promise<void> {
    return this.projection.refreshClipIds(ids);
  }

  /**
   * Whether `items` holds only the first cards (light mode): views that need every clip ask
   * `libraryCards` instead.
   */
  get light(): boolean {
    return this.projection.loadedCap !== null;
  }

  /** The cards of every live clip (of these types), from storage. */
  libraryCards(types?: readonly string[]): Promise<ClipCard[]> {
    return this.projection.libraryCards(types);
  }

  // ---- collections ------------------------------------------------------------------------

  /** The live collections with their counts; a new list on every change. */
  get collections(): readonly CollectionSummary[] {
    return this.projection.collections;
  }

  subscribeCollections(listener: Listener): () => void {
    return this.projection.subscribe("collections", listener);
  }

  getCollections(): readonly CollectionSummary[] {
    return this.collections;
  }

  /** What the library's own operations work through; built per call. */
  private libraryHost(): LibraryHost {
    const engine = this.requireEngine();
    return {
      storage: engine.storage,
      blobStore: engine.blobStore,
      group: () => engine.group,
      groups: () => engine.groups,
      tick: () => this.tick(),
      now: () => isoTime(this.now()),
      nowMs: () => this.now().getTime(),
      cachedClip: (id) => this.byId.get(id),
      publish: (ids, operation) => this.publishClipChanges(ids, operation),
      reset: async () => {
        await this.refresh();
        await this.broadcastClips([], "reset");
      },
      push: () => this.options.sync?.push(),
      deviceName: () => this.deviceName(),
    };
  }

  private collectionService(): CollectionService {
    return new CollectionService(this.libraryHost(), (ids, collectionId, member) =>
      this.bulkSetCollection(ids, collectionId, member),
    );
  }

  createCollection(name: string, icon?: string, color?: string): Promise<string> {
    return this.collectionService().createCollection(name, icon, color);
  }

  renameCollection(id: string, name: string): Promise<void> {
    return this.collectionService().renameCollection(id, name);
  }

  updateCollectionAppearance(id: string, icon: string, color: string): Promise<void> {
    return this.collectionService().updateCollectionAppearance(id, icon, color);
  }

  deleteCollection(id: string): Promise<void> {
    return this.collectionService().deleteCollection(id);
  }

  duplicateCollection(id: string): Promise<string | null> {
    return this.collectionService().duplicateCollection(id);
  }

  setCollectionLocalOnly(id: string, flag: boolean): Promise<void> {
    return this.collectionService().setCollectionLocalOnly(id, flag);
  }

  setClipCollection(clipId: string, collectionId: string, member: boolean): Promise<void> {
    return this.collectionService().setClipCollection(clipId, collectionId, member);
  }

  writeCollection(collection: Collection): Promise<void> {
    return this.collectionService().writeCollection(collection);
  }

  // ---- bulk changes and their undo --------------------------------------------------------

  /** A fresh mutation service over this store; each call and each revert gets its own. */
  bulkActions(): MutationService {
    const engine = this.requireEngine();
    return new MutationService(
      {
        storage: engine.storage,
        stamp: () => this.tick(),
        now: () => isoTime(this.now()),
        cachedClip: (id) => this.byId.get(id),
        plaintext: (clip) => {
          try {
            return engine.storage.clipPlaintext(clip);
          } catch {
            return null;
          }
        },
        concealed: async (clips) => {
          for (const clip of clips) {
            await engine.storage.deleteClipAiEnrichment(clip.id);
            await engine.storage.deleteClipRevisions(clip.id);
          }
        },
        committed: async (clips, label) => {
          await this.publishClipChanges(
            clips.map((clip) => clip.id),
            label === "membership" ? "membership" : "upsert",
          );
          this.options.sync?.push();
        },
        hasLikelySynced: (id) => this.hasLikelySynced(id),
        sweepDerived: () => engine.storage.garbageCollectDerived(),
        authorizeReveal: () => this.authorizeReveal(),
      },
      () => this.bulkActions(),
    );
  }

  bulkSetPinned(ids: readonly string[], pinned: boolean): Promise<UndoableResult> {
    return this.bulkActions().setPinned(ids, pinned);
  }

  bulkSetExpiry(ids: readonly string[], expiresAt: string | null): Promise<UndoableResult> {
    return this.bulkActions().setExpiry(ids, expiresAt);
  }

  bulkSetCollection(
    ids: readonly string[],
    collectionId: string,
    member: boolean,
  ): Promise<UndoableResult> {
    return this.bulkActions().setCollection(ids, collectionId, member);
  }

  bulkSetSensitive(ids: readonly string[], sensitive: boolean): Promise<UndoableResult> {
    return this.bulkActions().setSensitive(ids, sensitive);
  }

  bulkSetLocalOnly(ids: readonly string[]): Promise<UndoableResult> {
    return this.bulkActions().setLocalOnly(ids);
  }

  /** Moves clips to Trash; undo restores the same ids. */
  async bulkRemove(ids: readonly string[], locale?: string): Promise<UndoableResult> {
    const moved = await this.remove(ids);
    const label = trashLabel(moved.length, locale);
    if (moved.length === 0) return { changed: 0, label };
    return {
      changed: moved.length,
      label,
      revert: async () => {
        const restored = await this.restore(moved);
        return {
          changed: restored,
          label: `Restored ${restored === 1 ? "1 clip" : `${restored} clips`}`,
        };
      },
    };
  }

  // ---- devices (devices.ts) ---------------------------------------------------------------

  private rotationOptions() {
    const { storage, blobStore } = this.requireEngine();
    return rotationOver(storage, blobStore, this.options.rotationKeys ?? pageRotationKeys());
  }

  /** Revokes a paired device and replaces the group key (keyRotation.ts). */
  unpairDevice(id: string, onProgress?: (progress: RotationProgress) => void) {
    const sync = this.options.sync;
    const keys = this.options.rotationKeys ?? pageRotationKeys();
    return unpairDevice(
      {
        stopSync: async () => sync?.stop?.(),
        clearPresence: () => this.clearPresence(),
        rotate: (revokedDeviceId, progress) =>
          rotateGroupKey({
            ...this.rotationOptions(),
            currentGroup: keys.current(),
            revokedDeviceId,
            onProgress: progress,
            now: () => this.now().toISOString(),
          }),
        rekeyBlobs: async (reason) => sync?.rekeyBlobs?.(reason),
        emit: (event, payload) => this.emit(event, payload),
        refreshDevices: () => this.refreshDevices(),
        restartSync: this.desktop ? async (reason) => sync?.restart?.(reason) : undefined,
        logFailure: (event, error) => logWarn(event, {}, error),
      },
      id,
      onProgress,
    );
  }

  /** The paired devices, current first, then the most recently seen. */
  get devices(): readonly DeviceEntry[] {
    return this.deviceBook.devices;
  }

  getDevices(): readonly DeviceEntry[] {
    return this.deviceBook.devices;
  }

  subscribeDevices(listener: Listener): () => void {
    return this.deviceBook.subscribe(listener);
  }

  refreshDevices(): Promise<void> {
    return this.deviceBook.refresh();
  }

  /** Another device's new name; a name of spaces, an unknown id or this device change nothing. */
  renameDevice(id: string, name: string): Promise<void> {
    return this.deviceBook.rename(id, name);
  }

  /** Folds the relay's presence list and the local network's peers into the records. */
  applyPresence(roster: readonly PresenceEntry[], lanPeers: Iterable<string>): Promise<void> {
    return this.deviceBook.applyPresence(roster, lanPeers);
  }

  /** Every other device offline: sync stopped or restarts. */
  clearPresence(): Promise<void> {
    return this.deviceBook.clearPresence();
  }

  /** The name this device gives itself. */
  ownDeviceName(): string {
    return this.deviceBook.ownName();
  }

  // ---- pairing (pairing.ts) ---------------------------------------------------------------

  private pairingHere(): PagePairing {
    if (!this.options.pairing) throw new Error(PAIRING_UNAVAILABLE);
    return this.options.pairing;
  }

  /** A code, PIN and link for another device; the wait for it goes on in the background. */
  async startPairing(): ReturnType<PagePairing["startPairing"]> {
    return this.pairingHere().startPairing();
  }

  /** Answers a typed code or opened link; the wait for the key goes on in the background. */
  async joinPairing(text: string, options: { leaveCurrentGroup?: boolean } = {}): Promise<void> {
    return this.pairingHere().joinPairing(text, options);
  }

  async cancelPairing(): Promise<void> {
    await this.options.pairing?.cancelPairing();
  }

  onPairing(listener: Parameters<PagePairing["onPairing"]>[0]): () => void {
    return this.options.pairing?.onPairing(listener) ?? (() => undefined);
  }

  /** Device sync marks the clips it has not delivered; until it runs nothing is known to have left. */
  pendingClipIds: ReadonlySet<string> = new Set();
  pairedDeviceCount = 0;

  /** After peers acknowledged our writes: which clips are still waiting, and the devices' backlog. */
  async refreshSyncMarks(): Promise<void> {
    const storage = this.requireEngine().storage;
    this.pendingClipIds = new Set(await storage.pendingClipIds());
    await this.deviceBook.refresh();
    this.projection.notify("items");
  }

  hasLikelySynced(id: string): boolean {
    const clip = this.byId.get(id);
    if (!clip || clip.ephemeral || clip.meta.localOnly === true) return false;
    if (this.pendingClipIds.has(id)) return false;
    return this.pairedDeviceCount > 0;
  }

  /** The operating system's check before a concealed clip stops being a secret. */
  async authorizeReveal(): Promise<boolean> {
    const engine = this.requireEngine();
    if (!revealNeedsVerification(engine.platform, this.settings as VerificationSettings))
      return true;
    try {
      return (await platform.platform.authenticateSensitive()) === true;
    } catch {
      return false;
    }
  }

  // ---- creation ---------------------------------------------------------------------------

  private creation(): ClipCreation {
    return new ClipCreation(this.libraryHost());
  }

  insertClip(input: InsertInput): Promise<Clip> {
    return this.creation().insertClip(input);
  }

  createManualClip(input?: ManualClipInput): Promise<string> {
    return this.creation().createManualClip(input);
  }

  createSnippet(input?: SnippetInput): Promise<string> {
    return this.creation().createSnippet(input);
  }

  importSnippets(list: readonly SnippetEntry[]): Promise<number> {
    return this.creation().importSnippets(list);
  }

  /** One new text clip per non-empty line; they replace the stack list. Answers the count. */
  async createStackFromText(lines: readonly string[] | string): Promise<number> {
    const count = await this.creation().createStackFromText(lines);
    if (count > 0) await this.stack.replace(await this.requireEngine().storage.getPasteStack());
    return count;
  }

  // ---- paste stack ------------------------------------------------------------------------

  private cardIndex: { items: readonly ClipCard[]; byId: Map<string, ClipCard> } | null = null;

  /** A card of the loaded list by id, through an index made once per list. */
  private loadedCard(id: string): ClipCard | undefined {
    if (this.cardIndex?.items !== this.items) {
      this.cardIndex = { items: this.items, byId: new Map(this.items.map((c) => [c.id, c])) };
    }
    return this.cardIndex.byId.get(id);
  }

  subscribeStack(listener: Listener): () => void {
    return this.stack.subscribe(listener);
  }

  getStackSnapshot(): readonly ClipCard[] {
    return this.stack.getSnapshot();
  }

  getStackIdsSnapshot(): readonly string[] {
    return this.stack.getIdsSnapshot();
  }

  /** Refuses a picture: the stack pastes text. */
  async addToStack(id: string): Promise<void> {
    const card = (await this.clipItems([id]))[0];
    if (card?.kind === "image") throw new Error(STACK_REFUSES_PICTURES);
    await this.stack.add(id);
  }

  /** Adds the clips that are not pictures, in order; answers how many pictures were left out. */
  async addManyToStack(ids: readonly string[]): Promise<{ skippedPictures: number }> {
    const cards = new Map((await this.clipItems(ids)).map((card) => [card.id, card]));
    const pictures = ids.filter((id) => cards.get(id)?.kind === "image");
    await this.stack.addMany(ids.filter((id) => !pictures.includes(id)));
    return { skippedPictures: pictures.length };
  }

  moveStackItem(id: string, delta: number): Promise<void> {
    return this.stack.move(id, delta);
  }

  reorderStack(id: string, beforeId: string | null): Promise<void> {
    return this.stack.reorder(id, beforeId);
  }

  removeFromStack(id: string): Promise<void> {
    return this.stack.remove(id);
  }

  clearStack(): Promise<void> {
    return this.stack.clear();
  }

  getStackSession(): Promise<PasteStackSession | null> {
    return this.stack.getSession();
  }

  saveStackSession(session: PasteStackSession): Promise<void> {
    return this.stack.saveSession(session);
  }

  setStackTransform(id: string, transformId: string | null): Promise<void> {
    return this.stack.setTransform(id, transformId);
  }

  getStackHistory(): Promise<PasteStackRun[]> {
    return this.stack.getHistory();
  }

  recordStackRun(session: PasteStackSession): Promise<void> {
    return this.stack.recordRun(session);
  }

  runStackAgain(run: PasteStackRun): Promise<void> {
    return this.stack.runAgain(run);
  }

  createGeneratedClip(
    text: string,
    sourceIds: readonly string[],
    operation: string,
    model: string,
  ): Promise<string> {
    return this.creation().createGeneratedClip(text, sourceIds, operation, model);
  }

  createTransformedClip(sourceId: string, text: string, operation: string): Promise<string> {
    return this.creation().createTransformedClip(sourceId, text, operation);
  }

  duplicateClip(id: string): Promise<string | null> {
    return this.creation().duplicateClip(id);
  }

  snippetsForExport(): Promise<SnippetEntry[]> {
    return this.creation().snippetsForExport();
  }

  // ---- library changes --------------------------------------------------------------------

  async broadcastClips(ids: readonly string[], operation: LibraryChange["operation"]) {
    if (!this.desktop) return;
    try {
      const revision = await invokeNative<number>("database_revision", {}, 0);
      this.databaseRevision = Math.max(this.databaseRevision, revision);
      const change: LibraryChange = {
        revision,
        origin: this.surface,
        scope: "clips",
        operation,
        ids: [...ids],
      };
      await this.emit(LIBRARY_CHANGE_EVENT, change);
    } catch {
      // A page that misses the event catches up through the revision.
    }
  }

  async publishClipChanges(
    ids: readonly string[],
    operation: LibraryChange["operation"] = "upsert",
  ) {
    await this.refreshClipIds(ids);
    await this.broadcastClips(ids, operation);
  }

  subscribeToClips(): void {
    if (this.changes) return;
    this.changes = new LibraryChangeReceiver({
      origin: this.surface,
      listen: (handler) => listenEvent<LibraryChange>(LIBRARY_CHANGE_EVENT, handler),
      refreshIds: (ids) => this.refreshClipIds(ids),
      refreshAll: () => this.refresh(),
      refreshTrash: async () => undefined,
      push: () => undefined,
      revision: () => this.readRevision(),
      seen: () => this.databaseRevision,
      raise: (revision) => {
        this.databaseRevision = Math.max(this.databaseRevision, revision);
      },
    });
    this.changes.install();
  }

  // ---- remote changes (remoteChanges.ts) -------------------------------------------------

  /** What device sync received: refreshed together, blobs cleaned after purges, a fresh clip copied. */
  handleRemoteChanges(
    changes: readonly { kind: "clip" | "collection" | "purge"; id: string; createdAt?: string }[],
    sender: string,
  ): Promise<void> {
    return this.remote.handle(changes, sender);
  }

  scheduleRemoteRefresh(ids: readonly string[], full: boolean): void {
    this.remote.scheduleRefresh(ids, full);
  }

  /** One clean-up of unreferenced blobs 5 s after the first purge; later purges join it. */
  schedulePruneBlobs(): void {
    this.remote.schedulePruneBlobs();
  }

  scheduleSyncedEmbeddings(): void {
    this.remote.scheduleSyncedEmbeddings();
  }

  isAutoCopyRemoteEnabled(): boolean {
    return this.remote.isAutoCopyEnabled();
  }

  setAutoCopyRemoteEnabled(flag: boolean): void {
    this.remote.setAutoCopyEnabled(flag);
  }

  /** Puts a clip just captured on another device onto this computer's clipboard. */
  autoCopyRemoteClip(id: string, sender: string): Promise<void> {
    return this.remote.autoCopy(id, sender);
  }

  handleBlobArrived(blobId: string): Promise<void> {
    return this.remote.blobArrived(blobId);
  }

  // ---- settings and ignore rules (repoSettings.ts, ignoreRules.ts) -------------------------

  /**
   * Changes one key: the record in memory and its listeners first, then the stored record (this
   * key alone), the other windows, and what the key sets off. A failed save rejects after the
   * change in memory.
   */
  updateSetting<K extends keyof Settings>(key: K, value: Settings[K]): Promise<void> {
    return this.settingsStore.update(key, value);
  }

  /** Changes several keys at once, saved and announced as `updateSetting` does. */
  updateSettings(changes: Readonly<Record<string, unknown>>): Promise<void> {
    return this.settingsStore.updateMany(changes);
  }

  /** Reloads the stored record (with its upgrades) and answers it. */
  getSettings(): Promise<Settings> {
    return this.settingsStore.reload();
  }

  getSyncPreferences(): Promise<SyncPreferences> {
    return this.settingsStore.syncPreferences();
  }

  setSyncPreference(key: SyncPreferenceKey, value: boolean): Promise<true> {
    return this.settingsStore.setSyncPreference(key, value);
  }

  /** Saves a whole record (a restored backup's); `emitSettings` then tells the listeners. */
  commitSettings(record: Readonly<Record<string, unknown>>): Promise<void> {
    return this.settingsStore.commit(record);
  }

  emitSettings(): void {
    this.settingsStore.emit();
  }

  /** The backup service, created once: export, and opening and importing a picked file. */
  get backup(): BackupAccess {
    this.backupAccess ??= laterBackupAccess({
      engine: () => this.requireEngine(),
      tick: () => this.tick(),
      settings: () => this.getSettingsSnapshot(),
      commitSettings: (record) => this.commitSettings({ ...record }),
      emitSettings: () => this.emitSettings(),
      clearAll: () => this.clearAll(),
      restore: (ids) => this.restore(ids),
      writeCollection: (collection) => this.writeCollection(collection),
      refreshAll: async () => {
        await this.refresh();
        await this.refreshTrash();
        await this.broadcastClips([], "reset");
      },
      push: () => this.options.sync?.push(),
      recovery: {
        requireVerification: () =>
          revealNeedsVerification(
            this.requireEngine().platform,
            this.getSettingsSnapshot() as VerificationSettings,
          ),
        verifyUser: () =>
          invokeNative<boolean>("authenticate_sensitive", {}, false, { announce: false }),
        listDevices: () => this.requireEngine().storage.listDevices(),
        installGroupKey: (key) => installGroupKey(key),
        rekeyBlobs: (reason) => this.options.sync?.rekeyBlobs?.(reason) ?? Promise.resolve(),
        emit: (event, payload) => this.emit(event, payload),
        ...(this.options.desktop && this.options.sync?.restart
          ? { restartSync: (reason: string) => this.options.sync!.restart!(reason) }
          : {}),
      },
    });
    return this.backupAccess;
  }

  /** This computer's recovery key once the user confirmed it is them, else null. */
  recoveryKey(): Promise<string | null> {
    return this.backup.recoveryKey();
  }

  /** Takes a typed recovery key as the current group key ("adopted"), or "already" has it. */
  useRecoveryKey(text: string): Promise<"already" | "adopted"> {
    return this.backup.useRecoveryKey(text);
  }

  /** On a fresh install, the first call turns the installed password managers into rules. */
  seedIgnoreRules(lookup: () => Promise<readonly InstalledApp[]>): Promise<void> {
    return this.rules.seed(lookup);
  }

  addIgnoreRule(rule: NewIgnoreRule): Promise<void> {
    return this.rules.add(rule);
  }

  toggleIgnoreRule(id: string): Promise<void> {
    return this.rules.toggle(id);
  }

  removeIgnoreRule(id: string): Promise<void> {
    return this.rules.remove(id);
  }

  ignoreRules(): readonly IgnoreRule[] {
    return this.rules.list();
  }

  // ---- search ----------------------------------------------------------------------------

  /** Runs the AI enrichment of one clip; its saved result feeds both search indexes. */
  async enrichForSearch(clip: Clip): Promise<void> {
    const enrichment = this.options.enrichment;
    if (!enrichment) return;
    const storage = this.requireEngine().storage;
    await enrichForSearch(clip, {
      storeLinkImage: (picture) => this.images.storeLinkImage(picture),
      applySuggestedType: async (target, record) => {
        let text = "";
        try {
          text = storage.clipPlaintext(target);
        } catch {
          // Sealed under a key this device lacks: no text supports a retype.
        }
        await this.applyAiSuggestedType(target, text, record);
      },
      ...enrichment,
      settings: () => this.settings,
      storage,
      imageBytes: (target) => this.images.imageBytes(target.id, { repair: false }),
      plaintext: async (target) => storage.clipPlaintext(target),
      now: this.now,
    });
  }

  /** Searches the library: a plan's filters, keyword and meaning hits, cards marked by match. */
  search(text: string, options: StoreSearchOptions = {}): Promise<ClipCard[]> {
    const engine = this.requireEngine();
    const context = this.cardContext();
    return searchClipStore(
      {
        storage: engine.storage,
        loaded: (id) => this.byId.get(id),
        card: (clip, enrichment) => toClipCard(clip, context, enrichment),
        settings: () => this.settings,
        now: this.now,
        vocabulary: () => this.recallVocabulary(),
        pendingIds: () => this.pendingClipIds,
        rejectedIds: rejectedMatchIds,
      },
      text,
      options,
    );
  }

  /** The applications, devices and collections a query may name. */
  recallVocabulary(): SearchVocabulary {
    return recallVocabulary(this.byId.values(), this.collections);
  }

  /** A meaning-only hit the user turned down: left out of later searches by meaning. */
  recordIrrelevantMatch(clipId: string): void {
    rememberRejectedMatch(clipId);
  }

  // ---- capture intake (captureIntake.ts) and the heads-up display (captureHud.ts) ----------

  subscribeToCapture(): Promise<void> {
    return this.intake.subscribe();
  }

  enqueueCapturePayload(payload: ClipPayload): Promise<CaptureOutcome> {
    return this.intake.enqueue(payload);
  }

  capturePayload(payload: ClipPayload): Promise<CaptureOutcome> {
    return this.intake.capturePayload(payload);
  }

  broadcastCaptureProgress(phase: CapturePhase): void {
    this.intake.broadcastProgress(phase);
  }

  /** Decides, de-duplicates and commits one capture; fails on storage errors. */
  capture(given: CaptureInput, thumbnails?: CaptureThumbnails): Promise<CaptureOutcome> {
    return this.intake.capture(given, thumbnails);
  }

  /** The name new clips carry as their source device. */
  private deviceName(): Promise<string> {
    return this.intake.deviceName();
  }

  /** A picture chosen in the composer; it passes the capture switches. */
  addImageClip(image: {
    dataUrl: string;
    bytes: Uint8Array;
    mime: string;
    dimensions?: string;
  }): Promise<CaptureOutcome> {
    return this.intake.addImage(image);
  }

  pixelHashOfBytes(bytes: Uint8Array): Promise<string | undefined> {
    return this.intake.pixelHashOfBytes(bytes);
  }

  announceCapture(phase: CapturePhase, queued: number): void {
    this.hud.announceCapture(phase, queued);
  }

  runHudAction(action: string, clipId: string): Promise<void> {
    return this.hud.runAction(action, clipId);
  }

  // ---- single-clip changes (clipEdits.ts) -----------------------------------------------

  togglePin(id: string): Promise<void> {
    return this.edits.togglePin(id);
  }

  setExpiry(id: string, expiresAt: string | null): Promise<void> {
    return this.edits.setExpiry(id, expiresAt);
  }

  setLocalOnly(id: string, flag: boolean): Promise<void> {
    return this.edits.setLocalOnly(id, flag);
  }

  setClipLanguage(id: string, language: string | null): Promise<void> {
    return this.edits.setClipLanguage(id, language);
  }

  recordPaste(id: string): Promise<void> {
    return this.edits.recordPaste(id);
  }

  updateSnippetSettings(id: string, snippet: ClipMeta["snippet"]): Promise<void> {
    return this.edits.updateSnippetSettings(id, snippet);
  }

  editClip(id: string, edit: { title?: string; body?: string }): Promise<void> {
    return this.edits.editClip(id, edit);
  }

  // ---- revisions (revisions.ts) -----------------------------------------------------------

  /** A safety copy of a snippet that a concurrent edit on another device replaced. */
  recordConflictBackup(clip: Clip, operation?: string): Promise<void> {
    return this.revisions.recordConflictBackup(clip, operation);
  }

  listRevisions(clipId: string): Promise<ClipRevision[]> {
    return this.revisions.listRevisions(clipId);
  }

  revisionText(revision: ClipRevision): string {
    return this.revisions.revisionText(revision);
  }

  /** Restores the copy through an edit, which also consumes it. */
  restoreRevision(clipId: string, revisionId: string): Promise<void> {
    return this.revisions.restoreRevision(clipId, revisionId);
  }

  // ---- Trash (trash.ts) -------------------------------------------------------------------

  get trash(): readonly ClipCard[] {
    return this.bin.cards;
  }

  getTrashSnapshot(): readonly ClipCard[] {
    return this.trash;
  }

  subscribeTrash(listener: Listener): () => void {
    return this.bin.subscribe(listener);
  }

  refreshTrash(): Promise<void> {
    return this.bin.refresh();
  }

  /** Moves clips to Trash in one batch with their outbox rows; answers the ids moved. */
  remove(ids: readonly string[], preloaded: readonly Clip[] = []): Promise<string[]> {
    return this.bin.moveIn(ids, preloaded);
  }

  /** Takes clips out of Trash; answers how many came back. */
  restore(ids: readonly string[]): Promise<number> {
    return this.bin.restore(ids);
  }

  /** Deletes for ever the given clips that are in Trash; every id leaves the Trash list. */
  purge(ids: readonly string[]): Promise<void> {
    return this.bin.purge(ids);
  }

  purgeAll(): Promise<void> {
    return this.purge(this.trash.map((card) => card.id));
  }

  // ---- upkeep and type changes ------------------------------------------------------------

  private upkeep: LibraryMaintenance | null = null;
  private types: ClipTypes | null = null;

  /** The storage under the store, for readers that list by rules of their own (agent tools). */
  libraryStorage(): ClipRepoEngine["storage"] {
    return this.requireEngine().storage;
  }

  /** Its whole text, or null when this device cannot open it (blob missing, no key opens it). */
  async fullTextOf(clip: Clip): Promise<string | null> {
    const engine = this.requireEngine();
    if (clip.blob && clip.type !== "image") {
      return openBlobText(engine.blobStore, engine.groups, clip.blob);
    }
    try {
      return engine.storage.clipPlaintext(clip);
    } catch {
      return null;
    }
  }

  /** Its blob's text when it has one, else its content. */
  async clipText(clip: Clip): Promise<string> {
    const engine = this.requireEngine();
    if (clip.blob && clip.type !== "image") {
      const text = await openBlobText(engine.blobStore, engine.groups, clip.blob);
      if (text === null) throw new Error(NOT_ON_DEVICE);
      return text;
    }
    try {
      return engine.storage.clipPlaintext(clip);
    } catch {
      return "";
    }
  }

  maintenance(): LibraryMaintenance {
    if (this.upkeep) return this.upkeep;
    const engine = this.requireEngine();
    const host: MaintenanceHost = {
      storage: engine.storage,
      blobStore: engine.blobStore,
      desktop: this.desktop,
      now: () => this.now(),
      tick: () => this.tick(),
      group: () => engine.group,
      settings: () => this.settings,
      saveSettings: (changes) => this.updateSettings(changes),
      refresh: () => this.refresh(),
      publish: (ids, operation) => this.publishClipChanges(ids, operation),
      reload: (ids) => this.refreshClipIds(ids),
      announce: (ids, operation) => this.broadcastClips(ids, operation),
      push: () => this.options.sync?.push(),
      trashDropped: (ids) => this.bin.drop(ids),
      remove: (ids, preloaded) => this.remove(ids, preloaded),
      pixelHashes: this.pixelHashByBlob,
      pixelHashOf: (clip) => this.imagePixelHashOf(clip),
      fingerprintOf: (clip) => this.imageFingerprintOf(clip),
      textOf: (clip) => this.clipText(clip).catch(() => ""),
      backfillEmbeddings: () => this.backfillSoon(),
      backfillIfAllowed: () =>
        this.options.backfillEmbeddings
          ? this.options.backfillEmbeddings()
          : void this.semanticIndex.backfillIfAllowed().catch(() => undefined),
      migrateLinkPreviewImages: () =>
        migrateLinkImages(engine.storage, (picture) => this.images.storeLinkImage(picture)),
      enrichPending: async () => void (await this.enrichPending()),
      sync: this.options.sync,
      localStore:
        this.options.localStore !== undefined
          ? this.options.localStore
          : typeof localStorage === "undefined"
            ? null
            : localStorage,
    };
    this.upkeep = new LibraryMaintenance(host);
    return this.upkeep;
  }

  private clipTypes(): ClipTypes {
    if (this.types) return this.types;
    const engine = this.requireEngine();
    const ai = this.options.ai ?? UNAVAILABLE_AI;
    this.types = new ClipTypes({
      storage: engine.storage,
      now: () => this.now(),
      tick: () => this.tick(),
      settings: () => this.settings,
      saveSetting: (key, value) => this.updateSetting(key as never, value as never),
      textOf: (clip) => this.clipText(clip),
      publish: (ids, operation) => this.publishClipChanges(ids, operation),
      push: () => this.options.sync?.push(),
      enrichClip: (clip) => this.enrichForSearch(clip),
      jobPending: (id) =>
        this.aiJobs.getSnapshot().some((job) => job.clipId === id && job.state !== "failed"),
      ai: {
        ...ai,
        enrichmentAvailable: () => !!this.options.enrichment && ai.enrichmentAvailable(),
      },
    });
    return this.types;
  }

  runBackgroundWork(): Promise<void> {
    return this.maintenance().runBackgroundWork();
  }

  sweepExpiredTrash(): Promise<number> {
    return this.maintenance().sweepExpiredTrash();
  }

  async pruneHistory(): Promise<void> {
    await this.maintenance().pruneHistory();
  }

  clipsOutsideRetention(days: number): Promise<number> {
    return this.maintenance().clipsOutsideRetention(days);
  }

  cleanupStorage(): Promise<CleanupReport> {
    return this.maintenance().cleanupStorage();
  }

  storageUsage(): Promise<StorageUsage> {
    return this.maintenance().storageUsage();
  }

  liveClipTypes(): Promise<string[]> {
    return this.requireEngine()
      .storage.liveClipTypes()
      .catch(() => []);
  }

  invalidClipRecords() {
    return this.requireEngine()
      .storage.listInvalidClipRecords()
      .catch(() => []);
  }

  clearAll(): Promise<string[]> {
    return this.maintenance().clearAll();
  }

  dedupeLibrary() {
    return this.maintenance().dedupeLibrary();
  }

  /** The keeper rule, for device sync when it folds one copy of a clip into another. */
  keepSurvivor(survivorId: string, loser: LoserState): Promise<boolean> {
    return this.maintenance().keepSurvivor(survivorId, loser);
  }

  setClipType(id: string, type: ClipType | "auto"): Promise<string | null> {
    return this.clipTypes().setClipType(id, type);
  }

  applyAiSuggestedType(
    clip: Clip,
    text: string,
    enrichment: Pick<
      ClipAiEnrichment,
      "suggestedType" | "suggestedTypeConfidence" | "classificationConfidence"
    >,
  ): Promise<boolean> {
    return this.clipTypes().applyAiSuggestedType(clip, text, enrichment);
  }

  enrichPending(): Promise<number> {
    return this.clipTypes().enrichPending();
  }

  private backfillSoon(): void {
    if (this.options.backfillEmbeddings) this.options.backfillEmbeddings();
    else if (this.desktop) void this.semanticIndex.backfill().catch(() => undefined);
  }

  // ---- AI jobs and the semantic index, for the views ------------------------------------------

  subscribeAiJobs(listener: () => void): () => void {
    return this.aiJobs.subscribe(listener);
  }

  getAiJobs(): readonly AiJob[] {
    return this.aiJobs.getSnapshot();
  }

  retryAiJob(id: string): void {
    this.aiJobs.retry(id);
  }

  rerunAi(id: string): Promise<void> {
    return this.aiJobs.rerun(id);
  }

  removeAiData(id: string): Promise<void> {
    return this.aiJobs.removeData(id);
  }

  correctAiData(id: string, patch: { labels?: string[]; ocrText?: string }): Promise<void> {
    return this.aiJobs.correct(id, patch);
  }

  recordAiFeedback(id: string, kind: "wrong-type" | "bad-ocr"): Promise<void> {
    return this.aiJobs.recordFeedback(id, kind);
  }

  subscribeSemanticIndex(listener: () => void): () => void {
    return this.semanticIndex.subscribe(listener);
  }

  getSemanticIndex(): SemanticIndexState {
    return this.semanticIndex.getSnapshot();
  }

  refreshSemanticIndex(): Promise<void> {
    return this.semanticIndex.refresh();
  }

  backfillEmbeddings(force = false): Promise<void> {
    return this.semanticIndex.backfill(force ? { force: true } : {});
  }

  cancelBackfill(): void {
    this.semanticIndex.cancel();
  }

  resumeBackfill(): Promise<void> {
    return this.semanticIndex.resume();
  }

  reindexSemanticSearch(): Promise<void> {
    return this.semanticIndex.reindex();
  }

  invalidateSemanticIndex(): Promise<void> {
    return this.semanticIndex.invalidate();
  }

  refreshLinkPreview(id: string): Promise<void> {
    return this.clipTypes().refreshLinkPreview(id);
  }

  removeLinkPreview(id: string): Promise<void> {
    return this.clipTypes().removeLinkPreview(id);
  }

  blockPreviewDomain(id: string, domain: string): Promise<void> {
    return this.clipTypes().blockPreviewDomain(id, domain);
  }

  unblockPreviewDomain(id: string, domain: string): Promise<void> {
    return this.clipTypes().unblockPreviewDomain(id, domain);
  }

  // ---- reading ----------------------------------------------------------------------------

  recent(n = 40): readonly ClipCard[] {
    return this.items.slice(0, n);
  }

  /** The first n cards, filled from storage when fewer are loaded. */
  async recentClips(n: number): Promise<readonly ClipCard[]> {
    if (this.items.length >= n) return this.items.slice(0, n);
    const clips = await this.requireEngine().storage.listClips({ limit: n });
    const context = this.cardContext();
    return clips.map((clip) => toClipCard(clip, context));
  }

  /** Cards of the given clips: loaded ones first, then the rest from storage; trashed ones skipped. */
  async clipItems(ids: readonly string[]): Promise<ClipCard[]> {
    const loaded = new Map(this.items.map((card) => [card.id, card]));
    const missing = ids.filter((id) => !loaded.has(id));
    const context = this.cardContext();
    const fetched = missing.length
      ? (await this.requireEngine().storage.getClips(missing)).filter(
          (clip) => clip.deletedAt === undefined,
        )
      : [];
    for (const clip of fetched) loaded.set(clip.id, toClipCard(clip, context));
    return ids.flatMap((id) => (loaded.has(id) ? [loaded.get(id)!] : []));
  }

  /** The matching loaded clip copied or made last; unparseable times never win. */
  latest(filter: (clip: Clip) => boolean = () => true): ClipCard | undefined {
    let best: { card: ClipCard; at: number } | undefined;
    for (const card of this.items) {
      const clip = this.byId.get(card.id);
      if (!clip || !filter(clip)) continue;
      const at = Date.parse(recencyKey(clip));
      if (Number.isNaN(at)) continue;
      if (!best || at > best.at) best = { card, at };
    }
    return best?.card;
  }

  /** Texts of live clips joined by a blank line; concealed ones named, blob texts read. */
  async plaintextOfMany(ids: readonly string[]): Promise<string> {
    const engine = this.requireEngine();
    const clips = await engine.storage.getClips(ids);
    const byId = new Map(clips.map((clip) => [clip.id, clip]));
    const nowIso = isoTime(this.now());
    const texts: string[] = [];
    for (const id of ids) {
      const clip = byId.get(id);
      if (!clip || !isLive(clip, nowIso)) continue;
      if (clip.sensitive) {
        texts.push(`[concealed ${clip.meta.sensitiveReason ?? "secret"}]`);
        continue;
      }
      if (clip.blob && clip.type !== "image") {
        const text = await openBlobText(engine.blobStore, engine.groups, clip.blob);
        if (text !== null) texts.push(text);
        continue;
      }
      try {
        texts.push(engine.storage.clipPlaintext(clip));
      } catch {
        // An unreadable clip is left out.
      }
    }
    return texts.join("\n\n");
  }

  /**
   * The whole text a paste or copy hands over: a large text lives in its blob, not in the row.
   * Fails with `NOT_ON_DEVICE` when that blob cannot be read, so no shortened text stands in.
   */
  async plaintextOf(id: string): Promise<string> {
    const clip = this.byId.get(id) ?? (await this.requireEngine().storage.getClip(id));
    if (!clip) return "";
    return this.clipText(clip);
  }

  async htmlFlavorOf(id: string): Promise<string | undefined> {
    const clip = this.byId.get(id) ?? (await this.requireEngine().storage.getClip(id));
    if (!clip?.html) return undefined;
    try {
      const opened = this.requireEngine().storage.open(this.requireEngine().group, clip.html);
      return opened.ok ? opened.value : undefined;
    } catch {
      return undefined;
    }
  }

  // ---- pictures ----------------------------------------------------------------------------

  /** Picture bytes, thumbnails and their URL caches. */
  readonly images: ClipImages;

  imageBytes(id: string, options?: { repair?: boolean }) {
    return this.images.imageBytes(id, options);
  }

  imageDataUrl(id: string) {
    return this.images.imageDataUrl(id);
  }

  saveThumbnail(id: string, size: ThumbnailSize, bytes: Uint8Array, mime?: string) {
    return this.images.saveThumbnail(id, size, bytes, mime);
  }

  thumbnail(id: string, size: ThumbnailSize) {
    return this.images.thumbnail(id, size);
  }

  /** Pixel hashes by blob id, failed ones included, for the library's de-duplication pass. */
  readonly pixelHashByBlob = new Map<string, string | null>();

  async imagePixelHashOf(clip: Clip): Promise<string | undefined> {
    const blobId = clip.blob?.id;
    if (blobId && this.pixelHashByBlob.has(blobId)) {
      return this.pixelHashByBlob.get(blobId) ?? undefined;
    }
    const picture = await this.images.imageBytes(clip.id, { repair: false });
    if (!picture) return undefined;
    const hash = await this.pixelHashOfBytes(picture.bytes);
    if (blobId) this.pixelHashByBlob.set(blobId, hash ?? null);
    return hash;
  }

  async imageFingerprintOf(clip: Clip): Promise<Uint8Array | undefined> {
    if (!this.desktop) return undefined;
    const picture = await this.images.imageBytes(clip.id, { repair: false });
    if (!picture) return undefined;
    try {
      const answer = await invokeRaw<string | null>("image_fingerprint_of", picture.bytes);
      return answer ? decodeBase64(answer) : undefined;
    } catch {
      return undefined;
    }
  }
}

export type { LibraryChange, CapturePhase, HudMessage };
