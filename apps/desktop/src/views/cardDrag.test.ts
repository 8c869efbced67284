// A card's drag carries its whole text or nothing: a read that has not finished by the time the
// drag starts refuses the drag and then says to drag again, or why the text cannot be had.
import type { DragEvent } from "react";
import { describe, expect, it, vi } from "vitest";
import type { ClipCard } from "@tarno/core/card";
import type { DragFlavours } from "../paste/clipboardActions";
import { NOT_ON_DEVICE } from "../store/clipTypes";
import { CardDragTexts, DRAG_AGAIN, DRAG_FAILED, startCardDrag } from "./cardDrag";

const card = (id: string, concealed = false) =>
  ({ id, kind: "text", concealed, body: "first line", preview: "first line" }) as ClipCard;

const WHOLE: DragFlavours = { text: "first line\n" + "x".repeat(2_000_000), html: "<p>whole</p>" };

function dragEvent() {
  const data = new Map<string, string>();
  const event = {
    defaultPrevented: false,
    preventDefault() {
      event.defaultPrevented = true;
    },
    dataTransfer: {
      effectAllowed: "all",
      setData: (type: string, value: string) => void data.set(type, value),
    },
  };
  return {
    event: event as unknown as DragEvent<HTMLElement>,
    data,
    prevented: () => event.defaultPrevented,
  };
}

/** A reader whose reads end when the test says so. */
function heldReader() {
  const pending: { resolve(read: DragFlavours): void; reject(error: unknown): void }[] = [];
  const read = vi.fn(
    () => new Promise<DragFlavours>((resolve, reject) => pending.push({ resolve, reject })),
  );
  return { read, pending };
}

function drag(clip: ClipCard, texts: CardDragTexts, notify: (message: string) => void) {
  const attempt = dragEvent();
  const started = startCardDrag(clip, attempt.event, texts, notify);
  return { started, ...attempt };
}

describe("a card's drag", () => {
  it("started before the read ends is refused, says to drag again, then carries the whole text", async () => {
    const { read, pending } = heldReader();
    const texts = new CardDragTexts(read);
    const notify = vi.fn();
    const clip = card("big");
    texts.warm(clip);
    await vi.waitFor(() => expect(pending).toHaveLength(1));

    const early = drag(clip, texts, notify);
    expect(early).toMatchObject({ started: false });
    expect(early.prevented()).toBe(true);
    expect(early.data.size).toBe(0);
    expect(notify).not.toHaveBeenCalled();

    pending[0]!.resolve(WHOLE);
    await vi.waitFor(() => expect(notify).toHaveBeenCalledWith(DRAG_AGAIN));
    // The refused drag waited on the read already under way rather than starting another.
    expect(read).toHaveBeenCalledTimes(1);

    const later = drag(clip, texts, notify);
    expect(later.started).toBe(true);
    expect(later.prevented()).toBe(false);
    expect(later.event.dataTransfer.effectAllowed).toBe("copy");
    expect(Object.fromEntries(later.data)).toEqual({
      "text/plain": WHOLE.text,
      "text/html": WHOLE.html,
    });
  });

  it.each([
    ["the store's reason", new Error(NOT_ON_DEVICE), NOT_ON_DEVICE],
    ["the core's text", "blob_read refused", "blob_read refused"],
    ["a general failure when the error says nothing", new Error(" "), DRAG_FAILED],
  ])(
    "whose text cannot be read is refused with %s, and the next press reads again",
    async (_, error, told) => {
      const { read, pending } = heldReader();
      const texts = new CardDragTexts(read);
      const notify = vi.fn();
      const clip = card("blob");

      expect(drag(clip, texts, notify).started).toBe(false);
      await vi.waitFor(() => expect(pending).toHaveLength(1));
      pending[0]!.reject(error);
      await vi.waitFor(() => expect(notify).toHaveBeenCalledWith(told));
      expect(texts.ready(clip)).toBeUndefined();

      texts.warm(clip);
      await vi.waitFor(() => expect(pending).toHaveLength(2));
      pending[1]!.resolve(WHOLE);
      await vi.waitFor(() => expect(texts.ready(clip)).toEqual(WHOLE));
    },
  );

  it("of a clip that changed since its read is refused rather than carrying the old text", async () => {
    const texts = new CardDragTexts(async () => WHOLE);
    const notify = vi.fn();
    const before = card("edited");
    await texts.prepare(before);
    const after = { ...before, body: "new text" } as ClipCard;

    const attempt = drag(after, texts, notify);
    expect(attempt.started).toBe(false);
    expect(attempt.data.size).toBe(0);
    await vi.waitFor(() => expect(notify).toHaveBeenCalledWith(DRAG_AGAIN));
  });

  it("of a concealed card is refused without reading its secret", () => {
    const read = vi.fn(async () => WHOLE);
    const texts = new CardDragTexts(read);
    const notify = vi.fn();
    const secret = card("secret", true);
    texts.warm(secret);
    const attempt = drag(secret, texts, notify);
    expect(attempt.started).toBe(false);
    expect(attempt.prevented()).toBe(true);
    expect(read).not.toHaveBeenCalled();
    expect(notify).not.toHaveBeenCalled();
  });

  it("keeps only the last few texts read, since each may be megabytes", async () => {
    const texts = new CardDragTexts(async () => WHOLE);
    const clips = ["a", "b", "c", "d"].map((id) => card(id));
    for (const clip of clips) await texts.prepare(clip);
    expect(clips.map((clip) => texts.ready(clip) !== undefined)).toEqual([false, true, true, true]);
    // Pressing a kept card again keeps it as the newest.
    await texts.prepare(clips[1]!);
    await texts.prepare(card("e"));
    expect(clips.map((clip) => texts.ready(clip) !== undefined)).toEqual([
      false,
      true,
      false,
      true,
    ]);
  });
});
