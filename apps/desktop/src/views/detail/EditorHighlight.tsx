// The highlighted code under the detail's code editor. Typing changes one line at a time, so each
// line is its own memoised row: a keystroke redraws the rows whose markup changed, not all of them,
// and the kit colours again only the block of lines the keystroke fell in.
import { memo, useMemo, type CSSProperties } from "react";
import { gutterWidth, highlightLines } from "../kit/highlight";

const Row = memo(function Row({ number, html }: { number: number | null; html: string }) {
  return (
    <>
      {number !== null && (
        <span className="kit-code-number" aria-hidden="true">
          {number}
        </span>
      )}
      <span className="kit-code-line" dangerouslySetInnerHTML={{ __html: html }} />
      {number === null && "\n"}
    </>
  );
});

const escape = (text: string) =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

export function EditorHighlight(props: {
  code: string;
  language: string | null | undefined;
  wrap: boolean;
  lineNumbers: boolean;
}) {
  const { code, language, wrap, lineNumbers } = props;
  const lines = useMemo(
    () => highlightLines(code, language) ?? code.split("\n").map(escape),
    [code, language],
  );
  const classes = `hljs-code kit-code${wrap ? " kit-code-wrap" : ""}${lineNumbers ? " kit-code-numbered" : ""}`;
  const style = lineNumbers
    ? ({ "--kit-gutter": `${gutterWidth(code)}ch` } as CSSProperties)
    : undefined;
  return (
    <pre className={classes} style={style}>
      {lines.map((html, at) => (
        // An empty line holds a space so that it keeps its height.
        <Row key={at} number={lineNumbers ? at + 1 : null} html={html === "" ? " " : html} />
      ))}
    </pre>
  );
}
