// The main window's view. The library views replace this placeholder.
import { windowEdgeStyle } from "../foundations/labels";
import { useShell } from "../shell/ThemeProvider";

export default function MainWindow() {
  const { platform } = useShell();
  return (
    <main className="main-window" style={windowEdgeStyle(platform)}>
      <h1 className="product-name">Tarno</h1>
    </main>
  );
}
