// Links and launch activations for the main window: the route of a link, and the queue that
// takes them from their three sources in order and hands each on once, even when the same link
// arrives from the start arguments and the deep-link event a moment apart.
import { routeDeepLink, type DeepLinkRoute } from "@tarno/core/links";

export const REPEAT_WINDOW_MS = 750;

/**
 * The route of a link: an automation link checked with the classes the main window holds, else
 * a plain deep link; null for a link it cannot use (which then does nothing, silently).
 */
export function parseDeepLink(link: string): DeepLinkRoute | null {
  return routeDeepLink(link);
}

// The link texts of an answer that should be a list of them; anything else reads as none.
function texts(answer: unknown): string[] {
  return Array.isArray(answer)
    ? answer.filter((item): item is string => typeof item === "string")
    : [];
}

export interface ActivationSources {
  /** Activations the core queued (answers and clears them). */
  takePending(): Promise<unknown>;
  /** The links that started the process. */
  startLinks(): Promise<unknown>;
}

/**
 * Drops a link handled less than 750 ms before, so one launch that reaches the window twice acts
 * once. Older entries are forgotten as they age.
 */
export class RepeatFilter {
  private readonly seen = new Map<string, number>();

  constructor(private readonly now: () => number) {}

  admit(link: string): boolean {
    const at = this.now();
    for (const [text, when] of this.seen) {
      if (at - when >= REPEAT_WINDOW_MS) this.seen.delete(text);
    }
    const last = this.seen.get(link);
    this.seen.set(link, at);
    return last === undefined || at - last >= REPEAT_WINDOW_MS;
  }
}

/**
 * Drains the activation sources: the core's queue, then (once) the start links, then whatever
 * `deliver` is given later. Each link that passes the repeat filter goes to `handle`, one at a
 * time, in arrival order. A failed read is skipped; the next trigger reads again.
 */
export class ActivationQueue {
  private startRead = false;
  private chain: Promise<void> = Promise.resolve();
  private readonly repeats: RepeatFilter;

  constructor(
    private readonly sources: ActivationSources,
    private readonly handle: (link: string) => void,
    now: () => number = () => Date.now(),
  ) {
    this.repeats = new RepeatFilter(now);
  }

  /** Reads the core's queue (and the start links the first time). */
  drain(): Promise<void> {
    return this.enqueue(async () => {
      const pending: unknown = await this.sources.takePending().catch(() => null);
      const links = texts(pending);
      if (!this.startRead) {
        this.startRead = true;
        links.push(...texts(await this.sources.startLinks().catch(() => null)));
      }
      return links;
    });
  }

  /** Links the deep-link facility reported. */
  deliver(links: readonly string[]): Promise<void> {
    return this.enqueue(async () => [...links]);
  }

  private enqueue(read: () => Promise<string[]>): Promise<void> {
    this.chain = this.chain.then(async () => {
      for (const link of await read()) {
        if (!this.repeats.admit(link)) continue;
        try {
          this.handle(link);
        } catch {
          // One link that fails to apply must not stop the ones after it.
        }
      }
    });
    return this.chain;
  }
}
