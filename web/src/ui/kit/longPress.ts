// The phone host's fallback for a long press that the web view does not turn into a context menu.
import { useEffect } from 'react';

export const LONG_PRESS_MS = 650;
export const LONG_PRESS_SLOP = 10;
const CLICK_GRACE_MS = 600;

function keepsTheFinger(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return true;
  return !!target.closest(
    '.xterm, [data-terminal-pane], input, textarea, select, [contenteditable]:not([contenteditable="false"])',
  );
}

/** Installs the fallback on a document; answers the function that removes it. */
export function installLongPressMenu(doc: Document): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  let graceTimer: ReturnType<typeof setTimeout> | undefined;
  let press: {
    pointer: number;
    x: number;
    y: number;
    target: Element;
    answered: 'no' | 'native' | 'fallback';
  } | null = null;
  let swallowClick = false;
  let dispatching = false;

  const cancelTimer = () => {
    clearTimeout(timer);
    timer = undefined;
  };
  const disarm = () => {
    swallowClick = false;
    clearTimeout(graceTimer);
  };

  const onDown = (event: PointerEvent) => {
    if (!event.isPrimary) return;
    cancelTimer();
    disarm();
    press = null;
    if (
      event.pointerType !== 'touch' ||
      keepsTheFinger(event.target) ||
      !(event.target instanceof Element)
    )
      return;
    press = {
      pointer: event.pointerId,
      x: event.clientX,
      y: event.clientY,
      target: event.target,
      answered: 'no',
    };
    timer = setTimeout(fire, LONG_PRESS_MS);
  };
  const fire = () => {
    timer = undefined;
    const current = press;
    if (!current || current.answered !== 'no' || !current.target.isConnected) return;
    current.answered = 'fallback';
    // A surface with a touch timer of its own has already opened its menu.
    if (doc.querySelector('[role="menu"]')) return;
    swallowClick = true;
    dispatching = true;
    try {
      current.target.dispatchEvent(
        new MouseEvent('contextmenu', {
          bubbles: true,
          cancelable: true,
          button: 2,
          clientX: current.x,
          clientY: current.y,
        }),
      );
    } finally {
      dispatching = false;
    }
  };
  const onMove = (event: PointerEvent) => {
    if (!press || event.pointerId !== press.pointer) return;
    if (Math.hypot(event.clientX - press.x, event.clientY - press.y) > LONG_PRESS_SLOP)
      cancelTimer();
  };
  const onUp = (event: PointerEvent) => {
    if (!press || event.pointerId !== press.pointer) return;
    cancelTimer();
    // A click follows a release at once; the guard lasts a little longer, then goes.
    if (swallowClick) graceTimer = setTimeout(disarm, CLICK_GRACE_MS);
  };
  const onCancel = (event: PointerEvent) => {
    if (!press || event.pointerId !== press.pointer) return;
    cancelTimer();
    disarm();
  };
  const onScroll = () => cancelTimer();
  const onMenu = (event: MouseEvent) => {
    if (dispatching || !press) return;
    if (press.answered === 'no') {
      press.answered = 'native';
      cancelTimer();
    } else if (press.answered === 'fallback') {
      // The system's own late menu for a press already answered: never a second menu.
      event.preventDefault();
      event.stopImmediatePropagation();
    }
  };
  const onClick = (event: MouseEvent) => {
    if (!swallowClick) return;
    event.preventDefault();
    event.stopPropagation();
    disarm();
  };

  doc.addEventListener('pointerdown', onDown, true);
  doc.addEventListener('pointermove', onMove, true);
  doc.addEventListener('pointerup', onUp, true);
  doc.addEventListener('pointercancel', onCancel, true);
  doc.addEventListener('scroll', onScroll, true);
  doc.addEventListener('contextmenu', onMenu, true);
  doc.addEventListener('click', onClick, true);
  return () => {
    cancelTimer();
    disarm();
    doc.removeEventListener('pointerdown', onDown, true);
    doc.removeEventListener('pointermove', onMove, true);
    doc.removeEventListener('pointerup', onUp, true);
    doc.removeEventListener('pointercancel', onCancel, true);
    doc.removeEventListener('scroll', onScroll, true);
    doc.removeEventListener('contextmenu', onMenu, true);
    doc.removeEventListener('click', onClick, true);
  };
}

export function useLongPressMenu(enabled: boolean): void {
  useEffect(() => (enabled ? installLongPressMenu(document) : undefined), [enabled]);
}
