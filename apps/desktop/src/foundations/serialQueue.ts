// Runs tasks strictly one after another, in the order they were submitted.
export interface SerialRunOptions {
  /** Calls `onSlow` once when the task is still running after this many milliseconds. */
  slowAfterMs?: number;
  onSlow?: () => void;
}

export class SerialQueue {
  private tail: Promise<unknown> = Promise.resolve();

  run<T>(task: () => T | Promise<T>, options: SerialRunOptions = {}): Promise<T> {
    const result = this.tail.then(() => {
      const { slowAfterMs, onSlow } = options;
      const timer =
        slowAfterMs !== undefined && onSlow ? setTimeout(onSlow, slowAfterMs) : undefined;
      return Promise.resolve()
        .then(task)
        .finally(() => clearTimeout(timer));
    });
    // A failed task must not block the next one; its caller still sees the failure.
    this.tail = result.catch(() => undefined);
    return result;
  }
}
