// The image viewer's zoom and pan as plain arithmetic. A view is a scale and an offset, the image
// drawn translated by x, y and scaled about its own centre, everything measured from the centre of
// the stage; at scale 1 the image sits fitted in the middle.

export interface ZoomView {
  scale: number;
  x: number;
  y: number;
}

/** The stage's size and the image's size when fitted to it. */
export interface ZoomBounds {
  stageWidth: number;
  stageHeight: number;
  imageWidth: number;
  imageHeight: number;
}

export interface Point {
  x: number;
  y: number;
}

export const FIT: Readonly<ZoomView> = Object.freeze({ scale: 1, x: 0, y: 0 });
export const MIN_SCALE = 1;
export const MAX_SCALE = 8;
/** A double-click zooms to this scale, and back. */
export const TOGGLE_SCALE = 2;
export const KEY_STEP = 1.25;
export const KEY_PAN = 80;
export const WHEEL_RATE = 0.002;
export const PINCH_RATE = 0.01;
/** A wheel that counts in lines moves this many pixels per line. */
export const WHEEL_LINE_PX = 16;

export function sameView(a: ZoomView, b: ZoomView): boolean {
  return a.scale === b.scale && a.x === b.x && a.y === b.y;
}

const within = (value: number, limit: number) => Math.min(limit, Math.max(-limit, value));

/**
 * The view held to what can be seen: a scale between 1 and 8, the fitted view at 1, and on each
 * axis no more offset than the image overhangs the stage (an axis that fits stays centred).
 */
export function clampView(view: ZoomView, bounds: ZoomBounds): ZoomView {
  const scale = Math.min(
    MAX_SCALE,
    Math.max(MIN_SCALE, Number.isFinite(view.scale) ? view.scale : 1),
  );
  if (scale === MIN_SCALE) return FIT;
  const overX = Math.max(0, (bounds.imageWidth * scale - bounds.stageWidth) / 2);
  const overY = Math.max(0, (bounds.imageHeight * scale - bounds.stageHeight) / 2);
  // A zero overhang gives 0, never -0, so a centred axis compares equal to the fitted view.
  return { scale, x: within(view.x, overX) || 0, y: within(view.y, overY) || 0 };
}

/** Zooms by `factor` about `point` (from the stage centre): the image point under it stays. */
export function zoomAt(view: ZoomView, factor: number, point: Point, bounds: ZoomBounds): ZoomView {
  const scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, view.scale * factor));
  const ratio = scale / view.scale;
  return clampView(
    {
      scale,
      x: point.x - (point.x - view.x) * ratio,
      y: point.y - (point.y - view.y) * ratio,
    },
    bounds,
  );
}

export function panBy(view: ZoomView, dx: number, dy: number, bounds: ZoomBounds): ZoomView {
  return clampView({ scale: view.scale, x: view.x + dx, y: view.y + dy }, bounds);
}

/** Two pointers: where each was when the second came down, and where each is now. */
export interface PinchGesture {
  start: ZoomView;
  from: readonly [Point, Point];
  to: readonly [Point, Point];
}

const midpoint = (a: Point, b: Point): Point => ({ x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
const distance = (a: Point, b: Point) => Math.hypot(a.x - b.x, a.y - b.y);

/**
 * A two-pointer pinch: the view it started from zoomed by the ratio of the pointers' distance
 * about their starting midpoint, then moved with the midpoint. Read from the gesture's start, so
 * a long pinch never drifts; two pointers that started on one spot only pan.
 */
export function pinchView(gesture: PinchGesture, bounds: ZoomBounds): ZoomView {
  const [a0, b0] = gesture.from;
  const [a1, b1] = gesture.to;
  const before = distance(a0, b0);
  const factor = before > 0 ? distance(a1, b1) / before : 1;
  const m0 = midpoint(a0, b0);
  const m1 = midpoint(a1, b1);
  const scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, gesture.start.scale * factor));
  const ratio = scale / gesture.start.scale;
  return clampView(
    {
      scale,
      x: m0.x - (m0.x - gesture.start.x) * ratio + (m1.x - m0.x),
      y: m0.y - (m0.y - gesture.start.y) * ratio + (m1.y - m0.y),
    },
    bounds,
  );
}

/** A double-click: from fit to 2x about the pointer; from any zoom back to fit. */
export function toggleAt(view: ZoomView, point: Point, bounds: ZoomBounds): ZoomView {
  return view.scale === MIN_SCALE ? zoomAt(FIT, TOGGLE_SCALE, point, bounds) : FIT;
}

/** A wheel's vertical delta in pixels (lines and pages count as 16 px each). */
export function wheelPixels(event: { deltaY: number; deltaMode: number }): number {
  return event.deltaMode === 0 ? event.deltaY : event.deltaY * WHEEL_LINE_PX;
}

/** The zoom factor of a wheel's pixels; a pinch (a wheel with Ctrl) is five times as quick. */
export function wheelFactor(pixels: number, pinch: boolean): number {
  return Math.exp(-pixels * (pinch ? PINCH_RATE : WHEEL_RATE));
}

/** A key typed into a text field is the field's, never the viewer's. */
export function isTextTarget(target: EventTarget | null): boolean {
  if (typeof HTMLElement === 'undefined' || !(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  const tag = target.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag !== 'INPUT') return false;
  const type = (target as HTMLInputElement).type;
  return !['button', 'checkbox', 'radio', 'range', 'submit', 'reset', 'image', 'color'].includes(
    type,
  );
}
