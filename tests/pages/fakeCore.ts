// A fake core installed into a page before its scripts run: the shell's facts and its script
// message handler, answering the library and paste commands from a generated list of clips and
// recording every call in `window.__FAKE_CORE__.calls`. `__FAKE_CORE__.holdPages()` keeps the
// `library_page` answers back until `__FAKE_CORE__.releasePages()`.
import type { Page } from "playwright-core";

export interface FakeCoreOptions {
  /** How many clips the library holds. */
  clips: number;
  /** Milliseconds each `library_search` call takes. */
  searchDelayMs?: number;
  /** `library_search` calls wait until `window.__FAKE_CORE__.releaseSearches()`. */
  holdSearches?: boolean;
  /** Clip texts by position from the newest (0); the rest read "alpha clip N". */
  texts?: Record<number, string>;
  /** Positions whose texts are kept in a blob, as the core keeps a large text: its detail has none. */
  blobs?: number[];
  /** Positions whose clips are sensitive. */
  sensitive?: number[];
  /** Positions whose clips are snippets with fields to fill in. */
  placeholders?: number[];
  platform?: string;
  /** The error text `paste_text` fails with. */
  pasteError?: string;
  /** What proof of presence answers. */
  authenticate?: boolean;
  /** Why the system cannot ask for proof of presence (`sensitive_auth_unavailable`). */
  authUnavailable?: string;
  /** The window the page believes it is in ("strip" unless given). */
  label?: string;
  /** Links the process was started with. */
  startLinks?: string[];
  /** What `hud_pending` answers. */
  hudPending?: unknown;
  /** Commands that fail with an error text. */
  failing?: string[];
  /** The capture pause is kept as the core keeps it: `get_capture_state` answers it. */
  keepsCapturePause?: boolean;
  /** What `set_autostart` answers; the requested state when absent. */
  autostartAnswer?: boolean;
}

