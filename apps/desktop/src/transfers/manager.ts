// One window's transfers: records built from the core's events, smoothed rates, answers to
// offers, retries, and the history of finished transfers. Outgoing transfers that have not
// finished are kept with their sources too, so that after a restart they can be taken up again.
import type {
  OutgoingFile,
  TransferBridge,
  TransferDirection,
  TransferEvent,
  TransferState,
} from "./bridge";

export interface TransferFile {
  name: string;
  size: number;
  type?: string;
  uri?: string;
  done?: boolean;
}

export interface TransferRecord {
  id: string;
  direction: TransferDirection;
  peerId: string;
  files: TransferFile[];
  totalBytes: number;
  bytes: number;
  state: TransferState;
  createdAt: number;
  updatedAt: number;
  finishedAt?: number;
  error?: string;
  autoAccepted?: true;
  rate?: number;
}

/** An outgoing transfer not yet finished, with what it sends. */
export interface PendingTransfer {
  record: TransferRecord;
  sources: OutgoingFile[];
}

export const HISTORY_LIMIT = 100;
const FINAL: readonly TransferState[] = ["completed", "declined", "cancelled", "failed"];

export function isFinishedTransferState(state: TransferState): boolean {
  return FINAL.includes(state);
}

export function needsAnswer(record: TransferRecord): boolean {
  return record.direction === "in" && record.state === "waiting" && !record.autoAccepted;
}

export function transferEtaSeconds(record: TransferRecord): number | null {
  if (record.state !== "transferring" || !record.rate || record.rate <= 0) return null;
  return Math.max(0, (record.totalBytes - record.bytes) / record.rate);
}

