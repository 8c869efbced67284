// The bar itself: leading visual, two lines and, while the pointer is on it, the actions. It is
// made afresh for every message and reports its size to the core from its first layout on.
import { kindIcon } from "../kit/kindIcons";
import { useLayoutEffect, useRef, type PointerEvent } from "react";
import { clipTypeColors } from "@tarno/design-tokens";
import { Icon } from "../../components/Icon";
import {
  hudButtons,
  leadingVisual,
  sizeReporter,
  textLines,
  type HudButton,
  type HudGlyph,
  type HudResize,
  type LeadingVisual,
  type ToastMessage,
} from "./hudModel";

const circle = "M12 2a10 10 0 1 0 0 20a10 10 0 1 0 0-20";
const GLYPH_PATHS: Record<HudGlyph, readonly string[]> = {
  check: ["M20 6 9 17l-5-5"],
  sparkle: [
    "M12 3l1.8 5.2L19 10l-5.2 1.8L12 17l-1.8-5.2L5 10l5.2-1.8z",
    "M19 15l.7 1.8 1.8.7-1.8.7L19 20l-.7-1.8-1.8-.7 1.8-.7z",
  ],
  warning: [
    "M10.3 3.9 1.8 18a2 2 0 0 0 1.7 3h17a2 2 0 0 0 1.7-3L13.7 3.9a2 2 0 0 0-3.4 0",
    "M12 9v4",
    "M12 17h.01",
  ],
  blocked: [circle, "m4.9 4.9 14.2 14.2"],
};

function Glyph({ glyph }: { glyph: HudGlyph }) {
  return (
    <span className="hud-badge" data-kind={glyph} aria-hidden="true">
      <svg
        width={16}
        height={16}
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth={2}
        strokeLinecap="round"
        strokeLinejoin="round"
      >
        {GLYPH_PATHS[glyph].map((d) => (
          <path key={d} d={d} />
        ))}
      </svg>
    </span>
  );
}

function Leading({ visual }: { visual: LeadingVisual }) {
  switch (visual.type) {
    case "spinner":
      return <span className="hud-spinner" aria-hidden="true" />;
    case "thumb":
      return <img className="hud-thumb" src={visual.url} alt="" draggable={false} />;
    case "kind": {
      const colors = clipTypeColors[visual.kind];
      return (
        <span
          className="hud-badge hud-kind-badge"
          data-clip-kind={visual.kind}
          style={{ color: colors.darkText, background: colors.darkTint }}
          aria-hidden="true"
        >
          <Icon name={kindIcon(visual.kind)} size={15} />
        </span>
      );
    }
    case "glyph":
      return <Glyph glyph={visual.glyph} />;
  }
}

export interface HudPanelProps {
  message: ToastMessage;
  /** False once the message was dismissed: the bar goes out. */
  current: boolean;
  hovered: boolean;
  onAction(button: HudButton): void;
  onResize(size: HudResize): void;
}

export function HudPanel({ message, current, hovered, onAction, onResize }: HudPanelProps) {
  const panel = useRef<HTMLDivElement>(null);
  const report = useRef(onResize);
  report.current = onResize;

  useLayoutEffect(() => {
    const element = panel.current;
    if (!element) return;
    const measure = sizeReporter((size) => report.current(size));
    // Layout sizes: the drop-in animation's transform must not change what is reported.
    const measureNow = () => measure({ width: element.offsetWidth, height: element.offsetHeight });
    // Measured at once: a hidden window may not run resize observers until it is shown, and it
    // is shown only once the core has this size.
    measureNow();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measureNow);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const lines = textLines(message);
  const act = (button: HudButton) => (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0) return;
    // The bar never takes the focus from the application the user is in.
    event.preventDefault();
    onAction(button);
  };

  return (
    <div
      ref={panel}
      className="hud-panel"
      data-state={current ? "in" : "out"}
      data-hovered={hovered ? "" : undefined}
      data-kind={message.kind}
      role="status"
      aria-live="polite"
    >
      <Leading visual={leadingVisual(message)} />
      <div className="hud-text">
        <span className="hud-title">{lines.title}</span>
        {lines.detail !== null && <span className="hud-detail">{lines.detail}</span>}
      </div>
      <div className="hud-actions">
        {hudButtons(message).map((button) => (
          <button
            key={button.action}
            type="button"
            className="hud-action"
            data-action={button.action}
            tabIndex={-1}
            onPointerDown={act(button)}
            onMouseDown={(event) => event.preventDefault()}
          >
            {button.label}
          </button>
        ))}
      </div>
    </div>
  );
}
