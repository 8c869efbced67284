// A plain list of the library's clips for builds without the card grid.
import type { LibrarySlotProps } from "./slots";

export default function InterimLibrary({ cards, selectedId, callbacks }: LibrarySlotProps) {
  return (
    <ul className="interim-library" aria-label="Clips">
      {cards.map((card) => (
        <li key={card.id}>
          <button
            type="button"
            className="interim-card"
            aria-pressed={card.id === selectedId}
            onClick={() => callbacks.open(card)}
            onDoubleClick={() => callbacks.paste(card)}
            onKeyDown={(event) => {
              if (event.key === "Delete") void callbacks.remove([card.id]);
              else if (event.key === "Enter") callbacks.paste(card);
            }}
          >
            {card.concealed ? "Concealed" : card.title || card.preview}
          </button>
        </li>
      ))}
    </ul>
  );
}
