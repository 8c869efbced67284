// The pairing screen of the Devices tab: this device's code, PIN and QR code, the other device's
// code, and the handshake's progress until both devices are paired.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent } from "react";
import { pairingFailureMessage, type PairingProgress } from "@tarno/core/pairing";
import { ConfirmDialog } from "../../components/Dialog";
import { Button } from "../../components/controls";
import { Icon } from "../../components/Icon";
import { QrCode } from "./QrCode";
import type { DevicesServices } from "./services";
import { groupedCode, groupedPin } from "./texts";

const NO_CODE = "------------";
const NO_PIN = "••••••";
const COPIED_FOR_MS = 1_400;
export const QR_SIZE = 210;
export const LAN_ONLY =
  "Tarno couldn’t reach the pairing relay, so this code only works on devices sharing this network.";
export const COPY_FAILED =
  "Could not copy. Scan the QR code or enter the displayed code and PIN manually.";
/** Past this a pasted link is drawn smaller so more of it shows. */
const LONG_ENTRY = 16;

/** An attempt ended on purpose, by a cancel or by the attempt that replaced it: nothing to say. */
function cancelled(failure: unknown): boolean {
  return failure instanceof Error && failure.name === "AbortError";
}

interface Props {
  services: DevicesServices;
  onBack(): void;
}

