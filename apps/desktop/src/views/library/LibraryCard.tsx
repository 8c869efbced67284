// One card of the library grid: the kit's card face, the type badge that becomes a check box while a
// selection exists, and the hover actions.
import { kindIcon } from "../kit/kindIcons";
import { memo, useRef, useState, type CSSProperties, type DragEvent, type MouseEvent } from "react";
import type { CardKind, ClipCard } from "@tarno/core/card";
import { Icon } from "../../components/Icon";
import { CardFace } from "../kit/ClipCardView";
import { concealedLabel } from "../kit/cardModel";
import type { ContextMenu } from "../kit/contextMenu";
import { LIBRARY_TYPES, webAddressOf } from "./model";

export function accentOf(kind: CardKind): string {
  const type = LIBRARY_TYPES.find((t) => t.kinds.includes(kind));
  return type?.accent ?? "#64748b";
}

export function cardTitle(card: ClipCard): string {
  return card.concealed ? concealedLabel(card.sensitiveReason) : card.title;
}

/** Room at the top of the art for the type badge and the hover actions. */
const LIBRARY_TOP_INSET = 30;

export interface LibraryCardProps {
  card: ClipCard;
  index: number;
  /** Where the card sits in a virtual grid; absent in a plain grid. */
  place?: { top: number; left: number };
  query: string;
  open: boolean;
  focused: boolean;
  selecting: boolean;
  selected: boolean;
  entering: boolean;
  arriving: boolean;
  onClick(card: ClipCard, index: number, event: MouseEvent): void;
  onDoubleClick(card: ClipCard, index: number): void;
  onToggle(card: ClipCard, index: number, range: boolean): void;
  /** Opens the card's menu from a right click or its menu button (`ContextMenu.open`). */
  onMenu(card: ClipCard, event: Parameters<ContextMenu["open"]>[0]): void;
  onPin(card: ClipCard): void;
  onCopy(card: ClipCard): void;
  onOpenLink(url: string): void;
  onPrefetch(card: ClipCard): void;
  onFocusCard(index: number): void;
  /** The pointer went down on the card: a drag may follow, and it needs the whole text. */
  onPrepareDrag(card: ClipCard): void;
  onDragStart(card: ClipCard, event: DragEvent<HTMLElement>): void;
  /** Cards that take a dropped card (the Pinned view's reordering). */
  onDropOn?(target: ClipCard, event: DragEvent<HTMLElement>): void;
}

export const LibraryCard = memo(function LibraryCard(props: LibraryCardProps) {
  const { card, index, selecting, selected } = props;
  const place: CSSProperties | undefined = props.place && {
    position: "absolute",
    top: props.place.top,
    left: props.place.left,
  };
  const prefetchTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The hover actions exist once the pointer or the focus has been on the card: a long grid
  // scrolls past hundreds of cards that are never hovered.
  const [armed, setArmed] = useState(false);
  const title = cardTitle(card);
  const link = webAddressOf(card);
  const prefetchNow = () => {
    if (prefetchTimer.current) clearTimeout(prefetchTimer.current);
    prefetchTimer.current = null;
    props.onPrefetch(card);
  };
  const stop = (event: MouseEvent) => event.stopPropagation();
  return (
    <li
      className={`library-card${selecting ? " selecting" : ""}`}
      role="option"
      aria-posinset={index + 1}
      aria-selected={selecting ? selected : props.open}
      aria-label={title}
      data-id={card.id}
      data-index={index}
      data-kind={card.kind}
      data-entering={props.entering ? "" : undefined}
      data-arriving={props.arriving ? "" : undefined}
      data-concealed={card.concealed ? "" : undefined}
      tabIndex={props.focused ? 0 : -1}
      style={place}
      draggable={!card.concealed}
      onDragStart={(event) => props.onDragStart(card, event)}
      onDragOver={props.onDropOn && ((event) => event.preventDefault())}
      onDrop={props.onDropOn && ((event) => props.onDropOn?.(card, event))}
      onClick={(event) => props.onClick(card, index, event)}
      onDoubleClick={() => props.onDoubleClick(card, index)}
      onContextMenu={(event) => props.onMenu(card, event)}
      onFocus={(event) => {
        setArmed(true);
        if (event.target !== event.currentTarget) return;
        props.onFocusCard(index);
        prefetchNow();
      }}
      onPointerEnter={() => {
        setArmed(true);
        if (prefetchTimer.current) clearTimeout(prefetchTimer.current);
        prefetchTimer.current = setTimeout(() => props.onPrefetch(card), 120);
      }}
      onPointerLeave={() => {
        if (prefetchTimer.current) clearTimeout(prefetchTimer.current);
        prefetchTimer.current = null;
      }}
      onPointerDown={() => {
        prefetchNow();
        props.onPrepareDrag(card);
      }}
    >
      {selecting ? (
        <label className="library-card-check" onClick={stop} onDoubleClick={stop}>
          <input
            type="checkbox"
            checked={selected}
            aria-label={`${selected ? "Deselect" : "Select"} ${card.concealed ? "concealed clip" : title}`}
            onChange={() => undefined}
            onClick={(event) => props.onToggle(card, index, event.shiftKey)}
          />
        </label>
      ) : (
        <span
          className="library-card-type"
          style={{ color: accentOf(card.kind) }}
          aria-hidden="true"
        >
          <Icon name={kindIcon(card.kind)} size={14} />
        </span>
      )}
      {armed && (
        <div className="library-card-actions" onClick={stop} onDoubleClick={stop}>
          <button
            type="button"
            tabIndex={-1}
            aria-label={card.pinned ? "Unpin" : "Pin"}
            title={card.pinned ? "Unpin" : "Pin"}
            onClick={() => props.onPin(card)}
          >
            <Icon name="pin" size={13} />
          </button>
          {link && (
            <button
              type="button"
              tabIndex={-1}
              aria-label="Open link in browser"
              title="Open link in browser"
              onClick={() => props.onOpenLink(link)}
            >
              <Icon name="link" size={13} />
            </button>
          )}
          <button
            type="button"
            tabIndex={-1}
            aria-label="Copy"
            title="Copy"
            onClick={() => props.onCopy(card)}
          >
            <Icon name="copy" size={13} />
          </button>
          <button
            type="button"
            tabIndex={-1}
            aria-label="More actions"
            title="More actions"
            onClick={(event) => props.onMenu(card, event)}
          >
            <Icon name="menu" size={13} />
          </button>
        </div>
      )}
      <CardFace card={card} query={props.query} topInset={LIBRARY_TOP_INSET} />
    </li>
  );
}, sameCardProps);

function sameCardProps(a: LibraryCardProps, b: LibraryCardProps): boolean {
  for (const key of Object.keys(b) as (keyof LibraryCardProps)[]) {
    if (key === "place") {
      if (a.place?.top !== b.place?.top || a.place?.left !== b.place?.left) return false;
    } else if (a[key] !== b[key]) return false;
  }
  return Object.keys(a).length === Object.keys(b).length;
}
