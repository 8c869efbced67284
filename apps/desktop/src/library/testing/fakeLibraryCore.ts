// An in-memory stand-in for the core's library commands: a recency-ordered list with keyset
// pages, bootstrap, detail, card previews and search, recording every call.
import type {
  LibraryBootstrap,
  LibraryCursor,
  LibraryItem,
  LibraryItemDetail,
  LibraryPage,
  LibraryQuery,
} from "@tarno/core/library";

/** A stored clip; tests change its members in place. */
export type FakeClip = { -readonly [K in keyof LibraryItem]: LibraryItem[K] } & { content: string };

export function fakeClip(n: number, extra: Partial<FakeClip> = {}): FakeClip {
  const at = new Date(Date.UTC(2026, 0, 1, 0, 0, n)).toISOString();
  const id = `c${String(n).padStart(6, "0")}`;
  return {
    id,
    type: "text",
    preview: `clip ${n}`,
    title: `Clip ${n}`,
    meta: {},
    pinned: false,
    sensitive: false,
    ephemeral: false,
    expiresAt: null,
    collectionIds: [],
    createdAt: at,
    updatedAt: at,
    deletedAt: null,
    blob: null,
    copiedAt: at,
    hasPlaceholders: false,
    content: `the text of clip ${n}`,
    ...extra,
  };
}

const newestFirst = (a: FakeClip, b: FakeClip) =>
  a.copiedAt! !== b.copiedAt! ? (a.copiedAt! > b.copiedAt! ? -1 : 1) : a.id > b.id ? -1 : 1;

function item(clip: FakeClip): LibraryItem {
  const { content: _content, ...rest } = clip;
  return rest;
}

export class FakeLibraryCore {
  clips: FakeClip[] = [];
  calls: { command: string; args: Record<string, unknown> }[] = [];
  collectionCounts: Record<string, number> = {};
  /** Commands that fail, with their error text. */
  failing = new Map<string, string>();
  /** Held replies: a command name here waits until `release` is called. */
  private held = new Map<string, (() => void)[]>();
  private holding = new Set<string>();

  constructor(count = 0) {
    for (let n = 1; n <= count; n += 1) this.clips.push(fakeClip(n));
  }

  sorted(query: LibraryQuery = {}): FakeClip[] {
    return this.clips
      .filter((clip) => (query.includeDeleted ? true : !clip.deletedAt))
      .filter((clip) => (typeof query.pinned === "boolean" ? clip.pinned === query.pinned : true))
      .filter((clip) => (query.types?.length ? query.types.includes(clip.type) : true))
      .sort(newestFirst);
  }

  hold(command: string): void {
    this.holding.add(command);
  }

  release(command: string): void {
    this.holding.delete(command);
    for (const go of this.held.get(command)?.splice(0) ?? []) go();
  }

  count(command: string): number {
    return this.calls.filter((call) => call.command === command).length;
  }

  private page(query: LibraryQuery, limit: number): LibraryPage {
    const all = this.sorted(query);
    const cursor = query.cursor as LibraryCursor | null | undefined;
    const start = cursor
      ? all.findIndex(
          (clip) =>
            clip.copiedAt! < cursor.copiedAt ||
            (clip.copiedAt === cursor.copiedAt && clip.id < cursor.id),
        )
      : 0;
    const from = start === -1 ? all.length : start;
    const slice = all.slice(from, from + limit);
    const last = slice[slice.length - 1];
    const hasMore = from + limit < all.length;
    return {
      items: slice.map(item),
      nextCursor: hasMore && last ? { copiedAt: last.copiedAt!, id: last.id } : null,
      hasMore,
      revision: 1,
    };
  }

  private answer(command: string, args: Record<string, unknown>): unknown {
    switch (command) {
      case "library_page": {
        const query = args.query as LibraryQuery;
        return this.page(query, query.limit ?? 100);
      }
      case "app_bootstrap": {
        const surface = String(args.surface);
        const live = this.sorted();
        const bootstrap: LibraryBootstrap = {
          surface,
          page: this.page({}, surface === "strip" ? 80 : surface === "tray" ? 20 : 100),
          counts: {
            total: live.length,
            pinned: live.filter((clip) => clip.pinned).length,
            concealed: live.filter((clip) => clip.sensitive).length,
            trash: this.clips.length - live.length,
          },
          collectionCounts: { ...this.collectionCounts },
          settings: null,
        };
        return bootstrap;
      }
      case "library_total_count":
        return this.sorted().length;
      case "clip_detail": {
        const clip = this.clips.find((c) => c.id === args.id);
        if (!clip) return null;
        const detail: LibraryItemDetail = { ...item(clip), content: clip.content, html: null };
        return detail;
      }
      case "clip_card_previews":
        return (args.ids as string[]).flatMap((id) => {
          const clip = this.clips.find((c) => c.id === id);
          return clip ? [{ id, preview: clip.content }] : [];
        });
      case "library_search": {
        const query = args.query as {
          text: string;
          types?: string[] | null;
          limit: number;
          offset: number;
        };
        const words = query.text.toLowerCase().split(/\s+/).filter(Boolean);
        const hits = this.sorted({ types: query.types ?? null }).filter((clip) =>
          words.every((word) => clip.content.toLowerCase().includes(word)),
        );
        const slice = hits.slice(query.offset, query.offset + query.limit);
        return {
          items: slice.map(item),
          nextCursor: null,
          hasMore: query.offset + query.limit < hits.length,
          revision: 1,
        };
      }
      case "cancel_search":
        return true;
      default:
        throw `Command ${command} not found`;
    }
  }

  /** The command function a store or the library API is given. */
  readonly call = async <T>(command: string, args: Record<string, unknown>): Promise<T> => {
    this.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
    if (this.holding.has(command)) {
      await new Promise<void>((go) => {
        const list = this.held.get(command) ?? [];
        list.push(go);
        this.held.set(command, list);
      });
    }
    await Promise.resolve();
    const failure = this.failing.get(command);
    if (failure !== undefined) throw failure;
    return this.answer(command, args) as T;
  };
}
