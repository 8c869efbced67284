// The first-run walk-through and its single steps opened from elsewhere: welcome, how to summon
// the strip, start at login, the local models and pairing another device. Where it stands and
// where Back leads are the core's step rules; the window decides what is stored.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import {
  ONBOARDING_STEPS,
  acceleratorParts,
  formatAccelerator,
  onboardingBack,
  onboardingForward,
  type OnboardingPath,
  type OnboardingStep,
} from "@tarno/core";
import { Button, KeyCap, Toggle } from "../../components/controls";
import { Icon } from "../../components/Icon";
import { writeLocal } from "../../foundations/detect";
import { useSettings } from "../../store/hooks";
import type { OnboardingSlotProps } from "../main/slots";
import {
  defaultOnboardingServices,
  type ModelProgress,
  type OnboardingServices,
  type PairingCode,
} from "./services";
import "./onboarding.css";
import { userMessageOf } from "../../errors/categories";

export const AUTOSTART_REQUESTED_KEY = "tarno.autostart.requested";
const DEFAULT_SUMMON = "CmdOrCtrl+Alt+V";
const DEFAULT_PASTE_PLAIN = "CmdOrCtrl+Shift+V";

export interface OnboardingProps extends Partial<OnboardingSlotProps> {
  services?: OnboardingServices;
}

export default function Onboarding({
  initialStep = "welcome",
  showProgress = initialStep === "welcome",
  onStepChange = () => {},
  onDone = () => {},
  services,
}: OnboardingProps) {
  const use = useMemo(() => services ?? defaultOnboardingServices(), [services]);
  const [path, setPath] = useState<OnboardingPath>({ step: initialStep, history: [] });
  const back = onboardingBack(path, showProgress);
  const stepRef = useRef<HTMLDivElement>(null);

  // The dialog keeps the keyboard inside it: each step's primary action takes the focus, or the
  // step itself while that action waits for an answer.
  useLayoutEffect(() => {
    const root = stepRef.current;
    if (!root) return;
    const primary = root.querySelector<HTMLElement>(".tarno-button-primary:not(:disabled)");
    (primary ?? root).focus();
  }, [path.step]);

  const show = (next: OnboardingPath) => {
    setPath(next);
    onStepChange(next.step);
  };
  const forward = (next: OnboardingStep) => show(onboardingForward(path, next));

  let content: ReactNode;
  switch (path.step) {
    case "welcome":
      content = <Welcome services={use} onNext={() => forward("how")} onSkip={onDone} />;
      break;
    case "how":
      content = <How platform={use.platform} onNext={() => forward("permissions")} />;
      break;
    case "permissions":
      content = <Permissions services={use} onNext={() => forward("models")} />;
      break;
    case "models":
      content = <Models services={use} onNext={() => forward("pairing")} />;
      break;
    case "pairing":
      content = <Pairing services={use} onDone={onDone} />;
      break;
  }

  return (
    <div className="onboarding" data-step={path.step}>
      <div className="onboarding-step-scroll">
        {back && (
          <button type="button" className="onboarding-back" onClick={() => show(back)}>
            <Icon name="chevron-left" size={14} />
            Back
          </button>
        )}
        <div className="onboarding-step-content" ref={stepRef} tabIndex={-1}>
          {content}
        </div>
      </div>
      {showProgress && (
        <ol className="onboarding-dots" aria-label="Setup progress">
          {ONBOARDING_STEPS.map((step) => (
            <li
              key={step}
              className="onboarding-dot"
              aria-current={step === path.step ? "step" : undefined}
            />
          ))}
        </ol>
      )}
    </div>
  );
}

function BrandMark() {
  return (
    <div className="onboarding-brand" aria-hidden="true">
      <Icon name="clipboard" size={28} />
    </div>
  );
}

