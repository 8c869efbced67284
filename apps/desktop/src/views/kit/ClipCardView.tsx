// The clip card of every clip view: the art (a picture of the clip by its kind) above a plate
// with the source application's badge, two lines, the pin and the copy time. `CardFace` is the
// inside, which the library and strip put in their own list items; `ClipCardView` is the whole
// card as a button with its callbacks.
import {
  memo,
  useEffect,
  useMemo,
  useRef,
  type CSSProperties,
  type DragEvent,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
  type ReactNode,
} from "react";
import { relativeTime, type ClipCard } from "@tarno/core/card";
import { clipTypeColors } from "@tarno/design-tokens";
import { Icon } from "../../components/Icon";
import { CodeView } from "./CodeView";
import { imageAddressOf } from "./dragData";
import {
  CARD_WIDTH,
  PLATE_INSET,
  badgeLetter,
  cardText,
  codeLineCount,
  colourFill,
  concealedLabel,
  fileExtension,
  firstLine,
  inkFor,
  isMonospaced,
  mapLayout,
  searchHits,
  secondLine,
  textLineCount,
} from "./cardModel";
import { useAppIcon, useBlobImage, useMinute, useThumbnail } from "./loaders";
import "./kit.css";

type Palette = (typeof clipTypeColors)[keyof typeof clipTypeColors];

/** The kind's colours as style variables; the sheet picks light or dark ones by theme. */
function kindStyle(kind: string): CSSProperties {
  const colours =
    (clipTypeColors as Record<string, Palette | undefined>)[kind === "url" ? "link" : kind] ??
    clipTypeColors.text;
  return {
    "--kind-accent": colours.accent,
    "--kind-tint": colours.tint,
    "--kind-dark-text": colours.darkText,
    "--kind-dark-tint": colours.darkTint,
  } as CSSProperties;
}

/** The text with each search hit marked. */
export const SearchHighlight = memo(function SearchHighlight({
  text,
  query,
}: {
  text: string;
  query: string;
}) {
  const parts = useMemo(() => searchHits(text, query), [text, query]);
  if (parts.length === 1 && !parts[0]!.hit) return <>{text}</>;
  return (
    <>
      {parts.map((part, at) =>
        part.hit ? (
          <mark key={at} className="search-hit">
            {part.text}
          </mark>
        ) : (
          part.text
        ),
      )}
    </>
  );
});

/** The source application's icon, or its first letter on a colour of its own. */
export const SourceBadge = memo(function SourceBadge({
  name,
  size = 14,
  radius,
}: {
  name: string;
  size?: number;
  radius?: number;
}) {
  const icon = useAppIcon(name);
  const badge = useMemo(() => (name === "" ? null : badgeLetter(name)), [name]);
  if (!badge) return null;
  const style: CSSProperties = {
    width: size,
    height: size,
    borderRadius: radius ?? Math.round(size / 4),
    fontSize: Math.round(size * 0.62),
  };
  if (icon) {
    return <img className="kit-badge" src={icon} alt="" aria-hidden="true" style={style} />;
  }
  return (
    <span
      className="kit-badge kit-badge-letter"
      aria-hidden="true"
      style={{
        ...style,
        background: `color-mix(in srgb, hsl(${badge.hue} 80% 55%) 70%, var(--surface))`,
      }}
    >
      {badge.letter}
    </span>
  );
});

function LockArt() {
  return (
    <div className="kit-art-centre">
      <span className="kit-tile kit-tile-round">
        <Icon name="lock" size={22} />
      </span>
      <span className="kit-bullets">••••••</span>
    </div>
  );
}

/** The picture that fills an image or link card, from the store or the link preview; else null. */
function useFillPicture(card: ClipCard): string | null {
  const link = (
    (card.kind === "link" || (card.kind as string) === "url") && !card.concealed
      ? (card.link ?? {})
      : {}
  ) as LinkPictures;
  const thumbnail = useThumbnail(card, "card");
  const linkImage = useBlobImage(link.image, link.imageDataUrl);
  if (card.concealed) return null;
  if (card.kind === "image") {
    return thumbnail ?? imageAddressOf(card);
  }
  return linkImage;
}

function FillArt({ src }: { src: string }) {
  return (
    <>
      <img className="kit-art-fill" src={src} alt="" draggable={false} />
      <span className="kit-art-shade" />
    </>
  );
}

function ImageArt({ card }: { card: ClipCard }) {
  const format = /^image\/(heic|heif|avif)$/i.exec(card.mime ?? "")?.[1]?.toUpperCase();
  return (
    <div className="kit-art-centre kit-art-tinted">
      <span className="kit-tile">
        <Icon name="image" size={22} />
      </span>
      {format && <span className="kit-art-caption">{format}</span>}
    </div>
  );
}

