// The page's update module: one update state per page, a daily check shortly after start and a
// check on request. On Linux Tarno never replaces itself: the updater verifies the build's signed
// feed and answers versions already normalised, and the offered version's download page opens
// through the desktop's opener.
import { isDesktopHost } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";
import { APP_VERSION } from "../foundations/version";

export type UpdateStatus = "idle" | "checking" | "available" | "failed" | "upToDate";

export interface DesktopUpdateState {
  status: UpdateStatus;
  currentVersion: string;
  version?: string | null;
  progress?: number | null;
  error?: string | null;
}

/** An update the updater offers: the installed version, the offered one and its page. */
export interface UpdateOffer {
  currentVersion: string;
  version: string;
  page: string;
}

export type UpdateChecker = () => Promise<UpdateOffer | null>;
type OnState = (state: DesktopUpdateState) => void;

export const LAST_CHECK_KEY = "tarno.desktop-update.last-check";
export const DAY_MS = 1440 * 60 * 1000;
export const CHECK_TIME_LIMIT_MS = 15_000;
export const NOT_IN_APP = "Updates are available in the installed desktop app.";
export const NOTHING_TO_DOWNLOAD = "No update is ready to download.";

const currentVersion = APP_VERSION;
let state: DesktopUpdateState = { status: "idle", currentVersion };
let pending: UpdateOffer | null = null;
const listeners = new Set<OnState>();

function idleState(): DesktopUpdateState {
  return { status: "idle", currentVersion };
}

export function failedUpdateState(error: unknown): DesktopUpdateState {
  return {
    status: "failed",
    currentVersion,
    error: error instanceof Error ? error.message : String(error),
  };
}

/** Stores the state, tells the listeners and the tray (whose failure is ignored). */
export function publishUpdateState(next: DesktopUpdateState): void {
  state = next;
  for (const listener of [...listeners]) listener(next);
  if (isDesktopHost()) {
    void invokeNative("set_tray_update_state", { update: next }, undefined, {
      announce: false,
    }).catch(() => {});
  }
}

function reportUpdateState(onState: OnState | undefined, next: DesktopUpdateState) {
  publishUpdateState(next);
  onState?.(next);
  return next;
}

function withTimeLimit<T>(work: Promise<T>, ms: number): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error("The update check took too long.")), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

/** Asks the core's updater, which reads the build's signed feed. */
export const defaultUpdateChecker: UpdateChecker = async () => {
  if (!isDesktopHost()) throw new Error(NOT_IN_APP);
  const offer = await withTimeLimit(
    invokeNative<UpdateOffer | null>("__updater_check", {}, NO_PREVIEW, { announce: false }),
    CHECK_TIME_LIMIT_MS,
  );
  return offer ?? null;
};

export async function checkForDesktopUpdate(
  checker: UpdateChecker = defaultUpdateChecker,
  onState?: OnState,
): Promise<DesktopUpdateState> {
  reportUpdateState(onState, { status: "checking", currentVersion });
  pending = null;
  try {
    const offer = await checker();
    if (!offer) return reportUpdateState(onState, { status: "upToDate", currentVersion });
    pending = offer;
    return reportUpdateState(onState, {
      status: "available",
      currentVersion: pending.currentVersion,
      version: pending.version,
      progress: 0,
    });
  } catch (error) {
    return reportUpdateState(onState, failedUpdateState(error));
  }
}

async function buildHasFeed(): Promise<boolean> {
  try {
    return (
      (await invokeNative<boolean>("__updater_has_feed", {}, false, { announce: false })) === true
    );
  } catch {
    return false;
  }
}

/** Runs a check when the last daily one is a day old or more; the idle state when skipped. */
export async function checkForDesktopUpdateOnceDaily(
  checker: UpdateChecker = defaultUpdateChecker,
): Promise<DesktopUpdateState> {
  if (!isDesktopHost()) return idleState();
  // A build without a feed has nothing to check every day.
  if (checker === defaultUpdateChecker && !(await buildHasFeed())) return idleState();
  const last = Number(localStorage.getItem(LAST_CHECK_KEY) ?? 0);
  const now = Date.now();
  if (now - last < DAY_MS) return idleState();
  const stamp = String(now);
  localStorage.setItem(LAST_CHECK_KEY, stamp);
  const result = await checkForDesktopUpdate(checker);
  // A failed check leaves no stamp, so the next start checks again.
  if (result.status === "failed" && localStorage.getItem(LAST_CHECK_KEY) === stamp) {
    localStorage.removeItem(LAST_CHECK_KEY);
  }
  return result;
}

/** Opens the offered version's download page; the state stays "available". */
export async function downloadDesktopUpdate(onState?: OnState): Promise<DesktopUpdateState> {
  if (!pending) {
    const failed = failedUpdateState(new Error(NOTHING_TO_DOWNLOAD));
    publishUpdateState(failed);
    return failed;
  }
  const offer = pending;
  const available: DesktopUpdateState = {
    status: "available",
    currentVersion: offer.currentVersion,
    version: offer.version,
    progress: 0,
  };
  try {
    await invokeNative("__opener_open_url", { url: offer.page }, NO_PREVIEW, { announce: false });
    return reportUpdateState(onState, available);
  } catch (error) {
    return reportUpdateState(onState, failedUpdateState(error));
  }
}

export function getDesktopUpdateState(): DesktopUpdateState {
  return state;
}

export function subscribeDesktopUpdateState(listener: OnState): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** The offered update's download page; null when none is offered. */
export function offeredUpdatePage(): string | null {
  return pending?.page ?? null;
}
