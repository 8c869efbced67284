// The paste stack's stored records: the saved run state ("pasteStackSession") and the history of
// completed runs ("pasteStackHistory"), with the rules that keep them consistent with the list.

/** The run state saved beside the stack list. */
export interface PasteStackSession {
  readonly ids: readonly string[];
  readonly currentIndex: number;
  readonly paused: boolean;
  /** Clip id → text-transform id applied to that clip's text. */
  readonly transforms?: Readonly<Record<string, string>>;
  /** The run in progress, while one is. */
  readonly runId?: string;
}

export interface PasteStackStep {
  readonly clipId: string;
  readonly transformId?: string;
}

/** One completed run. */
export interface PasteStackRun {
  readonly id: string;
  readonly completedAt: string;
  readonly steps: readonly PasteStackStep[];
}

export const STACK_HISTORY_LIMIT = 20;

const isStringList = (value: unknown): value is string[] =>
  Array.isArray(value) && value.every((item) => typeof item === "string");

const isCount = (value: unknown): value is number =>
  typeof value === "number" && Number.isInteger(value) && value >= 0;

/** A stored list of clip ids, duplicates dropped; anything else reads as empty. */
export function readStackIds(value: unknown): string[] {
  return isStringList(value) ? [...new Set(value)] : [];
}

/** A stored run state, or null when it is missing or not one. */
export function readStackSession(value: unknown): PasteStackSession | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (!isStringList(v.ids) || !isCount(v.currentIndex) || typeof v.paused !== "boolean") {
    return null;
  }
  const transforms: Record<string, string> = {};
  if (typeof v.transforms === "object" && v.transforms !== null) {
    for (const [id, transform] of Object.entries(v.transforms)) {
      if (typeof transform === "string") transforms[id] = transform;
    }
  }
  return {
    ids: v.ids,
    currentIndex: v.currentIndex,
    paused: v.paused,
    ...(Object.keys(transforms).length > 0 ? { transforms } : {}),
    ...(typeof v.runId === "string" ? { runId: v.runId } : {}),
  };
}

/** The stored history; entries that are not runs are left out. */
export function readStackHistory(value: unknown): PasteStackRun[] {
  if (!Array.isArray(value)) return [];
  return value.filter(
    (run): run is PasteStackRun =>
      typeof run === "object" &&
      run !== null &&
      typeof run.id === "string" &&
      typeof run.completedAt === "string" &&
      Array.isArray(run.steps) &&
      run.steps.every(
        (step: unknown) =>
          typeof step === "object" &&
          step !== null &&
          typeof (step as PasteStackStep).clipId === "string",
      ),
  );
}

export const sameIds = (a: readonly string[], b: readonly string[]): boolean =>
  a.length === b.length && a.every((id, i) => id === b[i]);

/** Transforms limited to `ids`; none when nothing is left. */
export function transformsFor(
  transforms: Readonly<Record<string, string>> | undefined,
  ids: readonly string[],
): Record<string, string> | undefined {
  if (!transforms) return undefined;
  const kept = Object.fromEntries(
    ids.filter((id) => id in transforms).map((id) => [id, transforms[id]!]),
  );
  return Object.keys(kept).length > 0 ? kept : undefined;
}

/**
 * The saved run state as it applies to this list: the same ids in the same order keep their
 * position (clamped to the list), pause and transforms; any other list starts afresh.
 */
export function sessionForList(
  session: PasteStackSession | null,
  ids: readonly string[],
): PasteStackSession {
  if (session && sameIds(session.ids, ids)) {
    const transforms = transformsFor(session.transforms, ids);
    return {
      ids: [...ids],
      currentIndex: Math.min(Math.max(session.currentIndex, 0), ids.length),
      paused: session.paused,
      ...(transforms ? { transforms } : {}),
    };
  }
  return { ids: [...ids], currentIndex: 0, paused: false };
}

/**
 * The history with this run added first, at most 20 runs; unchanged when the run has no id, is
 * not complete, or is there already (several windows record the same run).
 */
export function historyWithRun(
  history: readonly PasteStackRun[],
  session: PasteStackSession,
  completedAt: string,
): readonly PasteStackRun[] {
  const id = session.runId;
  if (!id || session.currentIndex < session.ids.length) return history;
  if (history.some((run) => run.id === id)) return history;
  const steps = session.ids.map((clipId) => {
    const transformId = session.transforms?.[clipId];
    return transformId ? { clipId, transformId } : { clipId };
  });
  return [{ id, completedAt, steps }, ...history].slice(0, STACK_HISTORY_LIMIT);
}
