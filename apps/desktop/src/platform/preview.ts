// What the platform adapter answers in a plain browser, where no core runs.
import { unavailableCapability } from "../errors/invokeNative";

export interface CaptureState {
  paused: boolean;
  pausedForMinutes: number | null;
  clipboardAccess: string;
  monitorStalled: boolean;
  lastCaptureAt: string | null;
  currentSourceApp: string | null;
  ignoredReason: string | null;
  pausedReason: string | null;
}

import type { PasteStackProgress } from "../paste/pasteStackRun";

export type { PasteStackProgress };

export interface InstalledApp {
  name: string;
  identifier: string;
}

export const PREVIEW_CAPTURE_STATE: CaptureState = {
  paused: false,
  pausedForMinutes: null,
  clipboardAccess: "granted",
  monitorStalled: false,
  lastCaptureAt: null,
  currentSourceApp: null,
  ignoredReason: null,
  pausedReason: null,
};

export const PREVIEW_PASTE_STACK_PROGRESS: PasteStackProgress = {
  remaining: 0,
  total: 0,
  active: false,
  paused: false,
  currentIndex: 0,
  targetChanged: false,
};

export const PREVIEW_INSTALLED_APPS: InstalledApp[] = [
  { name: "Firefox", identifier: "firefox" },
  { name: "KeePassXC", identifier: "keepassxc" },
  { name: "Text Editor", identifier: "gnome-text-editor" },
];

const BROWSER_ONLY = "Unavailable in browser preview.";
const LINUX_ONLY = "Linux-only and unavailable in browser preview.";

export const PREVIEW_CAPABILITIES = {
  platform: "browser",
  sessionType: "preview",
  desktop: null,
  tier: "preview",
  capabilities: {
    globalHotkey: unavailableCapability(BROWSER_ONLY),
    activeAppDetection: unavailableCapability(BROWSER_ONLY),
    clipboardMonitoring: unavailableCapability(BROWSER_ONLY),
    syntheticPaste: unavailableCapability(BROWSER_ONLY),
    portals: unavailableCapability(LINUX_ONLY),
    portalFileChooser: unavailableCapability(LINUX_ONLY),
    portalBackground: unavailableCapability(LINUX_ONLY),
    portalNotifications: unavailableCapability(LINUX_ONLY),
    portalGlobalShortcuts: unavailableCapability(LINUX_ONLY),
    cliFallback: unavailableCapability("Start the desktop app to expose the local CLI endpoint."),
    tray: unavailableCapability("The desktop app reports whether a tray is available."),
  },
  guidance: ["Desktop-only capabilities are reported by the desktop app."],
};
