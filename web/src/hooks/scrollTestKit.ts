// A scrolling log in a document without layout that moves by whole pixels, as a browser's does.

/** Gives `log` a scroll position that rounds to whole pixels and never goes below 0. */
export function wholePixelScroll(log: HTMLElement): void {
  let top = 0;
  Object.defineProperty(log, 'scrollTop', {
    configurable: true,
    get: () => top,
    set: (value: number) => {
      top = Math.max(0, Math.round(value));
    },
  });
}
