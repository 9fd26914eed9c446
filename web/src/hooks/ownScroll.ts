// The page's own moves of a scrolling log, told apart from the reader's. A log moves by whole
// pixels, so a move to hold a place lands up to half a pixel off; a hook that read the place anew
// on the scroll such a move fires would take that error for the reader's place and add it up.

const moved = new WeakMap<Element, number>();

/** Moves the log by `delta` to hold a place, and notes where it came to stand. */
export function scrollLogBy(log: HTMLElement, delta: number): void {
  log.scrollTop += delta;
  moved.set(log, log.scrollTop);
}

/** True while the log stands where the page's own last move put it, not the reader. */
export function isOwnScroll(log: HTMLElement): boolean {
  const at = moved.get(log);
  if (at === log.scrollTop) return true;
  moved.delete(log);
  return false;
}