function Welcome({
  services,
  onNext,
  onSkip,
}: {
  services: OnboardingServices;
  onNext(): void;
  onSkip(): void;
}) {
  const [other, setOther] = useState<string | null>(null);
  useEffect(() => {
    if (services.platform === "windows") return;
    let live = true;
    void services.otherDistribution().then((name) => live && setOther(name));
    return () => {
      live = false;
    };
  }, [services]);
  const windows = services.platform === "windows";
  return (
    <section className="onboarding-step">
      <BrandMark />
      <h1>Welcome to Tarno</h1>
      <p>
        Tarno saves, types and syncs everything you copy across your devices. Search-first,
        tap-to-paste, no account required.
      </p>
      {windows && (
        <p className="onboarding-note">
          {"Win+V remains Windows Clipboard History. Tarno defaults to "}
          {formatAccelerator(DEFAULT_SUMMON, "windows")}
          {" for the paste strip and "}
          {formatAccelerator(DEFAULT_PASTE_PLAIN, "windows")}
          {" to paste the latest clip as plain text. Both can be changed in Settings."}
        </p>
      )}
      {other && (
        <p className="onboarding-note">
          {`${other} is also installed on this computer. It keeps its own history, separate from this one.`}
        </p>
      )}
      <div className="onboarding-actions">
        <Button variant="primary" onClick={onNext}>
          Get started
        </Button>
        <button type="button" className="onboarding-link" onClick={onSkip}>
          Skip setup
        </button>
      </div>
    </section>
  );
}

function How({ platform, onNext }: { platform: OnboardingServices["platform"]; onNext(): void }) {
  const settings = useSettings() as { hotkey?: unknown };
  const hotkey =
    typeof settings.hotkey === "string" && settings.hotkey !== ""
      ? settings.hotkey
      : DEFAULT_SUMMON;
  const keys = acceleratorParts(hotkey).map((part) => formatAccelerator(part.trim(), platform));
  return (
    <section className="onboarding-step">
      <p className="onboarding-label">How Tarno works</p>
      <div className="onboarding-keys" aria-label={keys.join("+")}>
        {keys.map((key, index) => (
          // Each cap appears 70 ms after the one before it.
          <span
            key={index}
            className="onboarding-key"
            style={{ animationDelay: `${index * 70}ms` }}
          >
            <KeyCap>{key}</KeyCap>
          </span>
        ))}
      </div>
      <h1>Press this anywhere</h1>
      <p>
        The paste strip opens over whatever app you are in. Pick a clip, and it pastes straight into
        what you were typing.
      </p>
      <p className="onboarding-chip">
        {"Lives in the "}
        <strong>system tray</strong>
        {". Closing this window won’t quit it."}
      </p>
      <div className="onboarding-actions">
        <Button variant="primary" onClick={onNext}>
          Continue
        </Button>
      </div>
    </section>
  );
}

function Permissions({ services, onNext }: { services: OnboardingServices; onNext(): void }) {
  const [autostart, setAutostart] = useState(false);
  const [guidance, setGuidance] = useState<string[]>([]);
  const changed = useRef(false);
  useEffect(() => {
    let live = true;
    // A change made before the read arrives is newer than what the read says.
    void services.autostart.isEnabled().then(
      (on) => live && !changed.current && setAutostart(on),
      () => undefined,
    );
    void services.guidance().then((lines) => live && setGuidance(lines));
    return () => {
      live = false;
    };
  }, [services]);

  const toggle = (on: boolean) => {
    const previous = autostart;
    changed.current = true;
    setAutostart(on);
    writeLocal(AUTOSTART_REQUESTED_KEY, on ? "true" : "false");
    services.autostart.setEnabled(on).then(setAutostart, () => setAutostart(previous));
  };

  return (
    <section className="onboarding-step">
      <p className="onboarding-label">Permissions</p>
      <h1>Ready when you are</h1>
      <p>Nothing to grant on this platform. Tarno is ready to use.</p>
      {guidance.length > 0 && (
        <ul className="onboarding-guidance">
          {guidance.map((line) => (
            <li key={line}>{line}</li>
          ))}
        </ul>
      )}
      <div className="onboarding-card">
        <span className="onboarding-card-text">
          <strong>Start Tarno at login</strong>
          <span>It only saves what you copy while running.</span>
        </span>
        <Toggle label="Start Tarno at login" checked={autostart} onChange={toggle} />
      </div>
      <div className="onboarding-actions">
        <Button variant="primary" onClick={onNext}>
          Continue
        </Button>
      </div>
    </section>
  );
}

type ModelPhase = "checking" | "idle" | "downloading" | "ready" | "failed";