export async function installFakeCore(page: Page, options: FakeCoreOptions): Promise<void> {
  await page.addInitScript((opts: FakeCoreOptions) => {
    const w = window as unknown as Record<string, unknown>;
    const base = Date.UTC(2026, 11, 17, 2, 0, 0);
    const clips = Array.from({ length: opts.clips }, (_, i) => {
      // i = 0 is the newest clip.
      const at = new Date(base - i * 60_000).toISOString();
      const content = opts.texts?.[i] ?? `alpha clip ${opts.clips - i}`;
      const sensitive = opts.sensitive?.includes(i) ?? false;
      const inBlob = opts.blobs?.includes(i) ?? false;
      const type = sensitive ? "password" : i % 7 === 3 ? "code" : i % 5 === 2 ? "link" : "text";
      return {
        id: `clip-${String(opts.clips - i).padStart(6, "0")}`,
        type,
        preview: sensitive ? "" : content.slice(0, 120),
        title: sensitive ? "API token" : content.split("\n")[0]!.slice(0, 48),
        meta: { sourceApp: "gedit" },
        pinned: false,
        sensitive,
        ephemeral: false,
        expiresAt: null,
        collectionIds: [] as string[],
        createdAt: at,
        updatedAt: at,
        deletedAt: null,
        blob: inBlob ? `blob-${i}` : null,
        copiedAt: at,
        hasPlaceholders: opts.placeholders?.includes(i) ?? false,
        content,
      };
    });
    const strip = ({ content: _c, ...item }: (typeof clips)[number]) => item;
    // A card shows the first line of a text kept in a blob.
    const cardPart = (clip?: (typeof clips)[number]) =>
      clip?.blob ? clip.content.split("\n")[0]! : (clip?.content ?? "");
    const calls: { command: string; args: unknown }[] = [];
    let autostart = false;
    // Minutes of a timed pause, null for one until resumed, false while capturing.
    let capturePause: number | null | false = false;
    let pagesHeld: Promise<void> | null = null;
    let releasePages = () => undefined as void;
    // As the core does, a search whose request is cancelled while it runs fails.
    const cancelled = new Set<string>();
    let held: (() => void)[] | null = opts.holdSearches ? [] : null;
    const releaseSearches = () => {
      const waiting = held ?? [];
      held = null;
      for (const go of waiting) go();
    };
    w.__FAKE_CORE__ = {
      calls,
      clips,
      releaseSearches,
      holdPages() {
        pagesHeld = new Promise((done) => {
          releasePages = () => {
            pagesHeld = null;
            done();
          };
        });
      },
      releasePages: () => releasePages(),
    };
    const page = (
      query: { cursor?: { id: string } | null; limit?: number; collectionId?: string | null },
      limit: number,
    ) => {
      const listed = query.collectionId
        ? clips.filter((c) => c.collectionIds.includes(query.collectionId!))
        : clips;
      const from = query.cursor ? listed.findIndex((c) => c.id === query.cursor!.id) + 1 : 0;
      const slice = listed.slice(from, from + limit);
      const hasMore = from + limit < listed.length;
      const last = slice[slice.length - 1];
      return {
        items: slice.map(strip),
        nextCursor: hasMore && last ? { copiedAt: last.copiedAt, id: last.id } : null,
        hasMore,
        revision: 1,
      };
    };
    const answer = async (command: string, args: Record<string, unknown>): Promise<unknown> => {
      if (opts.failing?.includes(command)) throw `${command} refused`;
      switch (command) {
        case "app_bootstrap":
          return {
            surface: args.surface,
            page: page({}, 80),
            counts: { total: clips.length, pinned: 0, concealed: 0, trash: 0 },
            collectionCounts: clips.reduce<Record<string, number>>((counts, clip) => {
              for (const id of clip.collectionIds) counts[id] = (counts[id] ?? 0) + 1;
              return counts;
            }, {}),
            settings: null,
          };
        case "library_page": {
          if (pagesHeld) await pagesHeld;
          const query = args.query as { limit?: number; collectionId?: string | null };
          return page(query, query.limit ?? 100);
        }
        case "clip_card_previews":
          return (args.ids as string[]).map((id) => ({
            id,
            preview: cardPart(clips.find((c) => c.id === id)),
          }));
        case "clip_detail": {
          const clip = clips.find((c) => c.id === args.id);
          return clip
            ? {
                ...strip(clip),
                content: clip.blob ? "" : clip.content,
                html: null,
                enrichment: null,
              }
            : null;
        }
        case "library_search": {
          const query = args.query as {
            text: string;
            limit: number;
            offset: number;
            requestId: string;
          };
          await new Promise((done) => setTimeout(done, opts.searchDelayMs ?? 0));
          if (held) await new Promise<void>((done) => held!.push(done));
          if (cancelled.has(query.requestId)) throw "search cancelled";
          const words = query.text.toLowerCase().split(/\s+/).filter(Boolean);
          const hits = clips.filter((c) =>
            words.every((word) => c.content.toLowerCase().includes(word)),
          );
          return {
            items: hits.slice(query.offset, query.offset + query.limit).map(strip),
            nextCursor: null,
            hasMore: query.offset + query.limit < hits.length,
            revision: 1,
          };
        }
        case "cancel_search":
          cancelled.add(args.requestId as string);
          return true;
        case "get_paste_stack_progress":
          return { active: false, paused: false, index: 0, total: 0 };
        case "paste_target_app":
          return "/usr/bin/gedit";
        case "sensitive_auth_unavailable":
          return opts.authUnavailable ?? null;
        case "authenticate_sensitive":
          return opts.authenticate ?? true;
        case "paste_text":
          if (opts.pasteError) throw opts.pasteError;
          return null;
        case "get_capture_state":
        case "set_capture_paused": {
          if (command === "set_capture_paused") {
            capturePause = args.paused === true ? ((args.minutes as number | null) ?? null) : false;
          }
          const paused =
            command === "set_capture_paused" || opts.keepsCapturePause
              ? capturePause !== false
              : false;
          return {
            paused,
            pausedForMinutes: paused && typeof capturePause === "number" ? capturePause : null,
            pausedReason: paused ? (typeof capturePause === "number" ? "timer" : "manual") : null,
            lastCaptureAt: null,
            clipboardAccess: "granted",
            currentSourceApp: null,
            ignoredReason: null,
          };
        }
        case "window_presented":
          return opts.label === "main";
        case "__deep_link_get_current":
          return opts.startLinks ?? null;
        case "hud_pending":
          return opts.hudPending ?? null;
        case "installed_apps":
          return [];
        // The core binds what it is asked for and answers it.
        case "register_summon_hotkey":
        case "register_paste_plain_hotkey":
        case "register_create_clip_hotkey":
        case "register_start_stack_hotkey":
          return args.accelerator;
        case "get_autostart":
          return autostart;
        case "set_autostart":
          autostart = opts.autostartAnswer ?? args.enabled === true;
          return autostart;
        case "take_pending_activations":
        case "take_pending_explorer_requests":
          return [];
        default:
          return null;
      }
    };
    w.__TARNO_SHELL__ = {
      platform: opts.platform ?? "linux",
      label: opts.label ?? "strip",
      messageKey: "k",
    };
    w.webkit = {
      messageHandlers: {
        tarno: {
          async postMessage(message: string) {
            const [, command = "", body = "{}"] = message.split("\n");
            const args = JSON.parse(body) as Record<string, unknown>;
            calls.push({ command, args });
            try {
              return "=" + JSON.stringify((await answer(command, args)) ?? null);
            } catch (error) {
              return "!" + String(error);
            }
          },
        },
      },
    };
  }, options);
}

/** Delivers a core event to the page. */
export function deliver(page: Page, event: string, payload: unknown): Promise<void> {
  return page.evaluate(
    ([name, value]) =>
      (
        window as unknown as { __TARNO_BRIDGE__?: { deliver(n: string, p: unknown): void } }
      ).__TARNO_BRIDGE__?.deliver(name as string, value),
    [event, payload] as const,
  );
}

/** The calls the page made of one command. */
export function callsOf(page: Page, command: string): Promise<unknown[]> {
  return page.evaluate(
    (name) =>
      (
        window as unknown as { __FAKE_CORE__: { calls: { command: string; args: unknown }[] } }
      ).__FAKE_CORE__.calls
        .filter((call) => call.command === name)
        .map((call) => call.args),
    command,
  );
}
