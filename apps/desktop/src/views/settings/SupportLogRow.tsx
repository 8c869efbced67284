// Support's "Download app logs" row: gathers the diagnostics, writes the support log into the
// Downloads folder and shows it there.
import { useState } from "react";
import { isDesktopHost } from "../../bridge";
import { Button } from "../../components/controls";
import { detectPlatform } from "../../foundations/detect";
import { platform as native } from "../../platform/adapter";
import { PREVIEW_CAPTURE_STATE } from "../../platform/preview";
import { clipStore } from "../../store/clipStore";
import { pageClipRepo, pageSync } from "../../store/pageStore";
import { pageSyncManager } from "../../store/syncStatus";
import { Row } from "./rows";
import {
  buildSupportReport,
  coreLogLines,
  exportSupportLog,
  formatSupportLog,
  rendererLogLines,
  supportLogFileName,
  type SupportDevice,
} from "./supportLog";

const DETAIL =
  "Save recent app and native logs with diagnostics; clipboard content, keys and identifiers are removed";

async function gatherAndExport(): Promise<void> {
  const store = clipStore();
  const repo = pageClipRepo();
  const sync = pageSync();
  const manager = pageSyncManager();
  const [capture, capabilities, usage, logs, diagnostics] = await Promise.all([
    native.capture.getState().catch(() => PREVIEW_CAPTURE_STATE),
    native.platform.capabilities().catch(() => null),
    repo ? repo.storageUsage().catch(() => null) : Promise.resolve(null),
    coreLogLines(),
    // Without them the report still goes out, counting online devices from the device list.
    sync ? sync.diagnostics().catch(() => null) : Promise.resolve(null),
  ]);
  const library = store.getSnapshot("library");
  const clipsByType = usage ? Object.values(usage.byType).reduce((n, t) => n + t.clips, 0) : 0;
  const createdAt = new Date();
  const report = buildSupportReport({
    createdAt,
    packaged: isDesktopHost(),
    platform: detectPlatform(),
    navigator:
      typeof navigator === "undefined"
        ? null
        : { language: navigator.language, userAgent: navigator.userAgent },
    library: {
      clips: library.total ?? clipsByType,
      collections: store.getSnapshot("collections").length,
      trash: store.getSnapshot("trash").length,
      stack: store.getSnapshot("stackIds").length,
    },
    storageBytes: usage?.totalBytes ?? 0,
    settings: (store.getSnapshot("settings") ?? {}) as Record<string, unknown>,
    capture,
    sync: {
      status: manager?.getStatus() ?? null,
      lastSyncedAt: manager?.getLastSyncedAt() ?? null,
      devices: (store.getSnapshot("devices") ?? []) as unknown as SupportDevice[],
      diagnostics,
    },
    platformCapabilities: capabilities ?? null,
    logs: { renderer: rendererLogLines(), ...logs },
  });
  await exportSupportLog(supportLogFileName(createdAt), formatSupportLog(report));
}

export function SupportLogRow() {
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const download = () => {
    setError(null);
    setStatus("Collecting diagnostics…");
    gatherAndExport().then(
      () => setStatus("Saved and revealed app logs"),
      (cause: unknown) => {
        setStatus(null);
        setError(
          cause instanceof Error && cause.message ? cause.message : "Could not export diagnostics.",
        );
      },
    );
  };
  return (
    <Row
      label="Download app logs"
      detail={status ?? DETAIL}
      message={error}
      control={<Button onClick={download}>Download…</Button>}
    />
  );
}
