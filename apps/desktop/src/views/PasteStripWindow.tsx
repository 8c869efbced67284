// The paste strip's view. The strip itself replaces this placeholder.
export default function PasteStripWindow() {
  return (
    <div className="paste-strip">
      <div className="paste-strip-content">
        <h1 className="product-name">Tarno</h1>
      </div>
    </div>
  );
}