export function PairingScreen({ services, onBack }: Props) {
  const [busy, setBusy] = useState(false);
  const [code, setCode] = useState(NO_CODE);
  const [pin, setPin] = useState(NO_PIN);
  const [link, setLink] = useState("");
  const [entered, setEntered] = useState("");
  const [copied, setCopied] = useState<"code" | "link" | null>(null);
  const [copyError, setCopyError] = useState(false);
  const [paired, setPaired] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [joinOpen, setJoinOpen] = useState(false);
  const [lanOnly, setLanOnly] = useState(false);
  const [groupChange, setGroupChange] = useState<{ message: string; text: string } | null>(null);

  const open = useRef(true);
  // Each set-up outdates the ones before it; only the latest one's answer is shown.
  const attempt = useRef(0);
  const settingUp = useRef(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  /** A fresh code; `keepError` leaves a failed attempt's message under it. */
  const setUp = useCallback(
    async (keepError = false) => {
      const mine = ++attempt.current;
      settingUp.current = true;
      setBusy(true);
      if (!keepError) setError(null);
      setConnecting(false);
      setCode(NO_CODE);
      setPin(NO_PIN);
      setLink("");
      setCopied(null);
      setCopyError(false);
      setStatus("Setting up a secure pairing code…");
      const current = () => open.current && mine === attempt.current;
      try {
        const started = await services.startPairing();
        if (!current()) return;
        setLanOnly(started.lanOnly);
        setCode(started.code);
        setPin(started.pin);
        setLink(started.link);
        setStatus(null);
      } catch (failure) {
        if (!current() || cancelled(failure)) return;
        setError(pairingFailureMessage(failure, "Could not start pairing."));
        setStatus(null);
      } finally {
        if (current()) {
          settingUp.current = false;
          setBusy(false);
        }
      }
    },
    [services],
  );

  useEffect(() => {
    open.current = true;
    const stop = services.onPairing((progress: PairingProgress) => {
      if (!open.current) return;
      setStatus(progress.message || null);
      if (progress.phase === "connecting") setConnecting(true);
      else if (progress.phase === "paired") {
        setConnecting(false);
        setPaired(true);
      } else if (progress.phase === "failed") {
        setConnecting(false);
        setError(pairingFailureMessage(progress.message));
        void setUp(true);
      }
    });
    services.cancelPairing();
    void setUp();
    return () => {
      open.current = false;
      clearTimeout(copiedTimer.current);
      stop();
      services.cancelPairing();
    };
  }, [services, setUp]);

  async function copy(what: "code" | "link") {
    if (!link) return;
    try {
      await services.copyText(what === "code" ? `${code}-${pin}` : link);
      if (!open.current) return;
      setCopyError(false);
      setCopied(what);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(null), COPIED_FOR_MS);
    } catch {
      if (open.current) setCopyError(true);
    }
  }

  async function join(text: string, leaveCurrentGroup: boolean) {
    setError(null);
    setConnecting(true);
    setStatus("Connecting…");
    setEntered("");
    try {
      await services.joinPairing(text, { leaveCurrentGroup });
    } catch (failure) {
      if (!open.current || cancelled(failure)) return;
      setConnecting(false);
      if (failure instanceof Error && failure.name === "PairingGroupChangeError") {
        setStatus(null);
        setGroupChange({ message: failure.message, text });
        return;
      }
      setError(pairingFailureMessage(failure, "Could not pair with that code."));
      // The attempt's "failed" report may already have asked for a fresh code.
      if (!settingUp.current) void setUp(true);
    }
  }

  function submit() {
    const text = entered.trim();
    if (!text) return;
    void join(text, false);
  }

  function cancel() {
    setConnecting(false);
    setStatus(null);
    services.cancelPairing();
    void setUp();
  }

  function again() {
    setPaired(false);
    setEntered("");
    setJoinOpen(false);
    setGroupChange(null);
    setLanOnly(false);
    void setUp();
  }

  const startFailed = error !== null && !link && !paired;
  const footer =
    paired || connecting ? null : error ? (
      <p className="pairing-error" role="alert">
        {error}
      </p>
    ) : status ? (
      <p className="pairing-status" role="status">
        {status}
      </p>
    ) : null;

  return (
    <div className="pairing-screen">
      <button type="button" className="pairing-back" onClick={onBack}>
        ‹ Devices
      </button>
      <h2 className="pairing-title">{connecting ? "Pairing…" : "Pair your devices"}</h2>
      <p className="pairing-lead">
        {connecting
          ? "Keep both devices open on this screen. The handshake finishes on its own."
          : "Scan this with Tarno on your other device, or enter the code and PIN there. Pairing finishes on its own."}
      </p>

      {paired ? (
        <div className="pairing-done">
          <h3>You're all set</h3>
          <p role="status">{status ?? "This device is now paired."}</p>
          <p>
            Everything you copy now syncs between your devices. End-to-end encryption keeps it
            readable only by those devices.
          </p>
          <div className="pairing-actions">
            <Button variant="primary" onClick={onBack}>
              Done
            </Button>
            <Button onClick={again}>Pair another device</Button>
          </div>
        </div>
      ) : connecting ? (
        <div className="pairing-connecting">
          <p role="status">{status ?? "Connecting…"}</p>
          <p>Your clip history is being unlocked with a key only your devices hold.</p>
          <Button onClick={cancel}>Cancel</Button>
        </div>
      ) : startFailed ? (
        <div className="pairing-failed">
          <Button disabled={busy} onClick={() => void setUp()}>
            {busy ? "Setting up…" : "Try again"}
          </Button>
        </div>
      ) : (
        <div className="pairing-code">
          <div className="pairing-qr" style={{ width: QR_SIZE, height: QR_SIZE }}>
            {link ? (
              <>
                <QrCode text={link} size={QR_SIZE} />
                <span className="pairing-qr-badge" aria-hidden="true">
                  <Icon name="clipboard" size={18} />
                </span>
              </>
            ) : (
              <span className="pairing-qr-waiting">Generating…</span>
            )}
          </div>
          <dl className="pairing-secret">
            <div>
              <dt>Code</dt>
              <dd data-testid="pairing-code">{groupedCode(code)}</dd>
            </div>
            <div>
              <dt>PIN</dt>
              <dd data-testid="pairing-pin">{groupedPin(pin)}</dd>
            </div>
          </dl>
          <div className="pairing-actions">
            <Button disabled={!link} onClick={() => void copy("code")}>
              {copied === "code" ? "Copied" : "Copy code and PIN"}
            </Button>
            <Button disabled={!link} onClick={() => void copy("link")}>
              {copied === "link" ? "Link copied" : "Copy pairing link"}
            </Button>
          </div>
          {copyError && <p className="pairing-error">{COPY_FAILED}</p>}
          {joinOpen ? (
            <div className="pairing-join">
              <input
                type="text"
                aria-label="Code from the other device"
                placeholder="CODE-PIN or link"
                maxLength={4096}
                value={entered}
                className={entered.length > LONG_ENTRY ? "pairing-join-long" : undefined}
                onChange={(event) => setEntered(event.target.value)}
                onKeyDown={(event: KeyboardEvent<HTMLInputElement>) => {
                  if (event.key !== "Enter") return;
                  // The key's own press would otherwise reach the dialog a refused join opens.
                  event.preventDefault();
                  submit();
                }}
              />
              <Button variant="primary" onClick={submit}>
                Join
              </Button>
            </div>
          ) : (
            <Button variant="ghost" onClick={() => setJoinOpen(true)}>
              Join with a code instead
            </Button>
          )}
        </div>
      )}

      {!paired && lanOnly && <p className="pairing-note">{LAN_ONLY}</p>}
      {footer}
      {groupChange && (
        <ConfirmDialog
          title="Leave this device's sync group?"
          message={<p className="pairing-dialog-text">{groupChange.message}</p>}
          confirmLabel="Join anyway"
          onConfirm={() => {
            const text = groupChange.text;
            setGroupChange(null);
            void join(text, true);
          }}
          onCancel={() => {
            setGroupChange(null);
            void setUp();
          }}
        />
      )}
    </div>
  );
}
