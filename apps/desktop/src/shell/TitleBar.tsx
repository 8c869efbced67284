// The title bar the main window's page draws on Linux, where the window has no system caption:
// the application mark and title, and compact window controls. A press on the bar outside its
// controls moves the window.
import { useEffect, useState, type MouseEvent } from "react";
import { invoke, isDesktopHost } from "../bridge";

const INTERACTIVE =
  "button, input, textarea, select, a, [contenteditable]:not([contenteditable='false'])";

function windowOperation<T = null>(name: string): Promise<T | null> {
  if (!isDesktopHost()) return Promise.resolve(null);
  return invoke<T>(`__window_${name}`).catch(() => null);
}

function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(false);
  useEffect(() => {
    const read = () => void windowOperation<boolean>("is_maximized").then((m) => setMaximized(!!m));
    read();
    window.addEventListener("resize", read);
    return () => window.removeEventListener("resize", read);
  }, []);
  return maximized;
}

export function startWindowDrag(event: MouseEvent<HTMLElement>): void {
  if (event.button !== 0) return;
  if (event.target instanceof Element && event.target.closest(INTERACTIVE)) return;
  event.preventDefault();
  void windowOperation(event.detail >= 2 ? "toggle_maximize" : "start_drag");
}

export function WindowControls() {
  const maximized = useMaximized();
  return (
    <div className="window-controls">
      <button
        type="button"
        className="win-ctrl compact"
        title="Minimize"
        aria-label="Minimize"
        onClick={() => void windowOperation("minimize")}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <path d="M0 5.5h10" stroke="currentColor" strokeWidth="1" />
        </svg>
      </button>
      <button
        type="button"
        className="win-ctrl compact"
        title={maximized ? "Restore" : "Maximize"}
        aria-label={maximized ? "Restore" : "Maximize"}
        onClick={() => void windowOperation("toggle_maximize")}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true" fill="none">
          {maximized ? (
            <>
              <rect x="0.5" y="2.5" width="7" height="7" rx="1" stroke="currentColor" />
              <path
                d="M2.5 2.5V1.5A1 1 0 0 1 3.5 0.5H8.5A1 1 0 0 1 9.5 1.5V6.5A1 1 0 0 1 8.5 7.5H7.5"
                stroke="currentColor"
              />
            </>
          ) : (
            <rect x="0.5" y="0.5" width="9" height="9" rx="1" stroke="currentColor" />
          )}
        </svg>
      </button>
      <button
        type="button"
        className="win-ctrl compact"
        title="Close"
        aria-label="Close"
        data-close=""
        onClick={() => void windowOperation("close")}
      >
        <svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true">
          <path d="M0.5 0.5l9 9M9.5 0.5l-9 9" stroke="currentColor" strokeWidth="1" />
        </svg>
      </button>
    </div>
  );
}

export function TitleBar({ title }: { title: string }) {
  return (
    <header className="title-bar" onMouseDown={startWindowDrag} data-testid="title-bar">
      <span className="app-mark" role="img" aria-label="Tarno" />
      <span className="title-bar-title">{title}</span>
      <span className="title-bar-fill" />
      <WindowControls />
    </header>
  );
}
