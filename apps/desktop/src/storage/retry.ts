// Retrying writes that meet a busy database, and bounding reads that must not hang a capture.
import { logWarn } from "../errors/log";

export const MAX_RETRIES = 8;
export const FIRST_RETRY_DELAY_MS = 40;
export const MAX_RETRY_DELAY_MS = 640;

const LOCKED = /database is locked|database table is locked|SQLITE_BUSY|code:\s*5\b/i;
const NESTED = /cannot start a transaction within a transaction/i;

function textOf(error: unknown): string {
  if (error instanceof Error) {
    const cause = (error as { cause?: unknown }).cause;
    return cause === undefined ? error.message : `${error.message} ${textOf(cause)}`;
  }
  return String(error);
}

export function isBusyError(error: unknown): { locked: boolean; transactionError: boolean } {
  const text = textOf(error);
  return { locked: LOCKED.test(text), transactionError: NESTED.test(text) };
}

export type Sleep = (ms: number) => Promise<void>;

export const realSleep: Sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Runs `work`, running it again after 40, 80, 160, 320 and then 640 ms while it fails with a
 * busy or nested-transaction error: nine runs at most. Other errors, and the ninth failure, go
 * to the caller.
 */
export async function retryLocked<T>(
  label: string,
  work: () => Promise<T>,
  sleep: Sleep = realSleep,
): Promise<T> {
  let delayMs = FIRST_RETRY_DELAY_MS;
  for (let attempt = 1; ; attempt++) {
    try {
      return await work();
    } catch (error) {
      const { locked, transactionError } = isBusyError(error);
      if ((!locked && !transactionError) || attempt > MAX_RETRIES) throw error;
      logWarn("storage.sqlite.busy", { label, attempt, delayMs, locked, transactionError });
      await sleep(delayMs);
      delayMs = Math.min(delayMs * 2, MAX_RETRY_DELAY_MS);
    }
  }
}

/** The work's answer, or a failure "<label> timed out after <ms>ms" once the time is up. */
export function withTimeout<T>(label: string, ms: number, work: Promise<T>): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${label} timed out after ${ms}ms`)), ms);
  });
  return Promise.race([work, timeout]).finally(() => clearTimeout(timer));
}
