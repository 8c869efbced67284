// The detail's read-only code, drawn only where it is in view of the element it scrolls in. The lines are cut into chunks; a
// chunk out of view (and its margin) is an empty box as high as the chunk was when drawn, or as
// its lines are estimated to wrap, so the scroll height stays that of the whole text. A selection
// keeps the chunks it starts and ends in drawn, and copying it (or the Copy selection button)
// reads the text itself, so lines never drawn are copied too.
import {
  memo,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
} from "react";
import { gutterWidth, highlightLines } from "../kit/highlight";
import { useHighlighter } from "../kit/useHighlighter";

/** Lines per chunk: a chunk is drawn or left out whole. */
export const CHUNK_LINES = 40;
/** A line's height in pixels (detail.css sets it). */
const LINE_HEIGHT = 18;
/** How far past the view, above and below, chunks are drawn. */
const MARGIN = 480;
const TAB_SIZE = 8;
/** The gap between the line numbers and the lines (kit.css). */
const GUTTER_GAP = 12;

export interface CodeWindowProps {
  code: string;
  language: string | null | undefined;
  wrap: boolean;
  lineNumbers: boolean;
  /** The selected text within the code, "" when the selection leaves it. */
  onSelectText?(text: string): void;
}

/** How many rows a line takes when `columns` characters fit in one. */
function rowsOf(line: string, columns: number): number {
  if (!line.includes("\t")) return Math.max(1, Math.ceil(line.length / columns));
  let width = 0;
  for (let at = 0; at < line.length; at++) {
    width += line.charCodeAt(at) === 9 ? TAB_SIZE - (width % TAB_SIZE) : 1;
  }
  return Math.max(1, Math.ceil(width / columns));
}

const charWidths = new Map<string, number>();

/** The width of a digit in a font (the code's fonts are monospaced). */
function charWidth(font: string): number {
  let width = charWidths.get(font);
  if (width === undefined) {
    const context = document.createElement("canvas").getContext("2d");
    if (context) context.font = font;
    width = context?.measureText("0").width || 7.2;
    charWidths.set(font, width);
  }
  return width;
}

interface Lines {
  readonly plain: readonly string[];
  /** Where each line starts in the text. */
  readonly starts: readonly number[];
  /** The coloured markup of each line, or null when the text is shown plain. */
  readonly marked: readonly string[] | null;
}

const Chunk = memo(function Chunk(props: {
  lines: Lines;
  first: number;
  last: number;
  numbered: boolean;
}) {
  const { lines, first, last, numbered } = props;
  const rows = [];
  for (let at = first; at <= last; at++) {
    if (numbered) {
      rows.push(
        <span key={`n${at}`} className="kit-code-number" aria-hidden="true" data-of={at}>
          {at + 1}
        </span>,
      );
    }
    const html = lines.marked?.[at];
    rows.push(
      html === undefined ? (
        <span key={at} className="kit-code-line" data-line={at}>
          {lines.plain[at]}
        </span>
      ) : (
        <span
          key={at}
          className="kit-code-line"
          data-line={at}
          dangerouslySetInnerHTML={{ __html: html }}
        />
      ),
    );
  }
  return <>{rows}</>;
});

/** The first line of a chunk element, a line or a number; null for anything else. */
function lineOfElement(node: Node): number | null {
  if (!(node instanceof Element)) return null;
  const line = node.getAttribute("data-line") ?? node.getAttribute("data-of");
  if (line !== null) return Number(line);
  const chunk = node.getAttribute("data-chunk");
  return chunk === null ? null : Number(chunk) * CHUNK_LINES;
}

/** The chunk a node is in, or null outside every chunk. */
function chunkOf(pre: HTMLElement, node: Node | null): number | null {
  for (let at: Node | null = node; at && at !== pre; at = at.parentNode) {
    if (at instanceof Element && at.hasAttribute("data-chunk")) {
      return Number(at.getAttribute("data-chunk"));
    }
  }
  return null;
}

/** Where a selection point inside the drawn code falls in the text. */
function offsetAt(pre: HTMLElement, lines: Lines, node: Node, offset: number, size: number) {
  const lineEnd = (line: number) => lines.starts[line]! + lines.plain[line]!.length;
  for (let at: Node | null = node; at && at !== pre; at = at.parentNode) {
    if (!(at instanceof Element)) continue;
    const line = at.getAttribute("data-line");
    if (line !== null) {
      const n = Number(line);
      const before = document.createRange();
      before.setStart(at, 0);
      before.setEnd(node, offset);
      return Math.min(lineEnd(n), lines.starts[n]! + before.toString().length);
    }
    const number = at.getAttribute("data-of");
    if (number !== null) return lines.starts[Number(number)]!;
  }
  // Between the elements of the code, a chunk or a chunk left out: the line after the point.
  const next = node.childNodes[offset];
  const line = next ? lineOfElement(next) : null;
  if (line !== null) return lines.starts[line] ?? size;
  if (node === pre) return size;
  const chunk = chunkOf(pre, node);
  if (chunk === null) return size;
  const after = Math.min((chunk + 1) * CHUNK_LINES, lines.plain.length);
  return lines.starts[after] ?? size;
}

