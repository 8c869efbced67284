import { defineProject } from "vitest/config";

export default defineProject({
  test: {
    name: "desktop",
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // A bound for a hung test, not a speed check: on a loaded machine rendering and decoding
    // take several times their quiet duration.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
