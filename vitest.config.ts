import { defineConfig } from "vitest/config";

// One runner for every workspace: each project keeps its tests beside its code.
export default defineConfig({
  test: {
    projects: ["packages/design-tokens", "packages/core", "apps/desktop"],
  },
});
