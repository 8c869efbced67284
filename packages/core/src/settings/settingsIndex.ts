// The settings search: a fixed index of the settings view's rows, each found by its label through
// the command score, else by whole words of its detail, keywords and tab.
import { commandScore } from "../palette/commandScore";

export type SettingsPlatform = "windows" | "macos" | "linux";

export interface SettingsIndexRow {
  /** The tab's name in the settings view's tab list. */
  readonly tab: string;
  /** The row's label: also its `data-setting-label` in the tab. */
  readonly label: string;
  readonly detail: string;
  readonly keywords?: string;
  /** Offered only on these platforms; every platform when absent. */
  readonly platforms?: readonly SettingsPlatform[];
}

const row = (
  tab: string,
  label: string,
  detail = "",
  keywords?: string,
  platforms?: readonly SettingsPlatform[],
): SettingsIndexRow => ({
  tab,
  label,
  detail,
  ...(keywords === undefined ? {} : { keywords }),
  ...(platforms === undefined ? {} : { platforms }),
});

export const SETTINGS_INDEX: readonly SettingsIndexRow[] = [
  row("Appearance", "Alert position", "Keep global alerts just inside the top or bottom edge"),
  row(
    "Paste strip",
    "Open the strip focused",
    "Summon the Paste Strip ready to search instead of passive",
    "paste strip focus focused passive search keyboard activate summon",
  ),
  row("General", "Launch at login", "Start Tarno in the background when you sign in"),
  row(
    "General",
    "Low power mode",
    "Pause background AI work when the battery is low. Copying, pasting and sync never pause.",
    "battery charge charger energy power saver throttle pause background",
  ),
  row(
    "General",
    "Pause below",
    "Background work stops at this charge level and resumes once the battery is above it or the charger is back.",
    "battery percent threshold low power floor",
  ),
  row(
    "Sync",
    "Local network",
    "Devices on the same Wi-Fi sync directly. Fastest.",
    "p2p peer lan same network wifi direct",
  ),
  row(
    "Sync",
    "Over the internet",
    "An encrypted relay carries clips when your devices are apart",
    "relay cloud remote internet",
  ),
  row(
    "Sync",
    "Auto-copy from paired devices",
    "When a phone saves to Tarno, place safe text clips on this device's clipboard for pasting",
  ),
  row(
    "Sync",
    "Download full images",
    "Keep every synced picture on this computer so it opens offline. When off, a full image downloads when you open it",
  ),
  row("Capture", "Capture images", "Save screenshots + copied images"),
  row(
    "Capture",
    "Link previews",
    "Fetch each copied link's title, description and icon from the site",
    "rich link metadata url title favicon unfurl",
  ),
  row("Capture", "Capture files", "Save file references copied in your file manager"),
  row(
    "Capture",
    "Duplicate copies",
    "Choose whether an identical copy moves the existing clip, creates another, or is ignored briefly.",
  ),
  row(
    "Privacy & security",
    "Conceal secrets by default",
    "Password and secret clips stay masked until you authenticate to reveal them",
  ),
  row(
    "Sync",
    "Local-only mode",
    "Pause all sync. Clips stay on this computer until you turn it off.",
    "offline no network airplane private",
  ),
  row(
    "Privacy & security",
    "Search inside clip text",
    "Find clips by any word in them, not just the title and preview. The words go into a search index inside Tarno’s encrypted database, alongside the clips themselves. Secrets are never indexed.",
    "full text index",
  ),
  row(
    "Privacy & security",
    "Require Windows authentication",
    "Use Windows Hello face, fingerprint, or PIN before revealing concealed clips",
    undefined,
    ["windows"],
  ),
  // Linux asks through polkit: the same switch, named for what the user sees.
  row(
    "Privacy & security",
    "Ask for your password before revealing secrets",
    "Concealed clips open only after your system password confirms it is you",
    "authentication polkit password verify reveal secrets",
    ["linux"],
  ),
  row(
    "MCP",
    "Let AI agents use Tarno",
    "Agents such as Claude and Codex can search your clips and save what you ask them to remember",
    "mcp ai agent claude codex cursor gemini windsurf vscode copilot model context protocol memory integration",
  ),
  row(
    "MCP",
    "Read full text",
    "Agents open a clip's whole text and find words past its preview",
    "mcp agent content permission",
  ),
  row(
    "MCP",
    "Save and change clips",
    "Agents save, edit, file and move clips to Trash",
    "mcp agent write permission",
  ),
  row(
    "MCP",
    "Copy a setup prompt",
    "Paste it into any AI agent and it connects itself to Tarno",
    "mcp agent setup prompt install configure",
  ),
  row(
    "On-device AI",
    "Smarter search",
    "Lets search find clips by what is in them, not only their exact words",
    "enrich enrichment ai",
  ),
  row(
    "On-device AI",
    "Search by meaning",
    "Find clips with words that mean the same thing",
    "embeddings semantic vector multilingual",
  ),
  row(
    "On-device AI",
    "Text in images",
    "Find screenshots by the words in them",
    "ocr screenshot recognise recognize",
  ),
  row(
    "On-device AI",
    "Clip labels",
    "Tag clips as receipts, code, addresses, links and more",
    "classification classify tags categories",
  ),
  row("On-device AI", "Translated search", "", "translation translate language"),
  row(
    "On-device AI",
    "Smart paste",
    "Tidies a clip's formatting for the app you paste into. Code is left alone.",
  ),
  row("On-device AI", "AI transforms"),
  row("Shortcuts", "Summon paste strip"),
  row("Shortcuts", "Paste latest as plain text"),
  row("Shortcuts", "Create new clip"),
  row(
    "Shortcuts",
    "Start sequential paste",
    "Arms the queued paste stack from whichever app you're typing in.",
  ),
  row("General", "Tarno updates"),
  row("Support", "Help & FAQ", "Guides, common questions and troubleshooting"),
  row("Support", "Contact support"),
  row("Support", "Privacy policy", "How Tarno handles and protects your data"),
  row("Support", "Terms & Conditions", "The terms that cover your use of Tarno and its services"),
  row("Support", "Tarno website"),
  row("Support", "Download app logs", "Recent redacted app and native logs with diagnostics"),
  row("History & storage", "Storage usage"),
  row(
    "History & storage",
    "Unreadable clips",
    "Damaged rows kept for recovery or restore",
    "repair database corrupted clips backup",
  ),
  row(
    "Backup",
    "Back up images",
    "Off keeps every other clip and makes backups much smaller; images are most of a library's size",
  ),
  row("Backup", "Export history…", "Save an encrypted .tarno file to Downloads"),
  row(
    "Backup",
    "Import backup…",
    "Restore a .tarno backup by merging it into your library or replacing the library",
  ),
  row(
    "Backup",
    "Back up to Google Drive",
    "Create a new encrypted snapshot for this computer; keep its three newest",
  ),
  row(
    "Backup",
    "Manage Google Drive backups",
    "Restore or permanently delete a snapshot from this or another computer",
  ),
  row(
    "Backup",
    "Disconnect Google Drive",
    "Revoke Tarno access and remove the saved credential; backups remain until deleted",
  ),
  row(
    "Backup",
    "Show recovery key…",
    "Keep it in your password manager. A backup opens only with it, so on a new computer it is what lets you restore",
    "recovery key restore new computer password manager encryption",
  ),
  row(
    "Backup",
    "Use a recovery key…",
    "On a computer set up again: take back your key, so the backups it made open here",
    "recovery key restore new computer reinstall",
  ),
  row(
    "Support",
    "Community",
    "Ask questions, share how you use Tarno, and hear about new releases first",
    "community chat server help ask feedback join",
  ),
  row(
    "History & storage",
    "Clear all clips",
    "Move every clip to Trash; other devices follow on the next sync",
  ),
  row(
    "History & storage",
    "Factory reset…",
    "Wipe the local database, settings, pairing identity and encryption keys",
  ),
  row(
    "Devices",
    "Paired devices",
    "",
    "pair pairing add device link phone laptop qr revoke remove unpair",
  ),
  row(
    "File transfers",
    "Save received files to",
    "The folder files sent from your other devices are saved in",
    "file transfer send receive airdrop share nearby downloads folder",
  ),
  row(
    "File transfers",
    "Accept without asking",
    "Devices whose files are saved without a prompt",
    "file transfer always accept auto trust prompt ask send receive",
  ),
  row(
    "File transfers",
    "Transfer history",
    "Clear the list of sent and received files",
    "file transfer clear recent sent received list",
  ),
  row("Appearance", "Theme", "", "appearance dark light system colour color"),
  row(
    "Appearance",
    "Alerts",
    "",
    "notch hud top of screen banner notification saved toast overlay",
  ),
  row("Capture", "Pause capture", "", "stop start resume recording clipboard watch monitoring"),
  row(
    "Capture",
    "Ignored apps and patterns",
    "",
    "ignore exclude blocklist rules password manager banking regex",
  ),
  row(
    "History & storage",
    "Keep history",
    "",
    "retention expiry expire how long days delete old prune",
  ),
  row(
    "On-device AI",
    "Manage models",
    "",
    "download model size disk gguf embedding llm local ai remove",
  ),
  row("Shortcuts", "Keyboard shortcuts", "", "hotkey binding key combo accelerator rebind"),
  row("Trash", "Deleted clips", "", "trash bin restore recover undelete purge empty"),
  row("General", "Check for updates", "", "version upgrade release download install changelog"),
];

