// Library changes between pages: a page ignores its own, gathers what arrives within 16 ms into
// one refresh, and catches up through the database revision when its window comes back.

export const LIBRARY_CHANGE_EVENT = "tarno://library-change";
export const LIBRARY_CHANGE_COALESCE_MS = 16;

export interface LibraryChange {
  revision: number;
  origin: string;
  scope: "clips";
  operation: "upsert" | "delete" | "reset" | "membership";
  ids: string[];
}

export interface LibraryChangeHooks {
  origin: string;
  listen: (handler: (change: LibraryChange) => void) => () => void;
  refreshIds: (ids: string[]) => Promise<void>;
  refreshAll: () => Promise<void>;
  refreshTrash: () => Promise<void>;
  /** Asks sync to push: a change from the command endpoint was written by nobody's store. */
  push: () => void;
  revision: () => Promise<number>;
  seen: () => number;
  raise: (revision: number) => void;
  /** Where focus and visibility are watched; default: the page's window and document. */
  target?: { window?: EventTarget; document?: EventTarget & { visibilityState?: string } };
  setTimer?: (work: () => void, ms: number) => unknown;
}

export class LibraryChangeReceiver {
  private ids = new Set<string>();
  private reset = false;
  private trash = false;
  private highest = 0;
  private timer: unknown = null;
  private checking = false;
  private readonly stops: (() => void)[] = [];

  constructor(private readonly hooks: LibraryChangeHooks) {}

  install(): void {
    this.stops.push(this.hooks.listen((change) => this.receive(change)));
    void this.catchUp();
    const target = this.hooks.target ?? {
      window: typeof window === "undefined" ? undefined : window,
      document: typeof document === "undefined" ? undefined : document,
    };
    const onFocus = () => void this.catchUp();
    const onVisible = () => {
      if (target.document?.visibilityState !== "hidden") void this.catchUp();
    };
    target.window?.addEventListener("focus", onFocus);
    target.document?.addEventListener("visibilitychange", onVisible);
    this.stops.push(() => {
      target.window?.removeEventListener("focus", onFocus);
      target.document?.removeEventListener("visibilitychange", onVisible);
    });
  }

  close(): void {
    for (const stop of this.stops.splice(0)) stop();
  }

  receive(change: LibraryChange): void {
    if (!change || change.origin === this.hooks.origin) return;
    if (change.origin === "cli") this.hooks.push();
    if (change.operation === "reset") this.reset = true;
    else for (const id of change.ids ?? []) this.ids.add(id);
    if (change.operation === "delete") this.trash = true;
    if (typeof change.revision === "number") this.highest = Math.max(this.highest, change.revision);
    if (this.timer !== null) return;
    const schedule = this.hooks.setTimer ?? ((work, ms) => setTimeout(work, ms));
    this.timer = schedule(() => void this.drain(), LIBRARY_CHANGE_COALESCE_MS);
  }

  private async drain(): Promise<void> {
    const ids = [...this.ids];
    const reset = this.reset;
    const trash = this.trash;
    const highest = this.highest;
    this.ids = new Set();
    this.reset = false;
    this.trash = false;
    this.timer = null;
    try {
      if (reset || ids.length === 0) {
        await this.hooks.refreshAll();
        await this.hooks.refreshTrash();
      } else {
        await this.hooks.refreshIds(ids);
        if (trash) await this.hooks.refreshTrash();
      }
    } finally {
      this.hooks.raise(highest);
    }
  }

  /** Reloads everything when the database moved past what this page has seen. */
  async catchUp(): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    try {
      const revision = await this.hooks.revision();
      if (revision > this.hooks.seen()) {
        await this.hooks.refreshAll();
        await this.hooks.refreshTrash();
        this.hooks.raise(revision);
      }
    } catch {
      // The next focus tries again.
    } finally {
      this.checking = false;
    }
  }
}
