// The lint gate of the pages and the packages: typescript-eslint's recommended rules, promises
// that nobody awaits or handles, import cycles between modules, and the pages' layers.
import { readdirSync } from "node:fs";
import js from "@eslint/js";
import importPlugin from "eslint-plugin-import";
import tseslint from "typescript-eslint";

// The pages' folders in layers, bottom up: a folder imports its own layer and those below, never
// one above. The entries (the files at the top of src/) compose them all and hand views down to
// the layers that ask for one; tests and their helpers may reach any layer, as an entry does.
const PAGES = "apps/desktop/src";
const PAGE_LAYERS = [
  ["bridge", "errors", "foundations", "styles"],
  ["storage", "blobs", "keys", "runtime"],
  [
    "capture",
    "store",
    "library",
    "platform",
    "paste",
    "search",
    "links",
    "ai",
    "agents",
    "updates",
    "llm",
    "backup",
    "transfers",
  ],
  ["feedback", "shell", "components"],
  ["views"],
];
const PAGE_TESTS = ["test"];

// A new folder must say where it stands before it lints.
const unplaced = readdirSync(`${import.meta.dirname}/${PAGES}`, { withFileTypes: true })
  .filter((entry) => entry.isDirectory())
  .map((entry) => entry.name)
  .filter((name) => !PAGE_LAYERS.flat().includes(name) && !PAGE_TESTS.includes(name));
if (unplaced.length > 0) {
  throw new Error(`${PAGES}/: place ${unplaced.join(", ")} in a layer of eslint.config.js`);
}

const layerZones = PAGE_LAYERS.flatMap((layer, index) => {
  const higher = [...PAGE_LAYERS.slice(index + 1).flat(), ...PAGE_TESTS];
  const message = `The pages' layer ${index + 1} (${layer.join(", ")}) imports only its own layer and those below, never a higher layer, test/ or an entry.`;
  return layer.flatMap((name) => [
    { target: `${PAGES}/${name}`, from: higher.map((folder) => `${PAGES}/${folder}`), message },
    { target: `${PAGES}/${name}`, from: [`${PAGES}/*.{ts,tsx}`], message },
  ]);
});
const pageTestFiles = [
  `${PAGES}/**/*.test.{ts,tsx}`,
  `${PAGES}/**/*.bench.{ts,tsx}`,
  `${PAGES}/**/testing/**`,
  `${PAGES}/test/**`,
];

export default tseslint.config(
  { ignores: ["**/dist/**", "**/node_modules/**", "build/**", "apps/desktop/native/**"] },
  {
    files: ["packages/*/src/**/*.{ts,tsx}", "apps/desktop/src/**/*.{ts,tsx}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { import: importPlugin },
    languageOptions: {
      parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
    },
    settings: {
      "import/resolver": {
        typescript: {
          project: ["packages/*/tsconfig.json", "apps/desktop/tsconfig.json"],
          noWarnOnMultipleProjects: true,
        },
      },
      "import/parsers": { "@typescript-eslint/parser": [".ts", ".tsx"] },
    },
    rules: {
      "@typescript-eslint/no-floating-promises": "error",
      "@typescript-eslint/no-misused-promises": ["error", { checksVoidReturn: false }],
      "import/no-cycle": ["error", { ignoreExternal: false }],
      // Unused names that start with "_" are deliberate (ignored arguments, destructured rests).
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", ignoreRestSiblings: true },
      ],
    },
  },
  {
    files: [`${PAGES}/**/*.{ts,tsx}`],
    ignores: pageTestFiles,
    rules: {
      "import/no-restricted-paths": ["error", { basePath: import.meta.dirname, zones: layerZones }],
    },
  },
);
