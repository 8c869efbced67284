// The paste strip's view. The strip itself replaces this placeholder.
import { windowEdgeStyle } from "../foundations/labels";
import { useShell } from "../shell/ThemeProvider";

export default function PasteStripWindow() {
  const { platform } = useShell();
  return (
    <div className="paste-strip" style={windowEdgeStyle(platform)}>
      <h1 className="product-name">Tarno</h1>
    </div>
  );
}
