// The settings view's tab list in its groups, what each tab is for, and what a tab whose part of
// the application has not arrived is waiting for.

export const TAB_GROUPS: readonly { heading: string | null; tabs: readonly string[] }[] = [
  { heading: null, tabs: ["General"] },
  {
    heading: "Clipboard",
    tabs: ["Capture", "Paste strip", "Shortcuts", "History & storage", "Trash"],
  },
  { heading: "Sync & backup", tabs: ["Devices", "Sync", "File transfers", "Backup"] },
  { heading: "Privacy", tabs: ["Privacy & security", "On-device AI"] },
  { heading: "Integrations", tabs: ["MCP"] },
  { heading: "App", tabs: ["Appearance", "Support"] },
];

export const ALL_TABS: readonly string[] = TAB_GROUPS.flatMap((group) => group.tabs);

export const TAB_DESCRIPTIONS: Readonly<Record<string, string>> = {
  General: "Setup status, startup, updates and battery use.",
  Capture: "What Tarno saves when you copy, and what it never touches.",
  "Paste strip": "The quick picker you summon over any app to paste a clip.",
  Shortcuts: "Keys for Tarno, in any app and inside Tarno itself.",
  "History & storage": "How long clips are kept and how much space they take.",
  Trash:
    "Deleted clips are kept for 30 days, then removed for good. Restoring one brings it back on all your devices.",
  Devices: "Phones and computers that share your clipboard with this one.",
  Sync: "How your clips travel between your devices.",
  "File transfers":
    "Files sent between your devices: where they’re saved and who can send without asking.",
  Backup: "Encrypted copies of your history, as files or in the cloud.",
  "Privacy & security": "Who can see your clips, and what stays private.",
  "On-device AI": "Smarter search and writing help that run entirely on this computer.",
  MCP: "Let AI agents like Claude and Codex search your clips and save what you ask them to remember.",
  Appearance: "Theme and on-screen alerts.",
  Support: "Help, feedback, and the legal bits.",
};

export const NOT_AVAILABLE = "This part of Settings is not available in this build yet.";

/** What a tab filled by another part of the application waits for. */
export const WAITING_FOR: Readonly<Record<string, string>> = {
  Trash: "Deleted clips appear here once the Trash view is part of this build.",
  Devices: "Pairing and managing your devices arrive with device sync.",
  "File transfers": "The receive folder and trusted senders arrive with file transfers.",
  Backup: "Backups and recovery keys arrive with backup and restore.",
  MCP: "Agent access arrives with the MCP server.",
  "On-device AI": "Smarter search and writing help arrive with the on-device models.",
};
