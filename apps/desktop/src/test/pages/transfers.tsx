// A page for the Chromium tests of the transfer views: the Send files page, the offer prompt, the
// toolbar's count and the File transfers tab, over the real transfer manager and a stand-in shell
// that answers the transfer commands and delivers "transfer://event" and "tarno://file-drop".
// The address sets the scene: ?near=dev-a,dev-b&local=on&sync=off&view=settings&saveDir=/path.
import "../../styles/app.css";
import { renderSurface } from "../../shell/renderSurface";
import type { TransferDevice } from "../../transfers/keys";
import { configureTransfers, type TransferSettings } from "../../transfers/service";
import { OfferPrompt } from "../../views/transfers/OfferPrompt";
import { TransfersPage, useTransfersInProgress } from "../../views/transfers/TransfersPage";
import { TransfersSettings } from "../../views/transfers/TransfersSettings";
import { fakeShell } from "../fakeShell";

const params = new URLSearchParams(location.search);
const near = (params.get("near") ?? "").split(",").filter(Boolean);
const log: string[] = [];

const shell = fakeShell({
  transfer_reachable_peers: () => near,
  transfer_default_directory: () => "/home/ann/Downloads",
  transfer_set_keys: () => null,
  // A path ending in "/" stands for a folder, which has no size.
  transfer_file_sizes: (call) =>
    ((call.args as { paths: string[] }).paths ?? []).map((p) => (p.endsWith("/") ? null : 1234)),
  transfer_pick_files: () => ["/home/ann/picked.txt"],
  transfer_send: (call) => {
    const { peerId, files, resumes } = call.args as {
      peerId: string;
      files: { uri: string }[];
      resumes?: string;
    };
    const again = resumes ? ` resumes ${resumes}` : "";
    log.push(`send ${peerId} ${files.map((f) => f.uri).join(",")}${again}`);
    return null;
  },
  transfer_accept: (call) =>
    void log.push(`accept ${(call.args as { transferId: string }).transferId}`),
  transfer_decline: (call) =>
    void log.push(`decline ${(call.args as { transferId: string }).transferId}`),
  transfer_cancel: () => null,
  transfer_open_folder: () => null,
  transfer_pick_folder: () => "/home/ann/Inbox",
  show_notification: () => null,
  reveal_file: () => null,
  quick_look_file: () => null,
});

const devices: TransferDevice[] = [
  {
    id: "dev-a",
    name: "Ann’s laptop",
    platform: "linux",
    publicKey: "",
    paired: true,
    isCurrent: false,
  },
  {
    id: "dev-b",
    name: "Ben’s phone",
    platform: "ios",
    publicKey: "",
    paired: true,
    isCurrent: false,
  },
  {
    id: "dev-r",
    name: "Old tablet",
    platform: "android",
    publicKey: "",
    paired: true,
    isCurrent: false,
    trustState: "revoked",
  },
  {
    id: "dev-me",
    name: "This one",
    platform: "linux",
    publicKey: "",
    paired: true,
    isCurrent: true,
  },
];
const shownDevices = params.get("devices") === "none" ? [] : devices;

let settings: TransferSettings = {
  transferAutoAccept: [],
  localOnlyMode: params.get("local") === "on",
  p2pSyncEnabled: params.get("sync") !== "off",
  ...(params.get("saveDir") ? { transferSaveDir: params.get("saveDir")! } : {}),
};
const listeners = new Set<() => void>();

configureTransfers({
  settings: {
    get: () => settings,
    update: async (key, value) => {
      settings = { ...settings, [key]: value };
      log.push(`setting ${key}=${JSON.stringify(value ?? null)}`);
      for (const listener of [...listeners]) listener();
    },
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  },
  devices: { list: () => shownDevices, subscribe: () => () => {} },
  windowAttended: () => true,
});

const page = window as unknown as {
  transferLog: string[];
  deliver(event: string, payload: unknown): void;
  settings(): TransferSettings;
};
page.transferLog = log;
page.deliver = (event, payload) => shell.deliver(event, payload);
page.settings = () => settings;

function Badge() {
  const count = useTransfersInProgress();
  return (
    <span id="badge" title={count > 0 ? `Send files (${count} in progress)` : "Send files"}>
      {count}
    </span>
  );
}

function Page() {
  return (
    <main className="main-workspace" style={{ height: "100vh" }}>
      <Badge />
      {params.get("view") === "settings" ? (
        <div style={{ padding: 24, maxWidth: 760 }}>
          <TransfersSettings onPairDevice={() => log.push("pair")} />
        </div>
      ) : (
        <TransfersPage
          onOpenSettings={() => log.push("settings")}
          onOpenSyncSettings={() => log.push("sync settings")}
          onPairDevice={() => log.push("pair")}
        />
      )}
      <OfferPrompt />
    </main>
  );
}

renderSurface(Page, "main");
