// Starts one window's page: locale, background, presence, context menu, performance marks,
// then the view inside the shell's providers, error boundary and toast host.
import { useEffect, type ComponentType, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { surfaceBackground } from "../foundations/labels";
import { markPerf, measurePerf, observeLongTasks } from "../foundations/perf";
import type { Surface } from "../foundations/platform";
import { startPresenceTracking } from "../foundations/presence";
import { useHudSettingsSync, useStripOpensFocusedSync } from "../store/hooks";
import { installContextMenuRule } from "./contextMenu";
import { announcePageReady } from "./viewReady";
import { applyLocale, pagePlatform, pageWindow } from "../foundations/detect";
import { ThemeProvider } from "./ThemeProvider";
import { GlobalToastHost } from "./toast";
import { WindowErrorBoundary } from "./WindowErrorBoundary";

function SettingsSync() {
  useHudSettingsSync();
  useStripOpensFocusedSync();
  return null;
}

// Its effect runs after every effect below it, so the page's first listeners are in place
// when the shell is told to release the events it held back (a view loaded on demand says so
// itself once it has mounted).
function PageRoot({ surface, children }: { surface: Surface; children: ReactNode }) {
  useEffect(() => {
    announcePageReady();
  }, []);
  return (
    <ThemeProvider surface={surface}>
      <WindowErrorBoundary>{children}</WindowErrorBoundary>
      {surface !== "toast" && <GlobalToastHost surface={surface} />}
      {surface === "main" && <SettingsSync />}
    </ThemeProvider>
  );
}

function onFirstFrame(run: () => void): void {
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(run);
  else setTimeout(run, 0);
}

function mount(page: ReactNode, surface: Surface): Root | null {
  const container = document.getElementById("root");
  if (!container) return null;
  const root = createRoot(container);
  root.render(<PageRoot surface={surface}>{page}</PageRoot>);
  return root;
}

/** Renders one window's page; answers its React root, or null without a `#root` element. */
export function renderSurface(Page: ComponentType, surface: Surface): Root | null {
  applyLocale();
  document.body.style.background = surfaceBackground(surface, pagePlatform());
  document.documentElement.dataset.surface = surface;
  startPresenceTracking();
  installContextMenuRule();
  markPerf("renderer-start");
  markPerf(`${surface}:renderer-start`);
  observeLongTasks();
  const root = mount(<Page />, surface);
  onFirstFrame(() => {
    markPerf(`${surface}:first-paint`);
    if (surface === "main") measurePerf("cold-start", "main:renderer-start", "main:first-paint");
  });
  return root;
}

/** The development page: the strip's view when asked for, the main window's otherwise. */
export function renderIndexPage(MainPage: ComponentType, StripPage: ComponentType): Root | null {
  const surface: Surface = pageWindow() === "strip" ? "strip" : "main";
  applyLocale();
  document.body.style.background = surface === "main" ? "var(--app-bg)" : "transparent";
  document.documentElement.dataset.surface = surface;
  markPerf("renderer-start");
  observeLongTasks();
  const Page = surface === "strip" ? StripPage : MainPage;
  const root = mount(<Page />, surface);
  onFirstFrame(() => {
    markPerf("main:first-paint");
    measurePerf("cold-start", "renderer-start", "main:first-paint");
  });
  return root;
}
