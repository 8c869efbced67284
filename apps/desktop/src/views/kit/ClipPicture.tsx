// The card art of a clip on its own, as the detail panel and the stack show it above the text.
import { memo } from "react";
import type { ClipCard } from "@tarno/core/card";
import { CardArt } from "./ClipCardView";

export const ClipPicture = memo(function ClipPicture({ card }: { card: ClipCard }) {
  return (
    <div className="kit-picture" data-kind={card.kind}>
      <CardArt card={card} plateInset={0} topInset={0} />
    </div>
  );
});
