// The pages of each window: the main and strip views load on demand behind their shells.
import { lazy, Suspense } from "react";

const MainWindow = lazy(() => import("./MainWindow"));
const PasteStripWindow = lazy(() => import("./PasteStripWindow"));

export function MainShellLoading() {
  return (
    <div role="status" aria-live="polite" className="main-shell-loading">
      <span className="spinner" aria-hidden="true" /> Opening your library…
    </div>
  );
}

export function MainPage() {
  return (
    <Suspense fallback={<MainShellLoading />}>
      <MainWindow />
    </Suspense>
  );
}

export function StripPage() {
  return (
    <Suspense fallback={null}>
      <PasteStripWindow />
    </Suspense>
  );
}
