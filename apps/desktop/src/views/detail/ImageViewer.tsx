// The detail's full-screen picture: the full-resolution bytes (else the card picture), zoomed
// around the pointer with the wheel, panned by dragging, with keys for zoom and reset.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { Button } from "../../components/controls";

const MIN_ZOOM = 0.1;
const MAX_ZOOM = 8;
const clampZoom = (z: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, z));

export function ImageViewer(props: {
  title: string;
  src: string | null;
  fallback: ReactNode;
  recognisedText?: string | undefined;
  onCopyText(text: string): void;
  onClose(): void;
}) {
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const [natural, setNatural] = useState<{ width: number; shown: number } | null>(null);
  const [copied, setCopied] = useState(false);
  const stage = useRef<HTMLDivElement>(null);
  const drag = useRef<{ x: number; y: number } | null>(null);
  const reset = () => {
    setZoom(1);
    setPan({ x: 0, y: 0 });
  };
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") props.onClose();
      else if (event.key === "0") reset();
      else if (event.key === "+" || event.key === "=") setZoom((z) => clampZoom(z * 1.25));
      else if (event.key === "-") setZoom((z) => clampZoom(z / 1.25));
      else return;
      event.preventDefault();
      event.stopPropagation();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });
  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), 2600);
    return () => window.clearTimeout(timer);
  }, [copied]);
  const percent = natural ? Math.round(((zoom * natural.shown) / natural.width) * 100) : 100;
  return createPortal(
    <div
      className="clip-detail-viewer"
      role="dialog"
      aria-modal="true"
      aria-label={`Preview ${props.title}`}
    >
      <div
        ref={stage}
        className="clip-detail-viewer-stage"
        onWheel={(event) => {
          const box = stage.current?.getBoundingClientRect();
          if (!box) return;
          const factor = event.deltaY < 0 ? 1.12 : 1 / 1.12;
          const next = clampZoom(zoom * factor);
          // The point under the pointer stays where it is.
          const px = event.clientX - box.left - box.width / 2;
          const py = event.clientY - box.top - box.height / 2;
          const ratio = next / zoom;
          setPan({ x: px - (px - pan.x) * ratio, y: py - (py - pan.y) * ratio });
          setZoom(next);
        }}
        onPointerDown={(event) => {
          drag.current = { x: event.clientX - pan.x, y: event.clientY - pan.y };
          event.currentTarget.setPointerCapture(event.pointerId);
        }}
        onPointerMove={(event) => {
          if (drag.current) {
            setPan({ x: event.clientX - drag.current.x, y: event.clientY - drag.current.y });
          }
        }}
        onPointerUp={() => {
          drag.current = null;
        }}
        onDoubleClick={() => (zoom === 1 ? setZoom(2) : reset())}
      >
        <div
          className="clip-detail-viewer-picture"
          style={{ transform: `translate(${pan.x}px, ${pan.y}px) scale(${zoom})` }}
        >
          {props.src ? (
            <img
              src={props.src}
              alt={props.title}
              draggable={false}
              onLoad={(event) =>
                setNatural({
                  width: event.currentTarget.naturalWidth,
                  shown: event.currentTarget.clientWidth,
                })
              }
            />
          ) : (
            props.fallback
          )}
        </div>
      </div>
      <div className="clip-detail-viewer-bar">
        <span className="clip-detail-badge">{`${percent}%`}</span>
        <Button variant="glass" onClick={() => setZoom((z) => clampZoom(z / 1.25))}>
          −
        </Button>
        <Button variant="glass" onClick={() => setZoom((z) => clampZoom(z * 1.25))}>
          +
        </Button>
        <Button variant="glass" onClick={reset}>
          Fit
        </Button>
        {props.recognisedText && (
          <Button
            variant="glass"
            onClick={() => {
              props.onCopyText(props.recognisedText ?? "");
              setCopied(true);
            }}
          >
            Copy all text from image
          </Button>
        )}
        {copied && <span role="status">Copied all recognised text.</span>}
        <Button variant="glass" onClick={props.onClose}>
          Close
        </Button>
      </div>
    </div>,
    document.body,
  );
}
