// A plain list of the library's clips for builds without the card grid: the query narrows it,
// Arrow Down from the search field lands on the first clip, Enter pastes and Delete trashes.
import { useEffect, useRef } from "react";
import type { LibrarySlotProps } from "./slots";
import { FOCUS_GRID_EVENT } from "./TopSearch";

export default function InterimLibrary({ cards, selectedId, callbacks, query }: LibrarySlotProps) {
  const list = useRef<HTMLUListElement>(null);
  const words = query.trim().toLowerCase().split(/\s+/).filter(Boolean);
  const shown = cards.filter((card) =>
    words.every((word) => `${card.title}\n${card.preview}`.toLowerCase().includes(word)),
  );
  useEffect(() => {
    const focusFirst = () => list.current?.querySelector<HTMLElement>("button")?.focus();
    window.addEventListener(FOCUS_GRID_EVENT, focusFirst);
    return () => window.removeEventListener(FOCUS_GRID_EVENT, focusFirst);
  }, []);
  return (
    <ul ref={list} className="interim-library" aria-label="Clips">
      {shown.map((card) => (
        <li key={card.id}>
          <button
            type="button"
            className="interim-card"
            aria-pressed={card.id === selectedId}
            onClick={() => callbacks.open(card)}
            onDoubleClick={() => callbacks.paste(card)}
            onKeyDown={(event) => {
              const item = event.currentTarget.parentElement;
              if (event.key === "Delete") void callbacks.remove([card.id]);
              else if (event.key === "Enter") {
                event.preventDefault();
                callbacks.paste(card);
              } else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
                event.preventDefault();
                const next =
                  event.key === "ArrowDown"
                    ? item?.nextElementSibling
                    : item?.previousElementSibling;
                next?.querySelector<HTMLElement>("button")?.focus();
              }
            }}
          >
            {card.concealed ? "Concealed" : card.title || card.preview}
          </button>
        </li>
      ))}
    </ul>
  );
}
