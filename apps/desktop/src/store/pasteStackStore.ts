// The paste stack as a page holds it: the ordered list of clip ids ("pasteStack"), the cards of
// those ids, the saved run state and the history of completed runs. Every change of the list goes
// through replace(), which resets the run position and tells the other windows ("tarno://stack").
import type { ClipCard } from "@tarno/core/card";
import {
  historyWithRun,
  readStackHistory,
  readStackIds,
  readStackSession,
  sessionForList,
  transformsFor,
  type PasteStackRun,
  type PasteStackSession,
} from "@tarno/core/records";
import type { PageStorage } from "../storage/types";

export const STACK_EVENT = "tarno://stack";
export const STACK_REFUSES_PICTURES =
  "Pictures can’t go in the paste stack. It pastes text, one clip at a time.";

export interface PasteStackStoreDeps {
  storage: Pick<
    PageStorage,
    | "getPasteStack"
    | "savePasteStack"
    | "getPasteStackSession"
    | "savePasteStackSession"
    | "getPasteStackHistory"
    | "savePasteStackHistory"
  >;
  /** The card of a clip among the page's loaded items. */
  loaded(id: string): ClipCard | undefined;
  /** Cards of clips read from storage; missing ids are left out. */
  fetch(ids: readonly string[]): Promise<readonly ClipCard[]>;
  broadcast(): void;
  now?: () => Date;
}

export class PasteStackStore {
  ids: readonly string[] = [];
  clips: readonly ClipCard[] = [];
  private readonly listeners = new Set<() => void>();
  private readonly fetched = new Map<string, ClipCard>();
  private generation = 0;
  private projectedIds: readonly string[] | null = null;

  constructor(private readonly deps: PasteStackStoreDeps) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  getSnapshot(): readonly ClipCard[] {
    return this.clips;
  }

  getIdsSnapshot(): readonly string[] {
    return this.ids;
  }

  async add(id: string): Promise<void> {
    if (!this.ids.includes(id)) await this.replace([...this.ids, id]);
  }

  async addMany(ids: readonly string[]): Promise<void> {
    const next = [...this.ids];
    for (const id of ids) if (!next.includes(id)) next.push(id);
    if (next.length !== this.ids.length) await this.replace(next);
  }

  async move(id: string, delta: number): Promise<void> {
    const at = this.ids.indexOf(id);
    const to = at + delta;
    if (at < 0 || to < 0 || to >= this.ids.length || to === at) return;
    const next = this.ids.filter((other) => other !== id);
    next.splice(to, 0, id);
    await this.replace(next);
  }

  async reorder(id: string, beforeId: string | null): Promise<void> {
    if (id === beforeId || !this.ids.includes(id)) return;
    const next = this.ids.filter((other) => other !== id);
    const at = beforeId === null ? -1 : next.indexOf(beforeId);
    next.splice(at < 0 ? next.length : at, 0, id);
    if (next.some((other, i) => other !== this.ids[i])) await this.replace(next);
  }

  async remove(id: string): Promise<void> {
    if (this.ids.includes(id)) await this.replace(this.ids.filter((other) => other !== id));
  }

  async clear(): Promise<void> {
    if (this.ids.length > 0) await this.replace([]);
  }

  async replace(ids: readonly string[]): Promise<void> {
    const list = readStackIds(ids);
    const saved = await this.getSession();
    await this.deps.storage.savePasteStack(list);
    const transforms = transformsFor(saved?.transforms, list);
    await this.saveSession({
      ids: list,
      currentIndex: 0,
      paused: false,
      ...(transforms ? { transforms } : {}),
    });
    this.ids = list;
    this.project();
    this.deps.broadcast();
  }

  async getSession(): Promise<PasteStackSession | null> {
    return readStackSession(await this.deps.storage.getPasteStackSession());
  }

  saveSession(session: PasteStackSession): Promise<void> {
    return this.deps.storage.savePasteStackSession(session);
  }

  async setTransform(id: string, transformId: string | null): Promise<void> {
    const base = sessionForList(await this.getSession(), this.ids);
    const transforms = { ...base.transforms };
    if (transformId) transforms[id] = transformId;
    else delete transforms[id];
    await this.saveSession({
      ids: base.ids,
      currentIndex: base.currentIndex,
      paused: base.paused,
      ...(Object.keys(transforms).length > 0 ? { transforms } : {}),
    });
    this.project();
  }

  async getHistory(): Promise<PasteStackRun[]> {
    return readStackHistory(await this.deps.storage.getPasteStackHistory());
  }

  async recordRun(session: PasteStackSession): Promise<void> {
    const history = await this.getHistory();
    const completedAt = (this.deps.now?.() ?? new Date()).toISOString();
    const next = historyWithRun(history, session, completedAt);
    if (next !== history) await this.deps.storage.savePasteStackHistory(next);
  }

  /** The run's clips become the list, at the start, with its transforms; nothing starts. */
  async runAgain(run: PasteStackRun): Promise<void> {
    const ids = readStackIds(run.steps.map((step) => step.clipId));
    const transforms = Object.fromEntries(
      run.steps.flatMap((step) => (step.transformId ? [[step.clipId, step.transformId]] : [])),
    );
    await this.deps.storage.savePasteStack(ids);
    await this.saveSession({
      ids,
      currentIndex: 0,
      paused: false,
      ...(Object.keys(transforms).length > 0 ? { transforms } : {}),
    });
    this.ids = ids;
    this.project();
    this.deps.broadcast();
  }

  async load(): Promise<void> {
    this.ids = readStackIds(await this.deps.storage.getPasteStack());
    this.project();
  }

  /** Cards of the listed ids that exist; missing ones are fetched once, the newest ask winning. */
  project(fetch = true): void {
    const clips: ClipCard[] = [];
    const missing: string[] = [];
    for (const id of this.ids) {
      const card = this.deps.loaded(id) ?? this.fetched.get(id);
      if (card) clips.push(card);
      else missing.push(id);
    }
    // Every library change projects the stack again; listeners hear only of a different list.
    const same =
      this.projectedIds === this.ids &&
      clips.length === this.clips.length &&
      clips.every((card, i) => card === this.clips[i]);
    if (!same) {
      this.projectedIds = this.ids;
      this.clips = clips;
      for (const listener of [...this.listeners]) listener();
    }
    if (!fetch || missing.length === 0) return;
    const generation = ++this.generation;
    void this.deps.fetch(missing).then(
      (cards) => {
        if (generation !== this.generation) return;
        for (const card of cards) this.fetched.set(card.id, card);
        this.project(false);
      },
      () => undefined,
    );
  }
}
