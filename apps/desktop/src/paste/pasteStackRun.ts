// Starting a paste-stack run from cards (the stack page, the start-stack hotkey or a link), and
// what every page does with the core's progress: keep the saved position, and record a run once
// it completes.
import { type ClipCard, hasPlaceholders } from "@tarno/core/card";
import { newClipId } from "@tarno/core/clip";
import { sameIds, type PasteStackSession } from "@tarno/core/records";
import {
  AUTHENTICATION_CANCELLED,
  ensureRevealAllowed,
  SECRET_NOT_HERE,
  textOf,
  type PasteDeps,
} from "./clipboardActions";

export type PasteStackOutcome = "pictures" | "cancelled" | "missing" | "unavailable" | "started";

/** The core's progress of a run, as "paste-stack://changed" carries it. */
export interface PasteStackProgress {
  remaining: number;
  total: number;
  active: boolean;
  paused: boolean;
  currentIndex: number;
  targetChanged: boolean;
}

/** Where the run state lives: the page's paste-stack store. */
export interface StackRunState {
  getSession(): Promise<PasteStackSession | null>;
  saveSession(session: PasteStackSession): Promise<void>;
  recordRun(session: PasteStackSession): Promise<void>;
}

export interface PasteStackRunDeps {
  paste: PasteDeps;
  state: () => StackRunState | null;
  start(texts: readonly string[], startIndex: number): Promise<boolean>;
  /** The text after a transform; null or "" keeps the text. */
  applyTransform(text: string, transformId: string): string | null;
  newRunId?: () => string;
}

export async function startPasteStack(
  cards: readonly ClipCard[],
  deps: PasteStackRunDeps,
): Promise<PasteStackOutcome> {
  if (cards.some((card) => card.kind === "image")) return "pictures";
  const concealed = cards.find((card) => card.concealed);
  if (concealed) {
    try {
      await ensureRevealAllowed(concealed, deps.paste);
    } catch (error) {
      if (error instanceof Error && error.message === AUTHENTICATION_CANCELLED) return "cancelled";
      throw error;
    }
  }
  const state = deps.state();
  const saved = (await state?.getSession()) ?? null;
  let texts: string[];
  try {
    texts = await Promise.all(cards.map((card) => textOf(card, deps.paste)));
  } catch (error) {
    if (error instanceof Error && error.message === SECRET_NOT_HERE) return "missing";
    throw error;
  }
  // Every fill-in is asked at once; cursor positions mean nothing in a run.
  const fillIn = deps.paste.fillIn;
  const filled = await Promise.all(
    cards.map((card, i) =>
      card.kind === "template" && fillIn && hasPlaceholders(texts[i]!)
        ? fillIn(card, texts[i]!).then((answer) => answer?.text ?? null)
        : Promise.resolve(texts[i]!),
    ),
  );
  if (filled.some((text) => text === null)) return "cancelled";
  texts = filled.map((text, i) => {
    const transformId = saved?.transforms?.[cards[i]!.id];
    if (!transformId) return text!;
    const transformed = deps.applyTransform(text!, transformId);
    return transformed ? transformed : text!;
  });
  const ids = cards.map((card) => card.id);
  const startIndex = saved && sameIds(saved.ids, ids) ? saved.currentIndex : 0;
  if (!(await deps.start(texts, startIndex))) return "unavailable";
  await state?.saveSession({
    ids,
    currentIndex: startIndex,
    paused: false,
    ...(saved?.transforms ? { transforms: saved.transforms } : {}),
    runId: (deps.newRunId ?? newClipId)(),
  });
  for (const card of cards) {
    void deps.paste
      .source()
      ?.recordPaste?.(card.id)
      ?.catch(() => undefined);
  }
  return "started";
}

/**
 * Keeps the saved run state in step with one progress: a finished run is recorded once (several
 * windows may do this for the same run) and its position goes back to 0; a stopped run keeps its
 * position, so starting the same list again continues there. Failures are ignored.
 */
export async function followPasteStackProgress(
  progress: PasteStackProgress,
  state: StackRunState | null,
): Promise<void> {
  if (!state) return;
  try {
    const finished = !progress.active && progress.currentIndex >= progress.total;
    const session = await state.getSession();
    if (!session) return;
    if (finished) await state.recordRun({ ...session, currentIndex: progress.currentIndex });
    const { runId, ...rest } = session;
    await state.saveSession({
      ...rest,
      currentIndex: finished ? 0 : progress.currentIndex,
      paused: progress.paused,
      ...(progress.active && runId ? { runId } : {}),
    });
  } catch {
    // The next progress or start reads the state afresh.
  }
}
