// Performance marks and measures under the "tarno:" prefix, and a long-task observer.
import { logDebug } from "../errors/log";

const PREFIX = "tarno:";

export function markPerf(name: string): void {
  try {
    performance.mark(PREFIX + name);
  } catch {
    // Marks are diagnostics only.
  }
}

/** Milliseconds between two marks (or from `start` to now), or undefined when unknown. */
export function measurePerf(name: string, start: string, end?: string): number | undefined {
  try {
    const measure = performance.measure(
      PREFIX + name,
      PREFIX + start,
      end === undefined ? undefined : PREFIX + end,
    );
    return measure?.duration;
  } catch {
    return undefined;
  }
}

/** Logs long main-thread tasks while observing; answers a function that stops. */
export function observeLongTasks(): () => void {
  try {
    if (
      typeof PerformanceObserver === "undefined" ||
      !PerformanceObserver.supportedEntryTypes?.includes("longtask")
    ) {
      return () => {};
    }
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        logDebug("perf.long-task", { durationMs: Math.round(entry.duration) });
      }
    });
    observer.observe({ type: "longtask", buffered: true });
    return () => observer.disconnect();
  } catch {
    return () => {};
  }
}
