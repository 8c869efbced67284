// General's update row: the update module's state, the check, and on Linux the offered version's
// download page (Tarno never replaces itself here).
import { useEffect, useRef, useSyncExternalStore } from "react";
import { Button } from "../../components/controls";
import {
  checkForDesktopUpdate,
  downloadDesktopUpdate,
  getDesktopUpdateState,
  subscribeDesktopUpdateState,
  type DesktopUpdateState,
} from "../../updates/updateCheck";
import { Row } from "./rows";
import type { SettingsTabProps } from "./slots";

function useUpdateState(): DesktopUpdateState {
  return useSyncExternalStore(subscribeDesktopUpdateState, getDesktopUpdateState);
}

/** The detail text and the button for a state. */
export function updateRowView(state: DesktopUpdateState): {
  detail: string;
  button: string;
  action: "download" | "check" | null;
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
  const lastToken = useRef(0);
  // The module publishes "checking" first and turns a failure into the failed state itself.
  useEffect(() => {
    if (checkForUpdatesToken > 0 && checkForUpdatesToken !== lastToken.current) {
      lastToken.current = checkForUpdatesToken;
      void checkForDesktopUpdate();
    }
  }, [checkForUpdatesToken]);
  const view = updateRowView(state);
  const act = () => {
    if (view.action === "download") void downloadDesktopUpdate();
    else if (view.action === "check") void checkForDesktopUpdate();
  };
  return (
    <Row
      label="Tarno updates"
      detail={view.detail}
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
  );
}
