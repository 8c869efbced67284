// Limits how many tasks run at once; waiters are served first in, first out.
export class Semaphore {
  private running = 0;
  private readonly waiters: Array<() => void> = [];

  constructor(private readonly max: number) {
    if (!Number.isInteger(max) || max < 1) {
      throw new RangeError("A semaphore needs a whole number of slots, at least one.");
    }
  }

  get inFlight(): number {
    return this.running;
  }

  async run<T>(task: () => T | Promise<T>): Promise<T> {
    await this.acquire();
    try {
      return await task();
    } finally {
      this.release();
    }
  }

  private acquire(): Promise<void> {
    if (this.running < this.max) {
      this.running++;
      return Promise.resolve();
    }
    return new Promise((resolve) => this.waiters.push(resolve));
  }

  private release(): void {
    // The slot passes straight to the longest waiter, so `running` stays as it is.
    const next = this.waiters.shift();
    if (next) next();
    else this.running--;
  }
}
