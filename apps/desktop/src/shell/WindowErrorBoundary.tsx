// The screen a window shows when its view fails to draw, instead of a blank window.
import { Component, type ErrorInfo, type ReactNode } from "react";
import { Button } from "../components/controls";

interface State {
  error: Error | null;
}

function asError(value: unknown): Error {
  return value instanceof Error ? value : new Error(String(value));
}

export class WindowErrorBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: asError(error) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("Tarno could not draw this window", error, info.componentStack);
  }

  override render(): ReactNode {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="window-error" role="alert">
        <h1 className="window-error-title">Tarno couldn’t draw this window</h1>
        <p>Your clips are safe. Reload the window to carry on.</p>
        <Button variant="primary" onClick={() => window.location.reload()}>
          Reload window
        </Button>
        <details className="window-error-details">
          <summary>Details</summary>
          <pre>{error.message}</pre>
        </details>
      </div>
    );
  }
}
