import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Every surface is its own page; the native shell serves the built files from its embedded table.
const pages = ["index", "main", "strip", "toast"];

export default defineConfig({
  plugins: [react()],
  base: "./",
  define: {
    // The command the MCP tab offers for installing the memory skill; empty hides its row.
    __TARNO_SKILL_INSTALL_COMMAND__: JSON.stringify(process.env.TARNO_SKILL_INSTALL_COMMAND ?? ""),
    // The relay's address, a setting of the build (the same variable sets the native core's
    // content-security policy); empty: this build has no relay.
    __TARNO_RELAY_URL__: JSON.stringify(process.env.TARNO_RELAY_URL ?? ""),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    rollupOptions: {
      input: Object.fromEntries(pages.map((p) => [p, resolve(import.meta.dirname, `${p}.html`)])),
    },
  },
});