function Models({ services, onNext }: { services: OnboardingServices; onNext(): void }) {
  const [phase, setPhase] = useState<ModelPhase>("checking");
  const [progress, setProgress] = useState<ModelProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Undefined until the core has said which source this build has.
  const [source, setSource] = useState<string | null>();
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    void services.models.source().then(
      (named) => live.current && setSource(named),
      () => live.current && setSource(null),
    );
    services.models.status().then(
      (status) => {
        if (!live.current) return;
        const ready = status.requiredFiles === 0 || status.installed;
        setPhase(ready ? "ready" : "idle");
        if (ready) setProgress({ progress: 1, label: "Private search is ready" });
      },
      () => live.current && setPhase("idle"),
    );
    return () => {
      live.current = false;
    };
  }, [services]);

  const download = () => {
    setPhase("downloading");
    setError(null);
    setProgress({ progress: 0, label: "" });
    services.models
      .ensure((next) => live.current && setProgress(next))
      .then(
        () => {
          if (!live.current) return;
          setPhase("ready");
          setProgress({ progress: 1, label: "Private search is ready" });
        },
        (failure: unknown) => {
          if (!live.current) return;
          setPhase("failed");
          setError(userMessageOf(failure) || "Could not prepare AI models.");
          setProgress((last) => ({ progress: last?.progress ?? 0, label: "Model setup paused" }));
        },
      );
  };

  const primary =
    phase === "ready" ? (
      <Button variant="primary" onClick={onNext}>
        Continue
      </Button>
    ) : phase === "downloading" ? (
      <Button variant="primary" disabled>
        Downloading…
      </Button>
    ) : (
      <Button variant="primary" disabled={phase === "checking"} onClick={download}>
        {phase === "failed" ? "Retry download" : "Download models"}
      </Button>
    );

  return (
    <section className="onboarding-step">
      <h1>Prepare private search</h1>
      <p>
        Tarno can download local AI models so search understands meaning, not just keywords. Nothing
        is uploaded. The models run on this device, and so do the embeddings they produce.
      </p>
      {progress === null && phase !== "checking" && source !== undefined && (
        <p className="onboarding-note">
          {source
            ? `Model files come from ${source}. Each file is checked against a pinned SHA-256 before use.`
            : "This build has no source for model files, so they can’t be downloaded here. Each file Tarno does install is checked against a pinned SHA-256 before use."}
        </p>
      )}
      {progress !== null && (
        <div className="onboarding-progress">
          <progress max={1} value={progress.progress} aria-label="Model download" />
          {progress.label && <span>{progress.label}</span>}
        </div>
      )}
      {error && (
        <p className="onboarding-error" role="alert">
          {error}
        </p>
      )}
      <div className="onboarding-actions">
        {primary}
        {phase !== "ready" && <Button onClick={onNext}>Skip for now</Button>}
      </div>
      <p className="onboarding-footnote">
        You can do this later from Settings. Regular clipboard search works without it.
      </p>
    </section>
  );
}

function formatPin(pin: string): string {
  const digits = pin.replace(/\s+/g, "");
  return digits.length === 6 ? `${digits.slice(0, 3)} ${digits.slice(3)}` : pin;
}

type PairingView =
  | { kind: "idle" }
  | { kind: "starting" }
  | { kind: "code"; code: PairingCode }
  | { kind: "joining" }
  | { kind: "confirm-leave"; text: string; message: string }
  | { kind: "pairing"; message: string }
  | { kind: "paired" };

