// The main window's frame: the window shell, the title bar the page draws for each platform, the
// caption buttons, and on Windows the caption regions that let the core hit-test them.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type MouseEvent,
  type ReactNode,
} from "react";
import { isDesktopHost, type JsonCommandName } from "../bridge";
import { invokeNative, NO_PREVIEW } from "../errors/invokeNative";
import { windowEdgeStyle } from "../foundations/labels";
import { measureCaptionRegions } from "./captionRegions";
import { useShell } from "./ThemeProvider";

const INTERACTIVE =
  "button, input, textarea, select, a, [contenteditable]:not([contenteditable='false'])";

type WindowOperation = JsonCommandName extends infer N
  ? N extends `__window_${infer Operation}`
    ? Operation
    : never
  : never;

function windowOperation<T = null>(name: WindowOperation): Promise<T | null> {
  if (!isDesktopHost()) return Promise.resolve(null);
  return invokeNative<T>(`__window_${name}`, {}, NO_PREVIEW, { announce: false }).catch(() => null);
}

/** Whether the window is maximized: read once and again after every resize of the window. */
function useMaximized(): [boolean, () => void] {
  const [maximized, setMaximized] = useState(false);
  const read = useCallback(
    () => void windowOperation<boolean>("is_maximized").then((m) => setMaximized(!!m)),
    [],
  );
  useEffect(() => {
    read();
    window.addEventListener("resize", read);
    return () => window.removeEventListener("resize", read);
  }, [read]);
  return [maximized, read];
}

export function startWindowDrag(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest(INTERACTIVE)) return;
  event.preventDefault();
  void windowOperation(event.detail >= 2 ? "toggle_maximize" : "start_drag");
}

type ControlKind = "minimize" | "maximize" | "restore" | "close";

const CONTROL_LABEL: Record<ControlKind, string> = {
  minimize: "Minimize",
  maximize: "Maximize",
  restore: "Restore",
  close: "Close",
};

function ControlIcon({ kind }: { kind: ControlKind }) {
  const stroke = { stroke: "currentColor", strokeWidth: 1, fill: "none" } as const;
  return (
    <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
      {kind === "minimize" && <path d="M0 5.5h10" {...stroke} />}
      {kind === "maximize" && <rect x="0.5" y="0.5" width="9" height="9" rx="1" {...stroke} />}
      {kind === "restore" && (
        <>
          <rect x="0.5" y="2.5" width="7" height="7" rx="1" {...stroke} />
          <path
            d="M2.5 2.5V1.5A1 1 0 0 1 3.5 0.5H8.5A1 1 0 0 1 9.5 1.5V6.5A1 1 0 0 1 8.5 7.5H7.5"
            {...stroke}
          />
        </>
      )}
      {kind === "close" && <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" {...stroke} />}
    </svg>
  );
}

export function WindowControlButton({
  kind,
  compact = false,
  buttonRef,
}: {
  kind: ControlKind;
  compact?: boolean;
  buttonRef?: (el: HTMLButtonElement | null) => void;
}) {
  const label = CONTROL_LABEL[kind];
  const operation =
    kind === "close" ? "close" : kind === "minimize" ? "minimize" : "toggle_maximize";
  return (
    <button
      ref={buttonRef}
      type="button"
      className={compact ? "win-ctrl compact" : "win-ctrl"}
      title={label}
      aria-label={label}
      data-close={kind === "close" ? "" : undefined}
      onClick={() => void windowOperation(operation)}
    >
      <ControlIcon kind={kind} />
    </button>
  );
}

/** The three caption buttons in compact size (Linux and others). */
export function WindowControls() {
  const [maximized] = useMaximized();
  return (
    <div className="window-controls">
      <WindowControlButton kind="minimize" compact />
      <WindowControlButton kind={maximized ? "restore" : "maximize"} compact />
      <WindowControlButton kind="close" compact />
    </div>
  );
}

function AppMark({ size = 16 }: { size?: number }) {
  return (
    <svg
      className="app-mark"
      width={size}
      height={size}
      viewBox="0 0 16 16"
      role="img"
      aria-label="Tarno"
    >
      <rect x="1" y="1" width="14" height="14" rx="4" fill="var(--brand)" />
      <path d="M5 5.5h6M8 5.5v6" stroke="#fff" strokeWidth="1.6" strokeLinecap="round" />
    </svg>
  );
}

interface TitleBarProps {
  title: string;
  controls?: ReactNode;
  center?: ReactNode;
  seamless?: boolean;
}

function barStyle(seamless: boolean): CSSProperties {
  return seamless
    ? { background: "transparent", borderBottom: "none" }
    : { background: "var(--app-bg)", borderBottom: "1px solid var(--border-strong)" };
}

/** The Windows bar: its left block and right spacer are the drag regions the core hit-tests. */
export function WindowsTitleBar({ title, controls, center, seamless = false }: TitleBarProps) {
  const { theme } = useShell();
  const [maximized, readMaximized] = useMaximized();
  const refs = useRef({
    minimize: null as Element | null,
    maximize: null as Element | null,
    close: null as Element | null,
    drag: null as Element | null,
    dragRight: null as Element | null,
  });

  const sendRegions = useCallback(() => {
    if (!isDesktopHost()) return;
    const regions = measureCaptionRegions(
      refs.current,
      window.devicePixelRatio || 1,
      theme === "dark",
    );
    if (!regions) return;
    invokeNative("set_windows_caption_regions", { regions }, NO_PREVIEW, { announce: false })
      .then(readMaximized)
      .catch(() => {});
  }, [theme, readMaximized]);

  useLayoutEffect(sendRegions, [sendRegions, title, controls, center]);
  useEffect(() => {
    const left = refs.current.drag;
    const observer =
      typeof ResizeObserver === "function" && left ? new ResizeObserver(sendRegions) : null;
    if (observer && left) observer.observe(left);
    window.addEventListener("resize", sendRegions);
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", sendRegions);
    };
  }, [sendRegions]);

  return (
    <header
      className="title-bar"
      data-platform="windows"
      data-drag-region=""
      style={barStyle(seamless)}
    >
      <div className="title-bar-brand" ref={(el) => void (refs.current.drag = el)}>
        <AppMark />
        <span className="title-bar-title">{title}</span>
      </div>
      {center && <div className="title-bar-center">{center}</div>}
      <div className="title-bar-fill" ref={(el) => void (refs.current.dragRight = el)} />
      {controls && <div className="title-bar-controls">{controls}</div>}
      <div className="window-controls" onMouseDown={(e) => e.stopPropagation()}>
        <WindowControlButton
          kind="minimize"
          buttonRef={(el) => void (refs.current.minimize = el)}
        />
        <WindowControlButton
          kind={maximized ? "restore" : "maximize"}
          buttonRef={(el) => void (refs.current.maximize = el)}
        />
        <WindowControlButton kind="close" buttonRef={(el) => void (refs.current.close = el)} />
      </div>
    </header>
  );
}