export function fileNameFromUri(uri: string): string {
  let text = uri;
  const cut = text.search(/[?#]/);
  if (cut >= 0) text = text.slice(0, cut);
  text = text.replace(/[/\\]+$/, "");
  text = text.slice(Math.max(text.lastIndexOf("/"), text.lastIndexOf("\\")) + 1);
  try {
    text = decodeURIComponent(text);
  } catch {
    // A stray "%" is part of the name.
  }
  return text === "" ? "file" : text;
}

export function newTransferId(): string {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}

export interface TransferManagerOptions {
  bridge: TransferBridge;
  autoAccept(peerId: string): boolean;
  destination(): string | undefined;
  /** The stored history, as read; anything that is not an array reads as empty. */
  history?: unknown;
  /** The stored unfinished outgoing transfers, as read. */
  pending?: unknown;
  save(history: TransferRecord[], pending: PendingTransfer[]): void;
  onOffer?(record: TransferRecord): void;
  onFinished?(record: TransferRecord): void;
  now?(): number;
}

type Listener = () => void;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function withoutRate(record: TransferRecord): TransferRecord {
  const copy = { ...record, files: record.files.map((f) => ({ ...f })) };
  delete copy.rate;
  return copy;
}

export class TransferManager {
  private readonly transfers = new Map<string, TransferRecord>();
  private readonly listeners = new Set<Listener>();
  private readonly sources = new Map<string, OutgoingFile[]>();
  private readonly samples = new Map<string, { bytes: number; at: number }>();
  /** Sends cut short by a restart: their sources stay stored until they are retried or removed. */
  private readonly interrupted = new Set<string>();
  private subscription: { remove(): void } | null = null;
  private version = 0;
  private cached: { version: number; list: TransferRecord[] } | null = null;
  private readonly now: () => number;

  constructor(private readonly opts: TransferManagerOptions) {
    this.now = opts.now ?? Date.now;
    for (const entry of Array.isArray(opts.history) ? opts.history : []) {
      const record = this.loaded(entry);
      if (record) this.transfers.set(record.id, record);
    }
    for (const entry of Array.isArray(opts.pending) ? opts.pending : []) {
      if (!isObject(entry) || !Array.isArray(entry.sources)) continue;
      const record = this.loaded(entry.record);
      const sources = entry.sources.filter(
        (s): s is OutgoingFile => isObject(s) && typeof s.uri === "string" && s.uri !== "",
      );
      if (!record || record.direction !== "out" || sources.length === 0) continue;
      this.transfers.set(record.id, record);
      this.sources.set(record.id, sources);
      this.interrupted.add(record.id);
    }
  }

  private loaded(entry: unknown): TransferRecord | null {
    if (!isObject(entry) || typeof entry.id !== "string" || entry.id === "") return null;
    if (this.transfers.has(entry.id)) return null;
    const record = {
      ...entry,
      files: Array.isArray(entry.files) ? entry.files : [],
    } as TransferRecord;
    delete record.rate;
    if (!isFinishedTransferState(record.state)) {
      record.state = "failed";
      record.error = "connection_lost";
      record.finishedAt ??= typeof record.updatedAt === "number" ? record.updatedAt : this.now();
    }
    if (typeof record.totalBytes !== "number") record.totalBytes = 0;
    if (typeof record.bytes !== "number")
      record.bytes = record.state === "completed" ? record.totalBytes : 0;
    return record;
  }

  start(): void {
    this.subscription ??= this.opts.bridge.onEvent((event) => this.apply(event));
  }

  stop(): void {
    this.subscription?.remove();
    this.subscription = null;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  list(): TransferRecord[] {
    if (this.cached?.version !== this.version) {
      const list = [...this.transfers.values()].sort((a, b) => b.createdAt - a.createdAt);
      this.cached = { version: this.version, list };
    }
    return this.cached.list;
  }

  get(id: string): TransferRecord | undefined {
    return this.transfers.get(id);
  }

  pendingOffers(): TransferRecord[] {
    return [...this.transfers.values()]
      .filter(needsAnswer)
      .sort((a, b) => a.createdAt - b.createdAt);
  }

  async send(
    peerId: string,
    sources: readonly OutgoingFile[],
    sizes: readonly number[] = [],
    resumes?: string,
  ): Promise<string> {
    if (sources.length === 0) throw new Error("nothing to send");
    const id = newTransferId();
    const files: TransferFile[] = sources.map((source, i) => {
      const file: TransferFile = {
        name: source.name ?? fileNameFromUri(source.uri),
        size: sizes[i] ?? 0,
        uri: source.uri,
      };
      if (source.type) file.type = source.type;
      return file;
    });
    const at = this.now();
    this.sources.set(
      id,
      sources.map((s) => ({ ...s })),
    );
    this.transfers.set(id, {
      id,
      direction: "out",
      peerId,
      files,
      totalBytes: files.reduce((sum, f) => sum + f.size, 0),
      bytes: 0,
      state: "connecting",
      createdAt: at,
      updatedAt: at,
    });
    this.changed();
    this.persist();
    try {
      await this.opts.bridge.send(
        id,
        peerId,
        sources.map((s) => ({ ...s })),
        resumes,
      );
    } catch (error) {
      this.finish(id, "failed", "read");
      throw error;
    }
    return id;
  }

  canRetry(id: string): boolean {
    const record = this.transfers.get(id);
    return (
      !!record &&
      record.direction === "out" &&
      isFinishedTransferState(record.state) &&
      record.state !== "completed" &&
      this.sources.has(id)
    );
  }

  /** The retry names the old send, so the peer can go on from what it already holds. */
  async retry(id: string): Promise<string | null> {
    const record = this.transfers.get(id);
    const sources = this.sources.get(id);
    if (!record || !sources || !this.canRetry(id)) return null;
    this.transfers.delete(id);
    this.sources.delete(id);
    this.interrupted.delete(id);
    this.changed();
    this.persist();
    return this.send(
      record.peerId,
      sources,
      record.files.map((f) => f.size),
      id,
    );
  }

  async accept(id: string, folder?: string): Promise<void> {
    const record = this.transfers.get(id);
    if (!record || record.direction !== "in" || record.state !== "waiting") return;
    this.update(id, { autoAccepted: true });
    await this.opts.bridge.accept(id, folder ?? this.opts.destination());
  }

  async decline(id: string): Promise<void> {
    const record = this.transfers.get(id);
    if (!record || record.direction !== "in" || record.state !== "waiting") return;
    this.finish(id, "declined");
    await this.opts.bridge.decline(id);
  }

  async cancel(id: string): Promise<void> {
    const record = this.transfers.get(id);
    if (!record || isFinishedTransferState(record.state)) return;
    this.finish(id, "cancelled");
    await this.opts.bridge.cancel(id);
  }

  remove(id: string): void {
    const record = this.transfers.get(id);
    if (!record || !isFinishedTransferState(record.state)) return;
    this.transfers.delete(id);
    this.sources.delete(id);
    this.interrupted.delete(id);
    this.samples.delete(id);
    this.changed();
    this.persist();
  }

  clearFinished(): void {
    let removed = false;
    for (const record of [...this.transfers.values()]) {
      if (!isFinishedTransferState(record.state)) continue;
      this.transfers.delete(record.id);
      this.sources.delete(record.id);
      this.interrupted.delete(record.id);
      removed = true;
    }
    if (!removed) return;
    this.changed();
    this.persist();
  }

  apply(event: TransferEvent): void {
    const record = this.transfers.get(event.id);
    switch (event.type) {
      case "offer": {
        if (record) return;
        const at = this.now();
        const created: TransferRecord = {
          id: event.id,
          direction: "in",
          peerId: event.peerId,
          files: event.files.map((f) => ({ ...f })),
          totalBytes: event.totalBytes,
          bytes: 0,
          state: "waiting",
          createdAt: at,
          updatedAt: at,
        };
        this.transfers.set(event.id, created);
        if (this.opts.autoAccept(event.peerId)) {
          created.autoAccepted = true;
          this.changed();
          this.opts.bridge.accept(event.id, this.opts.destination()).catch(() => {});
        } else {
          this.changed();
          this.opts.onOffer?.(created);
        }
        return;
      }
      case "state": {
        if (!record) {
          if (isFinishedTransferState(event.state)) return;
          const at = this.now();
          this.transfers.set(event.id, {
            id: event.id,
            direction: event.direction,
            peerId: event.peerId,
            files: [],
            totalBytes: 0,
            bytes: 0,
            state: event.state,
            createdAt: at,
            updatedAt: at,
            ...(event.error ? { error: event.error } : {}),
          });
          this.changed();
          return;
        }
        if (isFinishedTransferState(record.state)) return;
        if (isFinishedTransferState(event.state)) {
          this.finish(event.id, event.state, event.error);
          return;
        }
        this.update(event.id, {
          state: event.state,
          ...(event.error ? { error: event.error } : {}),
        });
        return;
      }
      case "progress": {
        if (!record || isFinishedTransferState(record.state)) return;
        const at = this.now();
        const previous = this.samples.get(event.id);
        let rate = record.rate;
        if (previous && at > previous.at) {
          const instant = ((event.bytes - previous.bytes) * 1000) / (at - previous.at);
          rate = rate === undefined ? instant : 0.7 * rate + 0.3 * instant;
        }
        this.samples.set(event.id, { bytes: event.bytes, at });
        const changes: Partial<TransferRecord> = {
          bytes: event.bytes,
          totalBytes: event.totalBytes !== 0 ? event.totalBytes : record.totalBytes,
        };
        if (rate !== undefined && Number.isFinite(rate)) changes.rate = Math.max(0, rate);
        if (record.state === "connecting" || record.state === "waiting")
          changes.state = "transferring";
        this.update(event.id, changes);
        return;
      }
      case "file": {
        if (!record) return;
        const files = record.files.map((f) => ({ ...f }));
        const old = files[event.fileIndex];
        files[event.fileIndex] = {
          ...old,
          name: event.name || old?.name || "",
          size: event.size,
          uri: event.uri,
          done: true,
        };
        for (let i = 0; i < files.length; i++) files[i] ??= { name: "", size: 0 };
        this.update(event.id, { files });
        return;
      }
    }
  }

  private update(id: string, changes: Partial<TransferRecord>): void {
    const record = this.transfers.get(id);
    if (!record) return;
    this.transfers.set(id, { ...record, ...changes, updatedAt: this.now() });
    this.changed();
  }

  private finish(id: string, state: TransferState, error?: string): void {
    const record = this.transfers.get(id);
    if (!record || isFinishedTransferState(record.state)) return;
    const at = this.now();
    const done: TransferRecord = { ...record, state, updatedAt: at, finishedAt: at };
    if (state === "completed") done.bytes = done.totalBytes;
    delete done.rate;
    if (error) done.error = error;
    else delete done.error;
    this.transfers.set(id, done);
    this.samples.delete(id);
    this.changed();
    this.persist();
    this.opts.onFinished?.(done);
  }

  private changed(): void {
    this.version++;
    for (const listener of [...this.listeners]) listener();
  }

  private persist(): void {
    const records = [...this.transfers.values()].sort((a, b) => b.createdAt - a.createdAt);
    const history = records
      .filter((r) => isFinishedTransferState(r.state) && !this.interrupted.has(r.id))
      .slice(0, HISTORY_LIMIT)
      .map(withoutRate);
    const pending = records
      .filter(
        (r) =>
          r.direction === "out" &&
          this.sources.has(r.id) &&
          (!isFinishedTransferState(r.state) || this.interrupted.has(r.id)),
      )
      .slice(0, HISTORY_LIMIT)
      .map((r) => ({ record: withoutRate(r), sources: this.sources.get(r.id)! }));
    try {
      this.opts.save(history, pending);
    } catch {
      // Storage full or refused: the window keeps its records.
    }
  }
}
