// A page for the Chromium tests of the command palette, the keyboard help and the Shortcuts
// settings, hosted as the main window will host them: the page's shortcut dispatch opens the
// palette (Ctrl+K) and the help (?), and "Change shortcuts" shows the settings rows.
// ?settings=1 starts on the settings; ?paused=1 shows capture paused.
import "../../styles/app.css";
import { useMemo, useState } from "react";
import {
  keyboardHelpSections,
  type AppShortcutId,
  type ShortcutSettings,
} from "@tarno/core/shortcuts";
import { renderSurface } from "../../shell/renderSurface";
import { KeyboardHelp, ShortcutsSettings, useAppShortcuts } from "../../views/keyboard";
import {
  buildPaletteCommands,
  CommandPalette,
  paletteLibrarySearch,
  type PaletteClip,
} from "../../views/palette";

const params = new URLSearchParams(location.search);

// What ran, for the tests to read.
const log: string[] = [];
(window as unknown as { keysLog: string[] }).keysLog = log;

const clips: PaletteClip[] = [
  {
    id: "1",
    title: "Invoice 2026-114",
    kind: "text",
    preview: "Invoice for December",
    concealed: false,
    labels: ["bills", "work"],
  },
  {
    id: "2",
    title: "Standup notes",
    kind: "text",
    preview: "Yesterday: shipped the palette",
    concealed: false,
    labels: ["work"],
  },
  {
    id: "3",
    title: "Signature",
    kind: "template",
    preview: "Best regards",
    concealed: false,
    snippet: { folder: "Mail", abbreviation: ";sig", aliases: ["sign"] },
  },
  {
    id: "4",
    title: "https://example.com/a",
    kind: "link",
    preview: "https://example.com/a",
    concealed: false,
  },
];

const library: PaletteClip[] = [
  ...clips,
  {
    id: "90",
    title: "Quarterly report draft",
    kind: "text",
    preview: "Revenue grew in the third quarter",
    concealed: false,
    matchEvidence: ["Matched the words you typed", "Found in the text of a picture"],
  },
  { id: "91", title: "Wi-Fi password", kind: "secret", preview: "", concealed: true },
];

async function searchLibrary(query: string, limit: number): Promise<PaletteClip[]> {
  log.push(`search ${query}`);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const words = query.toLowerCase().split(/\s+/);
  return library
    .filter((clip) => words.some((w) => `${clip.title} ${clip.preview}`.toLowerCase().includes(w)))
    .slice(0, limit);
}

function Host() {
  const [settings, setSettings] = useState<ShortcutSettings>({});
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [showSettings, setShowSettings] = useState(params.get("settings") === "1");
  const [paused, setPaused] = useState(params.get("paused") === "1");

  const run = (id: AppShortcutId) => {
    log.push(id);
    if (id === "palette") {
      setHelpOpen(false);
      setPaletteOpen((open) => !open);
    } else if (id === "help") {
      setPaletteOpen(false);
      setHelpOpen((open) => !open);
    } else if (id === "settings") setShowSettings(true);
    else if (id === "search") document.getElementById("search")?.focus();
    else if (id === "toggle-capture") setPaused((p) => !p);
  };

  useAppShortcuts({
    overrides: settings.appShortcuts,
    platform: "linux",
    enabled: true,
    paletteOrHelpOpen: paletteOpen || helpOpen,
    run,
  });

  const commands = useMemo(
    () =>
      buildPaletteCommands({
        platform: "linux",
        overrides: settings.appShortcuts,
        capturePaused: paused,
        stackLength: 2,
        trashCount: 5,
        collections: [
          { id: "w", name: "Work" },
          { id: "r", name: "Recipes" },
        ],
        smartCollections: [
          { id: "recent", label: "Recently pasted", description: "Pasted this week" },
        ],
        clips,
        runCommand: run,
        openCollection: (id) => log.push(`collection ${id}`),
        openSmartCollection: (id) => log.push(`smart ${id}`),
        openType: (key) => log.push(`type ${key}`),
        openLabel: (label) => log.push(`label ${label}`),
        openClip: (id) => log.push(`clip ${id}`),
      }),
    // `run` only sets state and logs.
    [settings.appShortcuts, paused],
  );
  const onSearch = useMemo(
    () => paletteLibrarySearch(searchLibrary, (id) => log.push(`clip ${id}`)),
    [],
  );

  return (
    <main style={{ padding: 24, display: "grid", gap: 12, alignContent: "start" }}>
      <div style={{ display: "flex", gap: 8 }}>
        <input id="search" className="top-search" placeholder="Search your clips" />
        <button type="button" id="opener" onClick={() => setPaletteOpen(true)}>
          Commands
        </button>
        <span id="capture">{paused ? "Paused" : "Running"}</span>
      </div>
      {showSettings && (
        <ShortcutsSettings
          settings={settings}
          platform="linux"
          onChange={(key, value) => {
            log.push(`set ${key} ${JSON.stringify(value)}`);
            setSettings((s) => ({ ...s, [key]: value }));
          }}
          suspendGlobalHotkeys={(on) => log.push(`suspend ${on}`)}
        />
      )}
      {paletteOpen && (
        <CommandPalette
          commands={commands}
          onSearch={onSearch}
          onClose={() => setPaletteOpen(false)}
        />
      )}
      {helpOpen && (
        <KeyboardHelp
          sections={keyboardHelpSections(settings, "linux")}
          onClose={() => setHelpOpen(false)}
          onCustomize={() => {
            setHelpOpen(false);
            setShowSettings(true);
          }}
        />
      )}
    </main>
  );
}

renderSurface(Host, "main");