function Pairing({ services, onDone }: { services: OnboardingServices; onDone(): void }) {
  const ops = services.pairing;
  const [view, setView] = useState<PairingView>({ kind: "idle" });
  const [error, setError] = useState<string | null>(null);
  const [joinOpen, setJoinOpen] = useState(false);
  const [joinText, setJoinText] = useState("");
  const [copied, setCopied] = useState<"copied" | "failed" | null>(null);

  useEffect(() => {
    if (!ops) return;
    const stop = ops.onPairing((event) => {
      if (event.state === "connecting") {
        setView({ kind: "pairing", message: event.message || "Connecting…" });
      } else if (event.state === "paired") {
        setView({ kind: "paired" });
      } else {
        setError(event.message || "Could not pair with that code.");
        setView({ kind: "idle" });
      }
    });
    return () => {
      stop();
      ops.cancelPairing();
    };
  }, [ops]);

  useEffect(() => {
    if (copied !== "copied") return;
    const timer = setTimeout(() => setCopied(null), 1_400);
    return () => clearTimeout(timer);
  }, [copied]);

  const start = () => {
    if (!ops) return;
    setError(null);
    setView({ kind: "starting" });
    ops.startPairing().then(
      (code) => setView({ kind: "code", code }),
      (failure: unknown) => {
        setError(userMessageOf(failure) || "Could not start pairing.");
        setView({ kind: "idle" });
      },
    );
  };

  const join = (text: string, leaveGroup = false) => {
    if (!ops || text.trim() === "") return;
    setError(null);
    setView({ kind: "joining" });
    ops.joinPairing(text.trim(), leaveGroup ? { leaveGroup: true } : undefined).then(
      () => undefined,
      (failure: unknown) => {
        if (failure instanceof Error && failure.name === "PairingGroupChangeError" && !leaveGroup) {
          setView({ kind: "confirm-leave", text, message: failure.message });
          return;
        }
        setError(userMessageOf(failure) || "Could not pair with that code.");
        setView({ kind: "idle" });
      },
    );
  };

  const copyLink = (link: string) => {
    services.copyText(link).then(
      () => setCopied("copied"),
      () => setCopied("failed"),
    );
  };

  const busy = view.kind === "code" || view.kind === "pairing" || view.kind === "joining";
  return (
    <section className="onboarding-step">
      <BrandMark />
      <h1>Link another device</h1>
      <p>Sync everything you copy to your phone or another computer, end-to-end encrypted.</p>
      {!ops && (
        <p className="onboarding-note" role="status">
          Pairing devices is not available in this build yet.
        </p>
      )}
      {view.kind === "starting" && <p role="status">Setting up a secure pairing code…</p>}
      {view.kind === "joining" && <p role="status">Connecting…</p>}
      {view.kind === "pairing" && (
        <p role="status">
          <strong>Pairing…</strong> {view.message}
        </p>
      )}
      {view.kind === "code" && (
        <div className="onboarding-pairing-code">
          <div>
            <span className="onboarding-label">Code</span>
            <strong className="mono">{view.code.code}</strong>
          </div>
          <div>
            <span className="onboarding-label">PIN</span>
            <strong className="mono">{formatPin(view.code.pin)}</strong>
          </div>
          <Button onClick={() => copyLink(view.code.link)}>
            {copied === "copied" ? "Link copied" : "Copy pairing link"}
          </Button>
          {copied === "failed" && (
            <p className="onboarding-error" role="alert">
              Could not copy the pairing link. Enter the code and PIN on the other device instead.
            </p>
          )}
          <p role="status">
            On your other device, enter this code and PIN, or open the pairing link there.
          </p>
          {view.code.localOnly && (
            <p className="onboarding-note">
              Tarno couldn’t reach the pairing relay, so this code only works on devices sharing
              this network.
            </p>
          )}
        </div>
      )}
      {view.kind === "confirm-leave" && (
        <div
          className="onboarding-card"
          role="alertdialog"
          aria-label="Leave this device's sync group?"
        >
          <span className="onboarding-card-text">
            <strong>Leave this device&apos;s sync group?</strong>
            <span>{view.message}</span>
          </span>
          <Button variant="danger" onClick={() => join(view.text, true)}>
            Join anyway
          </Button>
        </div>
      )}
      {view.kind === "paired" && (
        <div className="onboarding-card onboarding-paired">
          <Icon name="check-circle" size={20} />
          <strong>Paired</strong>
        </div>
      )}
      {error && (
        <p className="onboarding-error" role="alert">
          {error}
        </p>
      )}
      <div className="onboarding-actions">
        {view.kind === "paired" ? (
          <Button variant="primary" onClick={onDone}>
            Continue
          </Button>
        ) : busy ? (
          <Button variant="primary" onClick={onDone}>
            Done
          </Button>
        ) : (
          <>
            {ops && (
              <Button variant="primary" disabled={view.kind === "starting"} onClick={start}>
                {view.kind === "starting" ? "Setting up…" : "Create pairing code"}
              </Button>
            )}
            {ops && (
              <button type="button" className="onboarding-link" onClick={() => setJoinOpen(true)}>
                Already have a code? Join from here
              </button>
            )}
            <Button onClick={onDone}>Skip for now</Button>
          </>
        )}
      </div>
      {ops && joinOpen && !busy && view.kind !== "paired" && (
        <form
          className="onboarding-join"
          onSubmit={(event) => {
            event.preventDefault();
            join(joinText);
          }}
        >
          <input
            className={`tarno-field${joinText.length > 16 ? " onboarding-join-long" : ""}`}
            aria-label="Pairing code or link"
            placeholder="CODE-PIN or link"
            maxLength={4_096}
            value={joinText}
            onChange={(event) => setJoinText(event.target.value)}
          />
          <Button type="submit">Join</Button>
        </form>
      )}
    </section>
  );
}
