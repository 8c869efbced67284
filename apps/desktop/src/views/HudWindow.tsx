// The heads-up display's view. The display itself replaces this placeholder.
export function HudWindow() {
  return (
    <div className="hud-window">
      <h1 className="product-name">Tarno</h1>
    </div>
  );
}
