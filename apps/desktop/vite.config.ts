import { resolve } from "node:path";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Every surface is its own page; the native shell serves the built files from its embedded table.
const pages = ["index", "main", "strip", "toast"];
// Libraries and the page layers below the views, which carry no style sheet: one chunk, so that
// the modules every page needs, split by which on-demand chunks share them, are not fetched as
// dozens of small files one after another.
const BASE_MODULE = new RegExp(
  [
    "node_modules/(react|react-dom|scheduler|@noble|uuid)/",
    "packages/core/src/(shared|clip|records|classify|search|snippets|transforms|relay|shortcuts|models|llm|settings|paste|storage|crypto)/",
    "apps/desktop/src/(foundations|bridge|errors)/",
  ].join("|"),
);
const SYNC_MODULE = /\/packages\/core\/src\/sync\/[^/]+\.ts$/;

export default defineConfig({
  plugins: [react()],
  base: "./",
  define: {
    // The command the MCP tab offers for installing the memory skill; empty hides its row.
    __TARNO_SKILL_INSTALL_COMMAND__: JSON.stringify(process.env.TARNO_SKILL_INSTALL_COMMAND ?? ""),
    // The relay's address, a setting of the build (the same variable sets the native core's
    // content-security policy); empty: this build has no relay.
    __TARNO_RELAY_URL__: JSON.stringify(process.env.TARNO_RELAY_URL ?? ""),
    // The cloud drive's addresses and this build's OAuth client; a test build names a fake
    // provider. An empty client id: the drive is not set up in this build.
    __TARNO_GOOGLE_DRIVE__: JSON.stringify({
      apiUrl: process.env.TARNO_DRIVE_API_URL ?? "",
      consentUrl: process.env.TARNO_DRIVE_CONSENT_URL ?? "",
      tokenUrl: process.env.TARNO_DRIVE_TOKEN_URL ?? "",
      revokeUrl: process.env.TARNO_DRIVE_REVOKE_URL ?? "",
      clientId: process.env.TARNO_DRIVE_CLIENT_ID ?? "",
      clientSecret: process.env.TARNO_DRIVE_CLIENT_SECRET ?? "",
    }),
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // WebKit fetches and unpacks a modulepreload link's file a second time (the pages are served
    // uncached), and a chunk loaded on demand waits for its links.
    modulePreload: false,
    // The pages load from memory, so a chunk's size costs no download; what the main window parses
    // before its first frame is what its cold-start benchmark measures.
    chunkSizeWarningLimit: 800,
    rollupOptions: {
      // Device sync's modules only declare at their top level (constants, classes, msgpack coders),
      // which the bundler cannot prove pure: said so, a page that only follows sync's status leaves
      // the engine and its transports to the chunk the engine's start loads.
      treeshake: { moduleSideEffects: (id: string) => !SYNC_MODULE.test(id) },
      output: {
        codeSplitting: {
          groups: [{ name: "base", test: (id: string) => BASE_MODULE.test(id) }],
        },
      },
      input: Object.fromEntries(pages.map((p) => [p, resolve(import.meta.dirname, `${p}.html`)])),
    },
  },
});