/**
 * The text a selection holds when it touches the code, the code's part read from the text; with
 * `whole`, the parts of the page around the code that it holds too.
 */
function selectedCodeText(
  pre: HTMLElement,
  code: string,
  lines: Lines,
  selection: Selection,
  whole: boolean,
): string | null {
  if (selection.rangeCount === 0 || selection.isCollapsed) return null;
  const range = selection.getRangeAt(0);
  if (!range.intersectsNode(pre)) return null;
  const startIn = pre.contains(range.startContainer);
  const endIn = pre.contains(range.endContainer);
  const from = startIn
    ? offsetAt(pre, lines, range.startContainer, range.startOffset, code.length)
    : 0;
  const to = endIn
    ? offsetAt(pre, lines, range.endContainer, range.endOffset, code.length)
    : code.length;
  let text = code.slice(from, Math.max(from, to));
  if (!whole) return text;
  if (!startIn) {
    const before = range.cloneRange();
    before.setEndBefore(pre);
    text = before.toString() + text;
  }
  if (!endIn) {
    const after = range.cloneRange();
    after.setStartAfter(pre);
    text += after.toString();
  }
  return text;
}

export function CodeWindow(props: CodeWindowProps) {
  const { code, language, wrap, lineNumbers, onSelectText } = props;
  const preRef = useRef<HTMLPreElement>(null);
  const loaded = useHighlighter();
  const lines = useMemo<Lines>(() => {
    const plain = code.split("\n");
    const starts: number[] = [];
    let at = 0;
    for (const line of plain) {
      starts.push(at);
      at += line.length + 1;
    }
    return { plain, starts, marked: loaded ? highlightLines(code, language) : null };
  }, [code, language, loaded]);
  const count = Math.ceil(lines.plain.length / CHUNK_LINES);

  // The characters that fit in a row, known once the code is laid out.
  const [columns, setColumns] = useState(80);
  // The part of the code in view, in pixels from its top.
  const [view, setView] = useState({ top: 0, height: 320 });
  // The chunks a selection starts and ends in.
  const [pins, setPins] = useState<readonly number[]>([]);
  const [, setMeasured] = useState(0);

  // Heights of drawn chunks, for these lines laid out this way.
  const layoutKey = `${wrap}:${lineNumbers}:${columns}`;
  const heights = useRef<{ lines: Lines | null; key: string; of: Map<number, number> }>({
    lines: null,
    key: "",
    of: new Map(),
  });
  if (heights.current.lines !== lines || heights.current.key !== layoutKey) {
    heights.current = { lines, key: layoutKey, of: new Map() };
  }
  const estimates = useMemo(() => {
    const out: number[] = [];
    for (let chunk = 0; chunk < count; chunk++) {
      const last = Math.min((chunk + 1) * CHUNK_LINES, lines.plain.length);
      let rows = 0;
      for (let at = chunk * CHUNK_LINES; at < last; at++) {
        rows += wrap ? rowsOf(lines.plain[at]!, columns) : 1;
      }
      out.push(rows * LINE_HEIGHT);
    }
    return out;
  }, [lines, count, wrap, columns]);
  const heightOf = (chunk: number) => heights.current.of.get(chunk) ?? estimates[chunk]!;

  // Which chunks are drawn: those in view with a margin, and those a selection holds.
  const drawn = new Set<number>(pins.filter((chunk) => chunk < count));
  let top = 0;
  for (let chunk = 0; chunk < count; chunk++) {
    const height = heightOf(chunk);
    if (top + height > view.top - MARGIN && top < view.top + view.height + MARGIN) {
      drawn.add(chunk);
    }
    top += height;
  }

  // Where the code starts in the scroller, and what is in view.
  useLayoutEffect(() => {
    const pre = preRef.current;
    const box = pre?.parentElement;
    if (!pre || !box) return;
    const measure = () => {
      const offset =
        pre.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop;
      setView((was) => {
        const next = { top: box.scrollTop - offset, height: box.clientHeight };
        return was.top === next.top && was.height === next.height ? was : next;
      });
    };
    const fit = () => {
      const char = charWidth(getComputedStyle(pre).font);
      const gutter = lineNumbers ? gutterWidth(code) * char + GUTTER_GAP : 0;
      setColumns(Math.max(1, Math.floor((pre.clientWidth - gutter) / char)));
      measure();
    };
    fit();
    const resized = new ResizeObserver(fit);
    resized.observe(pre);
    box.addEventListener("scroll", measure, { passive: true });
    return () => {
      resized.disconnect();
      box.removeEventListener("scroll", measure);
    };
  }, [code, lineNumbers]);

  // Drawn chunks report their heights; one above the view that grew or shrank moves the scroll
  // by as much, so the lines in view stay where they are.
  useLayoutEffect(() => {
    const pre = preRef.current;
    const box = pre?.parentElement;
    if (!pre || !box) return;
    const watch = new ResizeObserver((entries) => {
      const held = heights.current;
      const viewTop = box.getBoundingClientRect().top;
      let changed = false;
      let shift = 0;
      for (const entry of entries) {
        const element = entry.target as HTMLElement;
        if (!element.isConnected || element.dataset.drawn === undefined) continue;
        const chunk = Number(element.dataset.chunk);
        const height = element.offsetHeight;
        const was = held.of.get(chunk) ?? estimates[chunk];
        if (was === height) continue;
        held.of.set(chunk, height);
        changed = true;
        if (element.getBoundingClientRect().top < viewTop) shift += height - (was ?? 0);
      }
      if (shift !== 0) box.scrollTop += shift;
      if (changed) setMeasured((n) => n + 1);
    });
    for (const element of pre.querySelectorAll<HTMLElement>("[data-drawn]")) watch.observe(element);
    return () => watch.disconnect();
  });

  // The selection: its chunks stay drawn, and its text is what the code holds.
  const lastReported = useRef("");
  useEffect(() => {
    const changed = () => {
      const pre = preRef.current;
      const selection = document.getSelection();
      if (!pre || !selection) return;
      const held = [chunkOf(pre, selection.anchorNode), chunkOf(pre, selection.focusNode)].filter(
        (chunk): chunk is number => chunk !== null,
      );
      setPins((was) =>
        was.length === held.length && was.every((chunk, at) => chunk === held[at]) ? was : held,
      );
      const text = selectedCodeText(pre, code, lines, selection, false) ?? "";
      if (text !== lastReported.current) {
        lastReported.current = text;
        onSelectText?.(text);
      }
    };
    const copied = (event: ClipboardEvent) => {
      const pre = preRef.current;
      const selection = document.getSelection();
      if (!pre || !selection || !event.clipboardData) return;
      const text = selectedCodeText(pre, code, lines, selection, true);
      if (text === null) return;
      event.clipboardData.setData("text/plain", text);
      event.preventDefault();
    };
    // Select all within the code takes all of its text, drawn or not.
    const box = preRef.current?.parentElement;
    const key = (event: KeyboardEvent) => {
      const pre = preRef.current;
      if (!pre || event.altKey || !(event.ctrlKey || event.metaKey)) return;
      if (event.key !== "a" && event.key !== "A") return;
      event.preventDefault();
      document.getSelection()?.selectAllChildren(pre);
    };
    document.addEventListener("selectionchange", changed);
    document.addEventListener("copy", copied);
    box?.addEventListener("keydown", key);
    return () => {
      document.removeEventListener("selectionchange", changed);
      document.removeEventListener("copy", copied);
      box?.removeEventListener("keydown", key);
    };
  }, [code, lines, onSelectText]);

  const classes = `hljs-code kit-code clip-detail-lines${wrap ? " kit-code-wrap" : ""}`;
  const style = lineNumbers
    ? ({ "--kit-gutter": `${gutterWidth(code)}ch` } as CSSProperties)
    : undefined;
  const chunks = [];
  for (let chunk = 0; chunk < count; chunk++) {
    const first = chunk * CHUNK_LINES;
    const last = Math.min(first + CHUNK_LINES, lines.plain.length) - 1;
    // One element per chunk, drawn or not, so a selection's ends at this level stay put.
    chunks.push(
      drawn.has(chunk) ? (
        <div
          key={chunk}
          className={lineNumbers ? "kit-code-numbered" : undefined}
          data-chunk={chunk}
          data-drawn=""
        >
          <Chunk lines={lines} first={first} last={last} numbered={lineNumbers} />
        </div>
      ) : (
        <div key={chunk} data-chunk={chunk} style={{ height: heightOf(chunk) }} />
      ),
    );
  }
  return (
    <pre ref={preRef} className={classes} style={style}>
      {chunks}
    </pre>
  );
}
