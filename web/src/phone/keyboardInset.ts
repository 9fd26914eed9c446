// How much of the layout the soft keyboard covers, published as "--keyboard-inset" so the
// composer and the extra keys stay above it.

import { useEffect } from 'react';

export interface ViewportMeasure {
  layoutHeight: number;
  visualHeight: number;
  offsetTop: number;
  scale: number;
}

/** The covered height in whole pixels: 0 while pinch-zoomed, and for less than 1 px. */
export function keyboardInset(m: ViewportMeasure): number {
  if (Math.abs(m.scale - 1) > 0.01) return 0;
  const covered = m.layoutHeight - m.visualHeight - m.offsetTop;
  return covered < 1 ? 0 : Math.round(covered);
}

const INSET = '--keyboard-inset';

/** Follows the visual viewport while mounted; the variable goes when it unmounts. */
export function useKeyboardInset(root: HTMLElement = document.documentElement): void {
  useEffect(() => {
    const viewport = window.visualViewport;
    if (viewport === null || viewport === undefined) return undefined;
    let last: number | null = null;
    const publish = () => {
      const inset = keyboardInset({
        layoutHeight: window.innerHeight,
        visualHeight: viewport.height,
        offsetTop: viewport.offsetTop,
        scale: viewport.scale,
      });
      if (inset === last) return;
      last = inset;
      root.style.setProperty(INSET, `${inset}px`);
    };
    publish();
    viewport.addEventListener('resize', publish);
    viewport.addEventListener('scroll', publish);
    return () => {
      viewport.removeEventListener('resize', publish);
      viewport.removeEventListener('scroll', publish);
      root.style.removeProperty(INSET);
    };
  }, [root]);
}
