// The highlighted code under the detail's code editor. Laying out one block of thousands of lines
// on every keystroke took longer than a frame, so the lines are cut into chunks, each its own
// block with its markup memoised: a keystroke replaces only the chunk it fell in, and the kit
// colours again only the block of lines the keystroke fell in. Without wrapping every line is one
// row, so a chunk's height is known before it is drawn and chunks out of view skip layout and
// paint; with wrapping they are laid out, as only drawn rows give the heights that keep them level
// with the editor's lines.
import { memo, useMemo, useRef, type CSSProperties } from "react";
import { gutterWidth, highlightLines } from "../kit/highlight";
import { useHighlighter } from "../kit/useHighlighter";
import { CHUNK_LINES } from "./CodeWindow";

/** A line's height in pixels (detail.css sets it). */
const LINE_HEIGHT = 18;

const escape = (text: string) =>
  text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;");

const Row = memo(function Row(props: { number: number | null; html: string; end: boolean }) {
  const { number, html, end } = props;
  return (
    <>
      {number !== null && (
        <span className="kit-code-number" aria-hidden="true">
          {number}
        </span>
      )}
      {/* An empty line holds a space so that it keeps its height. */}
      <span className="kit-code-line" dangerouslySetInnerHTML={{ __html: html || " " }} />
      {/* Numbered rows are grid rows; plain ones are parted by line feeds, none after a chunk's last. */}
      {number === null && !end && "\n"}
    </>
  );
});

const Chunk = memo(function Chunk(props: {
  lines: readonly string[];
  first: number;
  numbered: boolean;
  skippable: boolean;
}) {
  const { lines, first, numbered, skippable } = props;
  return (
    <div
      className="clip-detail-chunk"
      data-skippable={skippable || undefined}
      style={
        skippable
          ? ({ "--chunk-height": `${lines.length * LINE_HEIGHT}px` } as CSSProperties)
          : undefined
      }
    >
      {lines.map((html, at) => (
        <Row
          key={at}
          number={numbered ? first + at + 1 : null}
          html={html}
          end={at === lines.length - 1}
        />
      ))}
    </div>
  );
});

export function EditorHighlight(props: {
  code: string;
  language: string | null | undefined;
  wrap: boolean;
  lineNumbers: boolean;
}) {
  const { code, language, wrap, lineNumbers } = props;
  const loaded = useHighlighter();
  const lines = useMemo(
    () => (loaded ? highlightLines(code, language) : null) ?? code.split("\n").map(escape),
    [code, language, loaded],
  );
  const classes = `hljs-code kit-code${wrap ? " kit-code-wrap" : ""}${lineNumbers ? " clip-detail-numbered" : ""}`;
  const style = lineNumbers
    ? ({ "--kit-gutter": `${gutterWidth(code)}ch` } as CSSProperties)
    : undefined;
  // A chunk whose lines are the same strings as before keeps its list of them, so it is not drawn
  // again; within the chunk a keystroke changed, only the changed line's row is.
  const kept = useRef<(readonly string[])[]>([]);
  const parts: (readonly string[])[] = [];
  const chunks = [];
  for (let first = 0, n = 0; first < lines.length; first += CHUNK_LINES, n++) {
    const part = lines.slice(first, first + CHUNK_LINES);
    const before = kept.current[n];
    const same =
      before !== undefined &&
      before.length === part.length &&
      part.every((line, at) => line === before[at]);
    parts.push(same ? before : part);
    chunks.push(
      <Chunk
        key={first}
        lines={parts[n]!}
        first={first}
        numbered={lineNumbers}
        skippable={!wrap}
      />,
    );
  }
  kept.current = parts;
  return (
    <pre className={classes} style={style}>
      {chunks}
    </pre>
  );
}
