// The page's own moves of a scrolling log, told apart from the reader's by the scroll event each
// fires. A log moves by whole pixels, so a move made to hold a place lands up to half a pixel off;
// a hook that read the place anew on the event of such a move would take that rounding for the
// reader's place, and the roundings would add up. A move of the page's own is noted, and the
// first scroll event after it is the page's, once, while the log still stands where the move put
// it; a scroll in the same frame that took it elsewhere is the reader's. Every listener of one
// event reads the same answer.

const landed = new WeakMap<Element, number>();
const verdicts = new WeakMap<Event, boolean>();

/** Moves the log by `delta` as the page's own move: the scroll event it fires is the page's. */
export function scrollLogBy(log: HTMLElement, delta: number): void {
  const was = log.scrollTop;
  log.scrollTop = was + delta;
  const at = log.scrollTop;
  // A move the rounding took back fires no event of its own.
  if (at === was) return;
  landed.set(log, at);
  // The event of a move is fired before the frame's animation callbacks; one still owed after
  // two frames was never fired (a net move of nothing), so no later scroll is taken for it.
  if (typeof requestAnimationFrame === 'function')
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        if (landed.get(log) === at) landed.delete(log);
      }),
    );
}

/** True when `event`, a scroll of `log`, is the one the page's own last move fired. */
export function isOwnScroll(log: HTMLElement, event: Event): boolean {
  const known = verdicts.get(event);
  if (known !== undefined) return known;
  const at = landed.get(log);
  landed.delete(log);
  const own = at !== undefined && at === log.scrollTop;
  verdicts.set(event, own);
  return own;
}