/** At most this many settings are listed for a query. */
export const SETTINGS_SEARCH_LIMIT = 7;

const WORD_BREAK = /[^\p{L}\p{N}]+/u;

/**
 * A row's score for a trimmed query: its label's command score, else −100 − the number of query
 * words when every word begins a word of its detail, keywords or tab; null when it does not match.
 */
export function settingsRowScore(row: SettingsIndexRow, query: string): number | null {
  const own = commandScore(row.label, undefined, query);
  if (own !== null) return own;
  const words = [row.detail, row.keywords ?? "", row.tab]
    .join(" ")
    .toLocaleLowerCase()
    .split(WORD_BREAK)
    .filter((word) => word !== "");
  const wanted = query
    .toLocaleLowerCase()
    .split(/\s+/)
    .filter((word) => word !== "");
  if (wanted.length === 0) return null;
  return wanted.every((part) => words.some((word) => word.startsWith(part)))
    ? -100 - wanted.length
    : null;
}

export interface SettingsSearchScope {
  /** The tabs the view lists; rows of other tabs are never offered. */
  readonly tabs: readonly string[];
  readonly platform: SettingsPlatform;
}

export interface SettingsMatch {
  readonly row: SettingsIndexRow;
  readonly score: number;
}

/** The best rows for a query, highest score first, index order among equals; none for a blank one. */
export function searchSettings(
  rawQuery: string,
  scope: SettingsSearchScope,
  index: readonly SettingsIndexRow[] = SETTINGS_INDEX,
): SettingsMatch[] {
  const query = rawQuery.trim();
  if (query === "") return [];
  const matches: (SettingsMatch & { order: number })[] = [];
  index.forEach((row, order) => {
    if (!scope.tabs.includes(row.tab)) return;
    if (row.platforms && !row.platforms.includes(scope.platform)) return;
    const score = settingsRowScore(row, query);
    if (score !== null) matches.push({ row, score, order });
  });
  matches.sort((a, b) => b.score - a.score || a.order - b.order);
  return matches.slice(0, SETTINGS_SEARCH_LIMIT).map(({ row, score }) => ({ row, score }));
}
