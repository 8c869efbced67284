// The File transfers tab of the settings: where received files go, which devices send without
// asking, and the list of finished transfers.
import { useEffect, useState } from "react";
import { Button } from "../../components/controls";
import { isFinishedTransferState } from "../../transfers/manager";
import {
  getTransferManager,
  setTransferAutoAccept,
  transferContext,
  useTransferDevices,
  useTransfers,
  useTransferSettings,
} from "../../transfers/service";
import { Banner, Note, Row, Section } from "../settings/rows";
import "./transfers.css";

export function TransfersSettings({ onPairDevice }: { onPairDevice(): void }) {
  const manager = getTransferManager();
  const { settings: source, files } = transferContext();
  const settings = useTransferSettings();
  const records = useTransfers();
  const devices = useTransferDevices().filter((d) => !d.isCurrent && d.trustState !== "revoked");
  const [defaultFolder, setDefaultFolder] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    files.defaultFolder().then(
      (folder) => live && setDefaultFolder(folder),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [files]);

  const saveDir = settings.transferSaveDir || null;
  const shown = saveDir ?? defaultFolder ?? "Downloads";
  const autoAccept = settings.transferAutoAccept ?? [];
  const finished = records.filter((r) => isFinishedTransferState(r.state)).length;
  const fail = (error: unknown) =>
    setMessage(error instanceof Error ? error.message : String(error));

  return (
    <div className="transfers-settings">
      {devices.length === 0 && (
        <Banner
          tone="neutral"
          title="No paired devices yet"
          detail="Files go only to devices you’ve paired with this one, over your local network."
        >
          <Button onClick={onPairDevice}>Pair a device</Button>
        </Banner>
      )}
      <Section title="Receiving">
        <Row
          label="Save received files to"
          detail={shown}
          message={message}
          control={
            <span className="settings-row-buttons">
              <Button onClick={() => files.openFolder(saveDir).catch(fail)}>Open</Button>
              {saveDir && (
                <Button onClick={() => source.update("transferSaveDir", undefined).catch(fail)}>
                  Use Downloads
                </Button>
              )}
              <Button
                onClick={async () => {
                  try {
                    const chosen = await files.pickFolder(saveDir ?? defaultFolder);
                    if (chosen) await source.update("transferSaveDir", chosen);
                  } catch (error) {
                    fail(error);
                  }
                }}
              >
                Change…
              </Button>
            </span>
          }
        />
      </Section>
      {devices.length > 0 && (
        // The settings search finds the group by its title.
        <div className="transfers-settings-group" data-setting-label="Accept without asking">
          <Section title="Accept without asking">
            {devices.map((device) => {
              const on = autoAccept.includes(device.id);
              return (
                <Row
                  key={device.id}
                  label={device.name}
                  detail={on ? "Its files are saved without asking" : "Asks you first"}
                  toggle={{
                    on,
                    onChange: (next) => void setTransferAutoAccept(device.id, next).catch(fail),
                  }}
                />
              );
            })}
          </Section>
          <Note>
            A device that’s off here asks first, every time. Turning one on here is the same as
            ticking “Always accept” when it sends you something.
          </Note>
        </div>
      )}
      <Section title="History">
        <Row
          label="Transfer history"
          detail={
            finished === 0
              ? "Nothing sent or received yet."
              : `${finished} finished ${finished === 1 ? "transfer" : "transfers"} listed in Send files. Clearing the list leaves the files where they were saved.`
          }
          control={
            <Button disabled={finished === 0} onClick={() => manager.clearFinished()}>
              Clear
            </Button>
          }
        />
      </Section>
      <Note>
        Files go straight between your devices over the local network, encrypted, and never become
        clips. Send from the paper plane at the top of the window.
      </Note>
    </div>
  );
}
