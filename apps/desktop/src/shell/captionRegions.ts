// The caption regions of the Windows title bar: the rectangles of its buttons and drag areas in
// physical pixels, which the core hit-tests so that the system treats them as the caption.

export interface PhysicalRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface CaptionRegions {
  minimize: PhysicalRect;
  maximize: PhysicalRect;
  close: PhysicalRect;
  drag: PhysicalRect;
  dragRight: PhysicalRect;
  scaleFactor: number;
  dark: boolean;
}

interface CssRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Each edge of a CSS rectangle times the scale factor, rounded to the nearest pixel. */
export function toPhysical(rect: CssRect, scaleFactor: number): PhysicalRect {
  return {
    left: Math.round(rect.left * scaleFactor),
    top: Math.round(rect.top * scaleFactor),
    right: Math.round(rect.right * scaleFactor),
    bottom: Math.round(rect.bottom * scaleFactor),
  };
}

export interface CaptionElements {
  minimize: Element | null;
  maximize: Element | null;
  close: Element | null;
  drag: Element | null;
  dragRight: Element | null;
}

/** The regions of the five elements, or null while any of them is missing. */
export function measureCaptionRegions(
  elements: CaptionElements,
  scaleFactor: number,
  dark: boolean,
): CaptionRegions | null {
  const { minimize, maximize, close, drag, dragRight } = elements;
  if (!minimize || !maximize || !close || !drag || !dragRight) return null;
  const of = (el: Element) => toPhysical(el.getBoundingClientRect(), scaleFactor);
  return {
    minimize: of(minimize),
    maximize: of(maximize),
    close: of(close),
    drag: of(drag),
    dragRight: of(dragRight),
    scaleFactor,
    dark,
  };
}
