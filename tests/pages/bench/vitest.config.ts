import { defineConfig } from "vitest/config";

// The strip's timings in Chromium over the real core; run on demand, never by scripts/test.
export default defineConfig({
  test: {
    name: "strip-bench",
    include: ["tests/pages/bench/**/*.bench.ts"],
    environment: "node",
    testTimeout: 600_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
