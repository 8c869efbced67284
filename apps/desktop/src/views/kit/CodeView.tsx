// A code text with syntax colours and optional line numbers. Only the highlighter's escaped
// markup is ever set as HTML; plain text is drawn as text.
import { memo, useMemo, type CSSProperties, type ReactNode } from "react";
import { gutterWidth, highlightCode, splitHighlightedLines } from "./highlight";
import { useHighlighter } from "./useHighlighter";

export interface CodeViewProps {
  code: string;
  language?: string | null;
  /** Long lines break (default); off keeps each line whole. */
  wrap?: boolean;
  lineNumbers?: boolean;
  className?: string;
}

export const CodeView = memo(function CodeView({
  code,
  language,
  wrap = true,
  lineNumbers = false,
  className,
}: CodeViewProps) {
  const loaded = useHighlighter();
  const markup = useMemo(
    () => (loaded ? highlightCode(code, language) : null),
    [code, language, loaded],
  );
  const classes = `hljs-code kit-code${wrap ? " kit-code-wrap" : ""}${className ? ` ${className}` : ""}`;
  if (!lineNumbers) {
    return markup === null ? (
      <pre className={classes}>{code}</pre>
    ) : (
      <pre className={classes} dangerouslySetInnerHTML={{ __html: markup }} />
    );
  }
  const style = { "--kit-gutter": `${gutterWidth(code)}ch` } as CSSProperties;
  return (
    <pre className={`${classes} kit-code-numbered`} style={style}>
      {markup === null ? (
        <PlainLines code={code} />
      ) : (
        <MarkupLines lines={splitHighlightedLines(markup)} />
      )}
    </pre>
  );
});

function PlainLines({ code }: { code: string }) {
  return (
    <>
      {code.split("\n").map((line, at) => (
        <Line key={at} number={at + 1}>
          <span className="kit-code-line">{line === "" ? " " : line}</span>
        </Line>
      ))}
    </>
  );
}

function MarkupLines({ lines }: { lines: readonly string[] }) {
  return (
    <>
      {lines.map((line, at) => (
        <Line key={at} number={at + 1}>
          <span
            className="kit-code-line"
            // An empty line holds a space so that it keeps its height.
            dangerouslySetInnerHTML={{ __html: line === "" ? " " : line }}
          />
        </Line>
      ))}
    </>
  );
}

function Line({ number, children }: { number: number; children: ReactNode }) {
  return (
    <>
      <span className="kit-code-number" aria-hidden="true">
        {number}
      </span>
      {children}
    </>
  );
}