export function TitleBar({ title, controls, center, seamless = false }: TitleBarProps) {
  const { platform } = useShell();
  if (platform === "windows") {
    return (
      <WindowsTitleBar title={title} controls={controls} center={center} seamless={seamless} />
    );
  }
  if (platform === "macos") {
    return (
      <header
        className="title-bar"
        data-platform="macos"
        data-drag-region=""
        style={barStyle(seamless)}
      >
        {center ? (
          <>
            <div className="title-bar-fill" style={{ minWidth: 66 }} />
            <div className="title-bar-center">{center}</div>
            <div className="title-bar-fill" />
          </>
        ) : (
          <>
            <span className="title-bar-centered-title">{title}</span>
            <div className="title-bar-fill" />
          </>
        )}
        {controls && <div className="title-bar-controls">{controls}</div>}
      </header>
    );
  }
  return (
    <header
      className="title-bar"
      data-platform="linux"
      data-testid="title-bar"
      onMouseDown={startWindowDrag}
      style={barStyle(seamless)}
    >
      <div className="title-bar-brand">
        <AppMark />
        <span className="title-bar-title">{title}</span>
      </div>
      {center ? <div className="title-bar-center">{center}</div> : null}
      <span className="title-bar-fill" />
      {controls && <div className="title-bar-controls">{controls}</div>}
      <WindowControls />
    </header>
  );
}

/** A full-height column: the title bar, then the window's content. */
export function WindowShell({
  title,
  controls,
  center,
  backdrop,
  children,
}: TitleBarProps & { backdrop?: string; children?: ReactNode }) {
  const { platform } = useShell();
  return (
    <div
      className="window-shell"
      style={{ background: backdrop ?? "var(--app-bg)", ...windowEdgeStyle(platform) }}
    >
      <TitleBar
        title={title}
        controls={controls}
        center={center}
        seamless={backdrop !== undefined}
      />
      <div className="window-shell-body">{children}</div>
    </div>
  );
}
