// The main window's view: the window frame around a workspace that the library views will fill.
import { windowEdgeStyle } from "../foundations/labels";
import { TitleBar } from "../shell/TitleBar";
import { useShell } from "../shell/ThemeProvider";

export default function MainWindow() {
  const { platform } = useShell();
  return (
    <div className="window-shell" style={windowEdgeStyle(platform)}>
      <TitleBar title="Tarno" />
      <main className="main-window">
        <h1 className="product-name">Tarno</h1>
      </main>
    </div>
  );
}
