// The main window's view: the window frame around a workspace that the library views will fill.
// A window hidden for long draws an empty workspace, so its views are taken down.
import { useHiddenLong } from "../shell/hiddenRelease";
import { WindowShell } from "../shell/TitleBar";

export default function MainWindow() {
  const hiddenLong = useHiddenLong();
  return (
    <WindowShell title="Tarno">
      {hiddenLong ? (
        <main className="main-window" data-empty-workspace="" />
      ) : (
        <main className="main-window">
          <h1 className="product-name">Tarno</h1>
        </main>
      )}
    </WindowShell>
  );
}
