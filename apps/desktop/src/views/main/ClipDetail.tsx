// The clip detail panel as far as this build goes: the clip's title, kind, picture and text
// ("Concealed" for a secret; code coloured, with line numbers), with its actions as buttons.
import type { ClipCard } from "@tarno/core/card";
import { Button } from "../../components/controls";
import { ClipPicture } from "../kit/ClipPicture";
import { CodeView } from "../kit/CodeView";

export interface ClipDetailActions {
  onClose(): void;
  onPin(card: ClipCard): void;
  onAddToStack(card: ClipCard): void;
  onDelete(card: ClipCard): void;
  onConceal(card: ClipCard): void;
  onCopy(card: ClipCard): void;
  onCopyText(card: ClipCard): void;
}

export function ClipDetail({ card, ...actions }: { card: ClipCard } & ClipDetailActions) {
  const text = card.concealed ? "Concealed" : (card.body ?? card.preview);
  return (
    <aside
      className="clip-detail"
      aria-label="Clip details"
      data-clip-id={card.id}
      onKeyDown={(event) => {
        // The panel takes Escape from the window while it is open.
        if (event.key === "Escape" && !event.defaultPrevented) {
          event.preventDefault();
          actions.onClose();
        }
      }}
    >
      <header className="clip-detail-head">
        <h2 className="clip-detail-title">{card.title || "Untitled clip"}</h2>
        <span className="clip-detail-kind">{card.kind}</span>
        <Button variant="ghost" aria-label="Close details" onClick={actions.onClose}>
          ×
        </Button>
      </header>
      <ClipPicture card={card} />
      {card.kind === "code" && !card.concealed ? (
        <CodeView className="clip-detail-text" code={text} language={card.language} lineNumbers />
      ) : (
        <pre className="clip-detail-text">{text}</pre>
      )}
      <div className="clip-detail-actions">
        <Button onClick={() => actions.onCopy(card)}>Copy</Button>
        {!card.concealed && <Button onClick={() => actions.onCopyText(card)}>Copy text</Button>}
        <Button onClick={() => actions.onPin(card)}>{card.pinned ? "Unpin" : "Pin"}</Button>
        <Button onClick={() => actions.onAddToStack(card)}>Add to stack</Button>
        <Button onClick={() => actions.onConceal(card)}>
          {card.concealed ? "Stop concealing" : "Conceal"}
        </Button>
        <Button variant="danger" onClick={() => actions.onDelete(card)}>
          Delete
        </Button>
      </div>
    </aside>
  );
}
