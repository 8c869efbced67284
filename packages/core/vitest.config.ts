import { defineProject } from "vitest/config";

export default defineProject({
  // A bound for a hung test, not a speed check (see the desktop project's).
  test: { name: "core", environment: "node", testTimeout: 30_000, hookTimeout: 30_000 },
});
