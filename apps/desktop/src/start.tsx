// Page start: mounts the surface named by the page that loaded.
import { createRoot } from "react-dom/client";

export type Surface = "index" | "main" | "strip" | "toast";

export function startPage(surface: Surface): void {
  const root = document.getElementById("root");
  if (!root) return;
  document.documentElement.dataset.surface = surface;
  createRoot(root).render(<h1 data-testid="app-title">Tarno</h1>);
}
