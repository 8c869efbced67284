// The question over any view when another device offers files: the oldest offer first, the next
// one once it is answered or closed. Closing only hides it here; it still waits on Send files.
import { useEffect, useState } from "react";
import { Dialog } from "../../components/Dialog";
import { Button } from "../../components/controls";
import { needsAnswer } from "../../transfers/manager";
import {
  getTransferManager,
  setTransferAutoAccept,
  transferContext,
  useTransferDevices,
  useTransfers,
  useTransferSettings,
} from "../../transfers/service";
import { KindIcon } from "./parts";
import { fileKind, folderName, formatTransferBytes } from "./texts";
import "./transfers.css";

const SHOWN_FILES = 4;

export function OfferPrompt() {
  const manager = getTransferManager();
  const records = useTransfers();
  const devices = useTransferDevices();
  const settings = useTransferSettings();
  const [closed, setClosed] = useState<ReadonlySet<string>>(() => new Set());
  const [always, setAlways] = useState(false);
  const [defaultFolder, setDefaultFolder] = useState<string | null>(null);

  const offer = records
    .filter((r) => needsAnswer(r) && !closed.has(r.id))
    .sort((a, b) => a.createdAt - b.createdAt)[0];
  const offerId = offer?.id;

  useEffect(() => setAlways(false), [offerId]);
  useEffect(() => {
    if (!offerId || settings.transferSaveDir || defaultFolder !== null) return;
    let live = true;
    transferContext()
      .files.defaultFolder()
      .then(
        (folder) => live && setDefaultFolder(folder),
        () => {},
      );
    return () => {
      live = false;
    };
  }, [offerId, settings.transferSaveDir, defaultFolder]);

  if (!offer) return null;
  const device = devices.find((d) => d.id === offer.peerId && d.trustState !== "revoked");
  const peer = device?.name || "One of your devices";
  const count = offer.files.length;
  const what = count === 1 ? "a file" : `${count} files`;
  const folderPath = settings.transferSaveDir || defaultFolder;
  const folder = folderPath ? folderName(folderPath) : "Downloads";
  const close = () => setClosed(new Set([...closed, offer.id]));

  return (
    <Dialog
      key={offer.id}
      title={`${peer} wants to send you ${what}`}
      onClose={close}
      closeOnBackdrop={false}
      initialFocus="last"
      width={440}
      className="transfer-offer"
    >
      <p className="transfer-offer-description">
        {formatTransferBytes(offer.totalBytes)}, over this Wi-Fi. Saved to {folder}, not to your
        clips.
      </p>
      <ul className="transfer-offer-files">
        {offer.files.slice(0, SHOWN_FILES).map((file, i) => (
          <li key={i}>
            <KindIcon kind={fileKind(file)} size={26} />
            <span className="transfer-offer-name">{file.name}</span>
            <span className="transfer-offer-size">{formatTransferBytes(file.size)}</span>
          </li>
        ))}
        {count > SHOWN_FILES && (
          <li className="transfer-offer-more">and {count - SHOWN_FILES} more</li>
        )}
      </ul>
      {device && (
        <label className="transfer-offer-always">
          <input type="checkbox" checked={always} onChange={(e) => setAlways(e.target.checked)} />
          <span>Always accept files from {peer}</span>
          {always && (
            <span className="transfer-offer-note">· undo in Settings › File transfers</span>
          )}
        </label>
      )}
      <div className="dialog-actions">
        <Button onClick={() => void manager.decline(offer.id).catch(() => {})}>Decline</Button>
        <Button
          variant="primary"
          onClick={async () => {
            if (always && device) await setTransferAutoAccept(device.id, true).catch(() => {});
            await manager.accept(offer.id).catch(() => {});
          }}
        >
          Accept
        </Button>
      </div>
    </Dialog>
  );
}
