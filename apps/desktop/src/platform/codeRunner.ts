// Running a code clip after the user confirmed it in the clip detail panel. The pages never run
// code by themselves; the core runs one runtime process and stops it after 10 seconds.
import { isDesktopHost } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";

export interface CodeRunResult {
  exitCode: number | null;
  stdout: string;
  stderr: string;
  timedOut: boolean;
}

const RUNNABLE = new Set(["shell", "python", "javascript"]);

export const CODE_RUN_DESKTOP_ONLY =
  "Code execution is available only in the installed desktop app.";

/** Whether a clip of this language may be offered to run (ASCII case ignored). */
export function canRunCode(language: string | null | undefined): boolean {
  if (!language) return false;
  return RUNNABLE.has(language.replace(/[A-Z]/g, (c) => c.toLowerCase()));
}

/** Runs confirmed code through the core; refuses outside the desktop app without calling. */
export async function runConfirmedCode(code: string, language: string): Promise<CodeRunResult> {
  if (!isDesktopHost()) throw new Error(CODE_RUN_DESKTOP_ONLY);
  // The panel shows a failure under its buttons; the window's notice would say it twice.
  return invokeNative<CodeRunResult>("run_code_confirmed", { code, language }, NO_PREVIEW, {
    announce: false,
  });
}
