// Where floating surfaces go: all sit at the end of the body with fixed coordinates and keep the
// density's medium spacing from the viewport edge.

export interface Size {
  width: number;
  height: number;
}
export interface Point {
  x: number;
  y: number;
}
export interface AnchorBox {
  top: number;
  bottom: number;
  left: number;
}

/** What a popover hangs from: anything with a box that can say whether a node is inside it. */
export interface PopoverAnchor {
  getBoundingClientRect(): AnchorBox;
  contains(node: Node | null): boolean;
}

/** min(max(value, low), max(low, high)): low wins a collapsed or inverted range. */
export function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), Math.max(low, high));
}

/** The page's compiled medium spacing in pixels; 0 before the tokens are compiled. */
export function marginFrom(element: Element): number {
  const value = parseFloat(getComputedStyle(element).getPropertyValue('--space-md'));
  return Number.isFinite(value) ? value : 0;
}

/** A point as an anchor: a box of zero size that contains nothing. */
export function pointAnchor(point: Point): PopoverAnchor {
  return {
    getBoundingClientRect: () => ({ top: point.y, bottom: point.y, left: point.x }),
    contains: () => false,
  };
}

/** Over the anchor when there is room, else under it, pulled inside the viewport on both axes. */
export function placeAnchored({
  anchor,
  surface,
  viewport,
  margin,
}: {
  anchor: AnchorBox | null;
  surface: Size;
  viewport: Size;
  margin: number;
}): { top: number; left: number; side: 'above' | 'below' } {
  const box = anchor ?? { top: 0, bottom: 0, left: 0 };
  const above = box.top - surface.height - margin;
  const side = above >= margin ? 'above' : 'below';
  return {
    side,
    top: clamp(
      side === 'above' ? above : box.bottom + margin,
      margin,
      viewport.height - surface.height - margin,
    ),
    left: clamp(box.left, margin, viewport.width - surface.width - margin),
  };
}

/** Down and to the right of the pointer, flipped where it does not fit, kept inside the viewport. */
export function placeContextMenu({
  point,
  size,
  viewport,
  margin,
}: {
  point: Point;
  size: Size;
  viewport: Size;
  margin: number;
}): { top: number; left: number } {
  const fitsBelow = point.y + size.height + margin <= viewport.height;
  const fitsRight = point.x + size.width + margin <= viewport.width;
  return {
    top: clamp(
      fitsBelow ? point.y : point.y - size.height,
      margin,
      viewport.height - size.height - margin,
    ),
    left: clamp(
      fitsRight ? point.x : point.x - size.width,
      margin,
      viewport.width - size.width - margin,
    ),
  };
}

/** A menu that changed size stays where it is, only pulled back inside the viewport. */
export function keepContextMenuPlace({
  place,
  size,
  viewport,
  margin,
}: {
  place: { top: number; left: number };
  size: Size;
  viewport: Size;
  margin: number;
}): { top: number; left: number } {
  return {
    top: clamp(place.top, margin, viewport.height - size.height - margin),
    left: clamp(place.left, margin, viewport.width - size.width - margin),
  };
}