interface LinkPictures {
  image?: { id: string; mime?: string } | null;
  favicon?: { id: string; mime?: string } | null;
  imageDataUrl?: string | null;
  faviconDataUrl?: string | null;
}

function LinkArt({ card }: { card: ClipCard }) {
  const link = (card.link ?? {}) as LinkPictures;
  const favicon = useBlobImage(link.favicon, link.faviconDataUrl);
  return (
    <div className="kit-art-centre">
      <span className="kit-tile">
        {favicon ? (
          <img className="kit-favicon" src={favicon} alt="" draggable={false} />
        ) : (
          <Icon name="link" size={22} />
        )}
      </span>
      <span className="kit-art-caption kit-one-line">{card.domain || cardText(card)}</span>
    </div>
  );
}

/** A picture for an address: not a map of the place, but the same picture for the same text. */
export const MapArt = memo(function MapArt({ text }: { text: string }) {
  const m = useMemo(() => mapLayout(text), [text]);
  const pct = (n: number) => `${n}%`;
  return (
    <div className="kit-map" aria-hidden="true">
      <span
        className="kit-map-water"
        style={{
          right: m.water.right,
          top: m.water.top,
          transform: `rotate(${m.water.rotate}deg)`,
        }}
      />
      <span className="kit-map-park" style={{ left: m.parkLeft }} />
      <span className="kit-map-road kit-map-h1" style={{ top: pct(m.roads.h1) }} />
      <span
        className="kit-map-road kit-map-h2"
        style={{ top: pct(m.roads.h2), transform: `rotate(${m.roads.h2Rotate}deg)` }}
      />
      <span className="kit-map-road kit-map-v1" style={{ left: pct(m.roads.v1) }} />
      <span className="kit-map-road kit-map-v2" style={{ right: pct(m.roads.v2Right) }} />
      <span className="kit-map-label kit-map-l1" style={{ left: pct(m.labels[0].left) }} />
      <span
        className="kit-map-label kit-map-l2"
        style={{ left: pct(m.labels[1].left), top: pct(m.labels[1].top) }}
      />
      <span className="kit-map-label kit-map-l3" style={{ right: pct(m.labels[2].right) }} />
      <span className="kit-map-pin" style={{ left: pct(m.pin.left), top: pct(m.pin.top) }} />
    </div>
  );
});

function ColourArt({ card }: { card: ClipCard }) {
  const fill = colourFill(card);
  const text = (card.colorHex || cardText(card)).toUpperCase();
  return (
    <div
      className="kit-art-centre kit-colour"
      style={fill ? { background: fill, color: inkFor(fill) } : undefined}
    >
      <span className="kit-mono">{text}</span>
    </div>
  );
}

function CodeArt({ card, plateInset, topInset }: ArtProps) {
  const lines = codeLineCount(plateInset, topInset);
  const head = useMemo(() => cardText(card).split("\n").slice(0, lines).join("\n"), [card, lines]);
  return (
    <div className="kit-art-code" style={{ paddingTop: topInset }}>
      <CodeView code={head} language={card.language} wrap={false} lineNumbers />
    </div>
  );
}

function FileArt({ card }: { card: ClipCard }) {
  const extension = fileExtension(card.title);
  return (
    <div className="kit-art-centre">
      <span className="kit-tile kit-tile-doc">
        {extension ? (
          <span className="kit-doc-ext">{extension}</span>
        ) : (
          <Icon name="file" size={22} />
        )}
      </span>
    </div>
  );
}

interface ArtProps {
  card: ClipCard;
  plateInset: number;
  topInset: number;
  rightInset?: number;
}

/** The upper part of a card: a picture of the clip by its kind. */
export const CardArt = memo(function CardArt({
  card,
  plateInset,
  topInset,
  rightInset = 18,
}: ArtProps) {
  const fill = useFillPicture(card);
  let art: ReactNode;
  let kind = "text";
  if (card.concealed || card.kind === "secret") {
    art = <LockArt />;
    kind = "secret";
  } else if (fill) {
    art = <FillArt src={fill} />;
    kind = card.kind === "image" ? "image" : "link";
  } else if (card.kind === "image") {
    art = <ImageArt card={card} />;
    kind = "image";
  } else if (card.kind === "link" || (card.kind as string) === "url") {
    art = <LinkArt card={card} />;
    kind = "link";
  } else if (card.kind === "address") {
    art = <MapArt text={cardText(card)} />;
    kind = "address";
  } else if (card.kind === "color") {
    art = <ColourArt card={card} />;
    kind = "color";
  } else if (card.kind === "code") {
    art = <CodeArt card={card} plateInset={plateInset} topInset={topInset} />;
    kind = "code";
  } else if (card.kind === "file") {
    art = <FileArt card={card} />;
    kind = "file";
  } else {
    const lines = textLineCount(plateInset, topInset);
    art = (
      <p
        className={`kit-art-text${isMonospaced(card.kind) ? " kit-mono" : ""}`}
        style={{ WebkitLineClamp: lines, paddingTop: Math.max(12, topInset) }}
      >
        {cardText(card)}
      </p>
    );
    kind = card.kind;
  }
  return (
    <div
      className="kit-art"
      data-art={kind}
      data-filled={fill ? "" : undefined}
      style={{ ...kindStyle(card.kind), bottom: fill ? 0 : plateInset, paddingRight: rightInset }}
    >
      {art}
    </div>
  );
});

