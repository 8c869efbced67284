// The card art of a clip on its own, as the detail panel and the stack show it above the text.
import { memo } from "react";
import type { ClipCard } from "@tarno/core/card";
import { CardArt } from "./ClipCardView";

export const ClipPicture = memo(function ClipPicture({
  card,
  compact = false,
}: {
  card: ClipCard;
  /** A small picture beside a row's title. */
  compact?: boolean;
}) {
  return (
    <div
      className={`kit-picture${compact ? " kit-picture-compact" : ""}`}
      data-kind={card.kind}
      aria-hidden={compact || undefined}
    >
      <CardArt card={card} plateInset={0} topInset={0} />
    </div>
  );
});
