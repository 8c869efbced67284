import { defineConfig } from "vitest/config";

// Page tests drive Debian's Chromium against the built pages served on loopback.
export default defineConfig({
  test: {
    name: "pages",
    include: ["tests/pages/**/*.test.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
