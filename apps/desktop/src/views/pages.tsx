// The pages of each window: the main and strip views load on demand behind their shells;
// main.html's entry loads the main window's view itself and gives it to `mainPageWith`.
import { lazy, Suspense, useEffect, useState, type ComponentType } from "react";
import { deferReadyToView, viewMounted, type EarlyKeys } from "../shell/viewReady";

const MainWindow = lazy(() => import("./MainWindow"));
const PasteStripWindow = lazy(() => import("./PasteStripWindow"));

export function MainShellLoading() {
  return (
    <div role="status" aria-live="polite" className="main-shell-loading">
      <span className="spinner" aria-hidden="true" /> Opening your library…
    </div>
  );
}

// After the view in its boundary: its effect runs once the view's own listeners are in place.
function ViewMounted({ keys }: { keys: EarlyKeys }) {
  useEffect(() => void viewMounted(keys), [keys]);
  return null;
}

/** The main window's page around its view, given loaded or loading on demand. */
export function mainPageWith(View: ComponentType): ComponentType {
  return function MainPage() {
    const [keys] = useState(deferReadyToView);
    return (
      <Suspense fallback={<MainShellLoading />}>
        <View />
        <ViewMounted keys={keys} />
      </Suspense>
    );
  };
}

export const MainPage = mainPageWith(MainWindow);

export function StripPage() {
  const [keys] = useState(deferReadyToView);
  return (
    <Suspense fallback={null}>
      <PasteStripWindow />
      <ViewMounted keys={keys} />
    </Suspense>
  );
}
