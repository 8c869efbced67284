// The heads-up display's page: the last message the core sent, drawn as one bar that tells the
// core its size, until the next message replaces it.
import { HudPanel } from "./hud/HudPanel";
import { reportHudSize } from "./hud/hudClient";
import { runHudAction } from "../platform/hud";
import { useHudView } from "./hud/useHudView";
import "./hud/hud.css";

export function HudWindow() {
  const view = useHudView();
  const { drawn } = view;
  return (
    <div className="hud-root">
      {drawn && (
        <HudPanel
          key={drawn.seq}
          message={drawn}
          current={view.current !== null}
          hovered={view.hovered}
          onAction={(button) => runHudAction(button.action, button.clipId)}
          onResize={reportHudSize}
        />
      )}
    </div>
  );
}
