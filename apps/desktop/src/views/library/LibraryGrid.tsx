// The grid of cards: a plain grid up to 48 cards, rows drawn on demand beyond that (the visible
// rows and 6 on each side), loading more near the end and reporting the visible cards once
// scrolling pauses.
import {
  forwardRef,
  useCallback,
  useEffect,
  useImperativeHandle,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import type { ClipCard } from "@tarno/core/card";
import {
  CARD_WIDTH,
  GRID_GAP,
  LOAD_MORE_WITHIN_PX,
  ROW_HEIGHT,
  VIRTUALIZE_ABOVE,
  VISIBLE_REPORT_DELAY_MS,
  gridColumns,
  rowWindow,
  visibleReport,
} from "./model";

export interface GridHandle {
  /** Scrolls the card's row into view and focuses the card once it is drawn. */
  focusCard(index: number): void;
  columns(): number;
  /** Rows that fit in the visible area. */
  visibleRows(): number;
}

export interface LibraryGridProps {
  cards: readonly ClipCard[];
  /** Changes when another view is shown, so the grid returns to the top. */
  viewKey: string;
  renderCard(card: ClipCard, index: number, place?: { top: number; left: number }): ReactNode;
  canLoadMore: boolean;
  onLoadMore(): void;
  onReportVisible(ids: string[]): void;
  onKeyDown(event: KeyboardEvent<HTMLElement>): void;
  footer?: ReactNode;
}

export const LibraryGrid = forwardRef<GridHandle, LibraryGridProps>(
  function LibraryGrid(props, handle) {
    const { cards } = props;
    const scroller = useRef<HTMLDivElement>(null);
    const sizer = useRef<HTMLDivElement>(null);
    const [width, setWidth] = useState(0);
    const [viewHeight, setViewHeight] = useState(0);
    const [scrollTop, setScrollTop] = useState(0);
    const pendingFocus = useRef<number | null>(null);
    const reportTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const frame = useRef<number | null>(null);
    const columns = gridColumns(width);
    const virtual = cards.length > VIRTUALIZE_ABOVE;
    const latest = useRef({ cards, columns, viewHeight, props });
    latest.current = { cards, columns, viewHeight, props };

    useLayoutEffect(() => {
      const scroll = scroller.current!;
      const measure = () => {
        setWidth(sizer.current?.clientWidth ?? scroll.clientWidth);
        setViewHeight(scroll.clientHeight);
      };
      measure();
      if (typeof ResizeObserver === "undefined") return;
      const observer = new ResizeObserver(measure);
      observer.observe(scroll);
      if (sizer.current) observer.observe(sizer.current);
      return () => observer.disconnect();
    }, []);

    // Another view starts at the top.
    useLayoutEffect(() => {
      if (scroller.current) scroller.current.scrollTop = 0;
      setScrollTop(0);
    }, [props.viewKey]);

    const report = useCallback(() => {
      const { cards: list, columns: cols, viewHeight: height, props: p } = latest.current;
      const top = scroller.current?.scrollTop ?? 0;
      const ids = visibleReport(list, cols, top, height);
      if (ids.length > 0) p.onReportVisible(ids);
    }, []);

    const checkLoadMore = useCallback(() => {
      const scroll = scroller.current;
      const p = latest.current.props;
      if (!scroll || !p.canLoadMore) return;
      if (scroll.scrollHeight - (scroll.scrollTop + scroll.clientHeight) <= LOAD_MORE_WITHIN_PX) {
        p.onLoadMore();
      }
    }, []);

    const onScroll = () => {
      if (frame.current === null) {
        frame.current = requestAnimationFrame(() => {
          frame.current = null;
          const top = scroller.current?.scrollTop ?? 0;
          // Drawn again only when the rows in reach change, not on every scrolled pixel.
          const { cards: list, columns: cols, viewHeight: height } = latest.current;
          setScrollTop((current) => {
            const was = rowWindow(list.length, cols, current, height);
            const now = rowWindow(list.length, cols, top, height);
            return was.first === now.first && was.last === now.last ? current : top;
          });
        });
      }
      if (reportTimer.current) clearTimeout(reportTimer.current);
      reportTimer.current = setTimeout(report, VISIBLE_REPORT_DELAY_MS);
      checkLoadMore();
    };

    useEffect(
      () => () => {
        if (reportTimer.current) clearTimeout(reportTimer.current);
        if (frame.current !== null) cancelAnimationFrame(frame.current);
      },
      [],
    );

    // New cards or a taller window may leave the end in reach without a scroll.
    useEffect(() => {
      checkLoadMore();
    }, [cards.length, viewHeight, props.canLoadMore, checkLoadMore]);

    // The first cards of a list are reported without waiting for a scroll.
    useEffect(() => {
      if (viewHeight === 0 || width === 0) return;
      if (reportTimer.current) clearTimeout(reportTimer.current);
      reportTimer.current = setTimeout(report, VISIBLE_REPORT_DELAY_MS);
    }, [props.viewKey, cards, viewHeight, width, report]);

    useImperativeHandle(
      handle,
      () => ({
        focusCard(index: number) {
          const scroll = scroller.current;
          if (!scroll || index < 0) return;
          const cols = latest.current.columns;
          const rowTop = Math.floor(index / cols) * ROW_HEIGHT;
          const rowBottom = rowTop + ROW_HEIGHT - GRID_GAP;
          let top = scroll.scrollTop;
          if (rowTop < top) top = rowTop;
          else if (rowBottom > top + scroll.clientHeight) top = rowBottom - scroll.clientHeight;
          if (top !== scroll.scrollTop) {
            scroll.scrollTop = top;
            setScrollTop(scroll.scrollTop);
          }
          pendingFocus.current = index;
          const drawn = scroll.querySelector<HTMLElement>(`[data-index="${index}"]`);
          if (drawn) {
            pendingFocus.current = null;
            drawn.focus({ preventScroll: true });
          }
        },
        columns: () => latest.current.columns,
        visibleRows: () => Math.max(1, Math.floor(latest.current.viewHeight / ROW_HEIGHT)),
      }),
      [],
    );

    useEffect(() => {
      if (pendingFocus.current === null) return;
      const drawn = scroller.current?.querySelector<HTMLElement>(
        `[data-index="${pendingFocus.current}"]`,
      );
      if (drawn) {
        pendingFocus.current = null;
        drawn.focus({ preventScroll: true });
      }
    });

    let body: ReactNode;
    if (!virtual) {
      body = (
        <ul
          className="library-grid"
          role="listbox"
          aria-label="Clips"
          aria-multiselectable="true"
          style={{ gridTemplateColumns: `repeat(${columns}, ${CARD_WIDTH}px)` }}
        >
          {cards.map((card, i) => props.renderCard(card, i))}
        </ul>
      );
    } else {
      const win = rowWindow(cards.length, columns, scrollTop, viewHeight);
      const drawn: ReactNode[] = [];
      const from = win.first * columns;
      const to = Math.min(cards.length, (win.last + 1) * columns);
      for (let i = from; i < to; i += 1) {
        const row = Math.floor(i / columns);
        const col = i % columns;
        drawn.push(
          props.renderCard(cards[i]!, i, {
            top: row * ROW_HEIGHT,
            left: col * (CARD_WIDTH + GRID_GAP),
          }),
        );
      }
      body = (
        <ul
          className="library-grid library-grid-virtual"
          role="listbox"
          aria-label="Clips"
          aria-multiselectable="true"
          aria-setsize={cards.length}
          data-first-row={win.first}
          data-last-row={win.last}
          style={{ height: Math.max(0, win.rows * ROW_HEIGHT - GRID_GAP) }}
        >
          {drawn}
        </ul>
      );
    }

    return (
      <div
        ref={scroller}
        className="library-grid-scroll"
        data-columns={columns}
        data-virtual={virtual ? "true" : "false"}
        onScroll={onScroll}
        onKeyDown={props.onKeyDown}
      >
        <div ref={sizer} className="library-grid-sizer">
          {body}
          {props.footer}
        </div>
      </div>
    );
  },
);
