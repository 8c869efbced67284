// Where a context menu opens: under the element for a click the keyboard made, else at the pointer.

/** A click with detail 0 came from the keyboard. */
export function menuPoint(
  event: { detail: number; clientX: number; clientY: number },
  element: { left: number; bottom: number },
): { x: number; y: number } {
  return event.detail === 0
    ? { x: element.left, y: element.bottom + 4 }
    : { x: event.clientX, y: event.clientY };
}
