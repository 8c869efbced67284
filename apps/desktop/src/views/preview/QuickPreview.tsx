// The quick preview: one clip in full in a small modal card over the view that opened it, with a
// single action, paste. It reads only the card; pasting is the host's own paste of that clip.
import { useEffect, useState, type CSSProperties, type ReactNode } from "react";
import { KIND_LABELS, type ClipCard } from "@tarno/core/card";
import { clipTypeColors } from "@tarno/design-tokens";
import { Button, KeyCap } from "../../components/controls";
import "./quickPreview.css";

/** A card, with the sample picture of the embedded assets that demo cards may name. */
export type PreviewClip = ClipCard & { readonly sampleImage?: string };

/** Draws a code clip's text; the plain text when the host gives none. */
export type CodeRenderer = (code: string, language: string | undefined, wrap: boolean) => ReactNode;

const DEVICE_WORDS: Readonly<Record<string, string>> = {
  macos: "Mac",
  windows: "Windows PC",
  linux: "Linux PC",
  ios: "iPhone",
  android: "Android",
};

/** "Tarno linux" reads "Linux PC"; any other device name is shown as it is. */
export function previewDeviceName(name: string): string {
  const word = /^Tarno (\S+)$/.exec(name)?.[1];
  return (word && DEVICE_WORDS[word.toLowerCase()]) || name;
}

/** Whether the wrap button is offered: code, or a run of 48 characters without white space. */
export function offersWrap(clip: ClipCard): boolean {
  return clip.kind === "code" || /\S{48}/.test(clip.body || clip.preview);
}

function accentOf(clip: ClipCard): { accent: string; dark: string } {
  const colors = clipTypeColors as Record<string, { accent: string; darkText: string } | undefined>;
  const entry = colors[clip.kind] ?? colors.text!;
  return { accent: entry.accent, dark: entry.darkText };
}

export function QuickPreview({
  clip,
  onClose,
  onPaste,
  renderCode,
}: {
  clip: PreviewClip;
  onClose(): void;
  onPaste(): void;
  renderCode?: CodeRenderer;
}) {
  const [wrap, setWrap] = useState(true);

  // Before anything else on the page: the host's own keys must not act on these as well.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const close = event.key === " " || event.key === "Escape";
      if (!close && event.key !== "Enter") return;
      event.preventDefault();
      event.stopImmediatePropagation();
      if (close) onClose();
      else onPaste();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose, onPaste]);

  const { accent, dark } = accentOf(clip);
  const side = [clip.deviceName ? previewDeviceName(clip.deviceName) : "", clip.relativeTime]
    .filter(Boolean)
    .join(" · ");
  const picture =
    clip.sampleImage && ["image", "link", "address"].includes(clip.kind)
      ? `/clip-assets/${clip.sampleImage}.png`
      : null;
  const text = clip.body || clip.preview;
  const style = { "--qp-accent": accent, "--qp-accent-dark": dark } as CSSProperties;
  return (
    <div
      className="quick-preview-overlay"
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Quick preview"
        className="quick-preview"
        style={style}
      >
        <header className="quick-preview-head">
          <span>{KIND_LABELS[clip.kind]}</span>
          <span className="quick-preview-source">{side}</span>
        </header>
        {picture && <img className="quick-preview-image" src={picture} alt="" />}
        <div className="quick-preview-body">
          <div className="quick-preview-title-row">
            <strong className="quick-preview-title">{clip.title}</strong>
            {offersWrap(clip) && (
              <button type="button" className="quick-preview-wrap" onClick={() => setWrap(!wrap)}>
                {wrap ? "No wrap" : "Wrap"}
              </button>
            )}
          </div>
          <div className="quick-preview-content" data-wrap={wrap ? "true" : "false"}>
            {clip.kind === "code" && renderCode ? (
              renderCode(text, clip.language, wrap)
            ) : (
              <pre>{text}</pre>
            )}
          </div>
          {clip.meta && <p className="quick-preview-meta">{clip.meta}</p>}
        </div>
        <footer className="quick-preview-foot">
          <span className="quick-preview-hint">
            <KeyCap>space</KeyCap> close · <KeyCap>⏎</KeyCap> paste
          </span>
          <Button variant="primary" onClick={onPaste}>
            Paste
          </Button>
        </footer>
      </div>
    </div>
  );
}
