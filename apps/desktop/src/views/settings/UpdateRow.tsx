// General's update row: the update module's state, the check, and on Linux the offered version's
// download page (Tarno never replaces itself here).
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { Button } from "../../components/controls";
import {
  cancelDesktopUpdate,
  checkForDesktopUpdate,
  downloadDesktopUpdate,
  getDesktopUpdateState,
  installDesktopUpdate,
  publishUpdateState,
  subscribeDesktopUpdateState,
  type DesktopUpdateState,
} from "../../updates/updateCheck";
import { APP_VERSION } from "../../foundations/version";
import { Row } from "./rows";
import type { SettingsTabProps } from "./slots";

function useUpdateState(): DesktopUpdateState {
  return useSyncExternalStore(subscribeDesktopUpdateState, getDesktopUpdateState);
}

// The module publishes "checking" first and turns a failure into the failed state itself.
async function check(): Promise<void> {
  try {
    await checkForDesktopUpdate();
  } catch (error) {
    publishUpdateState({
      status: "failed",
      currentVersion: APP_VERSION,
      error:
        error instanceof Error && error.message ? error.message : "Could not check for updates.",
    });
  }
}

function percent(progress: number | null | undefined): number | null {
  return typeof progress === "number" ? Math.round(progress * 100) : null;
}

/** The detail text and the button for a state. */
export function updateRowView(state: DesktopUpdateState): {
  detail: string;
  button: string;
  action: "download" | "cancel" | "install" | "check" | null;
  primary: boolean;
} {
  switch (state.status) {
    case "available":
      return {
        detail: `Version ${state.version ?? ""} is available`,
        button: "Open download page",
        action: "download",
        primary: true,
      };
    case "downloading": {
      const p = percent(state.progress);
      return {
        detail: p === null ? "Downloading…" : `Downloading ${p}%`,
        button: "Cancel",
        action: "cancel",
        primary: false,
      };
    }
    case "ready":
      return {
        detail: `Version ${state.version ?? ""} is ready to install`,
        button: "Restart to update",
        action: "install",
        primary: true,
      };
    case "installing":
      return { detail: "Installing update…", button: "Check now", action: null, primary: false };
    case "failed":
      return { detail: state.error ?? "", button: "Try again", action: "check", primary: false };
    case "checking":
      return {
        detail: "Checking for updates…",
        button: "Checking…",
        action: null,
        primary: false,
      };
    case "upToDate":
      return {
        detail: `No new updates. Tarno ${state.currentVersion} is current`,
        button: "Check now",
        action: "check",
        primary: false,
      };
    default:
      return {
        detail: `Installed version ${state.currentVersion}`,
        button: "Check now",
        action: "check",
        primary: false,
      };
  }
}

export function UpdateRow({ checkForUpdatesToken }: SettingsTabProps) {
  const state = useUpdateState();
  const [installError, setInstallError] = useState<string | null>(null);
  const lastToken = useRef(0);
  useEffect(() => {
    if (checkForUpdatesToken > 0 && checkForUpdatesToken !== lastToken.current) {
      lastToken.current = checkForUpdatesToken;
      void check();
    }
  }, [checkForUpdatesToken]);
  const view = updateRowView(state);
  const act = () => {
    setInstallError(null);
    if (view.action === "download") void downloadDesktopUpdate();
    else if (view.action === "cancel") cancelDesktopUpdate();
    else if (view.action === "check") void check();
    else if (view.action === "install") {
      installDesktopUpdate().catch((error: unknown) => {
        const message =
          error instanceof Error && error.message ? error.message : "Could not install update.";
        setInstallError(message);
        publishUpdateState({
          status: "failed",
          currentVersion: state.currentVersion,
          error: message,
        });
      });
    }
  };
  const p = state.status === "downloading" ? percent(state.progress) : null;
  return (
    <>
      <Row
        label="Tarno updates"
        detail={view.detail}
        message={installError}
        control={
          <Button
            variant={view.primary ? "primary" : "secondary"}
            disabled={view.action === null}
            onClick={act}
          >
            {view.button}
          </Button>
        }
      />
      {p !== null && (
        <div
          role="progressbar"
          aria-label="Update download"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={p}
          className="settings-update-progress"
        >
          <div className="settings-update-progress-fill" style={{ width: `${p}%` }} />
        </div>
      )}
    </>
  );
}