export interface CardFaceProps {
  card: ClipCard;
  /** The search whose terms are marked. */
  query?: string;
  /** The key that pastes the card, drawn as a badge at the top right. */
  hotkey?: string | null;
  topInset?: number;
}

/** The art and the plate of a card. */
export const CardFace = memo(function CardFace({
  card,
  query = "",
  hotkey,
  topInset = 0,
}: CardFaceProps) {
  useMinute();
  const first = firstLine(card);
  const second = secondLine(card, first.text);
  const time = card.copiedAt ? relativeTime(card.copiedAt, new Date()) : card.relativeTime;
  const rightInset = hotkey && hotkey.length > 2 ? 44 : 18;
  return (
    <>
      <CardArt card={card} plateInset={PLATE_INSET} topInset={topInset} rightInset={rightInset} />
      {hotkey && <kbd className="kit-hotkey">{hotkey}</kbd>}
      <div className="kit-plate">
        <SourceBadge name={card.sourceApp ?? ""} size={15} />
        <div className="kit-lines">
          <span
            className={`kit-line kit-line-first${first.monospaced ? " kit-mono" : ""}`}
            title={first.text}
          >
            <SearchHighlight text={first.text} query={query} />
          </span>
          {second && (
            <span
              className={`kit-line kit-line-second${second.evidence ? " kit-evidence" : ""}`}
              title={second.tooltip}
            >
              {second.text}
            </span>
          )}
        </div>
        {card.pinned && (
          <span className="kit-pin" aria-label="Pinned" role="img">
            <Icon name="pin" size={11} />
          </span>
        )}
        <span className="kit-time">{time}</span>
      </div>
    </>
  );
});

export interface ClipCardViewProps {
  card: ClipCard;
  selected?: boolean;
  hotkey?: string | null;
  width?: number;
  query?: string;
  topInset?: number;
  index?: number;
  tabIndex?: number;
  draggable?: boolean;
  onSelect?(card: ClipCard, event: MouseEvent): void;
  onActivate?(card: ClipCard): void;
  onPrefetch?(card: ClipCard): void;
  onFocus?(card: ClipCard, event: FocusEvent): void;
  onKeyDown?(card: ClipCard, event: KeyboardEvent): void;
  onDragStart?(card: ClipCard, event: DragEvent<HTMLElement>): void;
  onDragOver?(card: ClipCard, event: DragEvent<HTMLElement>): void;
  onDrop?(card: ClipCard, event: DragEvent<HTMLElement>): void;
  onContextMenu?(card: ClipCard, event: MouseEvent): void;
}

export const PREFETCH_DELAY_MS = 120;

/** The whole card as a button. */
export const ClipCardView = memo(function ClipCardView(props: ClipCardViewProps) {
  const { card } = props;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  const prefetchNow = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    props.onPrefetch?.(card);
  };
  return (
    <button
      type="button"
      className="kit-card"
      aria-pressed={props.selected ?? false}
      aria-label={card.concealed ? concealedLabel(card.sensitiveReason) : firstLine(card).text}
      data-kind={card.kind}
      data-index={props.index}
      data-concealed={card.concealed ? "" : undefined}
      tabIndex={props.tabIndex}
      draggable={props.draggable ?? !card.concealed}
      style={{ width: props.width ?? CARD_WIDTH }}
      onClick={(event) => props.onSelect?.(card, event)}
      onDoubleClick={() => props.onActivate?.(card)}
      onFocus={(event) => {
        prefetchNow();
        props.onFocus?.(card, event);
      }}
      onKeyDown={(event) => props.onKeyDown?.(card, event)}
      onPointerEnter={() => {
        if (timer.current) clearTimeout(timer.current);
        timer.current = setTimeout(prefetchNow, PREFETCH_DELAY_MS);
      }}
      onPointerLeave={() => {
        if (timer.current) clearTimeout(timer.current);
        timer.current = null;
      }}
      onPointerDown={prefetchNow}
      onDragStart={(event) => props.onDragStart?.(card, event)}
      onDragOver={props.onDragOver && ((event) => props.onDragOver?.(card, event))}
      onDrop={props.onDrop && ((event) => props.onDrop?.(card, event))}
      onContextMenu={(event) => props.onContextMenu?.(card, event)}
    >
      <CardFace card={card} query={props.query} hotkey={props.hotkey} topInset={props.topInset} />
    </button>
  );
});
