// Keyboard focus helpers shared by every modal surface: tab stops, the Tab trap, Escape, and
// the focus ring that is hidden after a pointer close.
import { type KeyboardEvent, useEffect, useRef } from 'react';

const TAB_STOP_SELECTOR = 'button, a[href], input, select, textarea, [tabindex]';

/** The tab stops inside a panel, in document order. */
export function tabbableIn(panel: HTMLElement): HTMLElement[] {
  return [...panel.querySelectorAll<HTMLElement>(TAB_STOP_SELECTOR)].filter((element) => {
    if (element.tabIndex < 0) return false;
    if ((element as HTMLButtonElement).disabled) return false;
    return !(element instanceof HTMLInputElement && element.type === 'hidden');
  });
}

/** On Tab from the last stop wraps to the first, on Shift+Tab from the first to the last. */
export function trapTab(event: KeyboardEvent<HTMLElement>): void {
  if (event.key !== 'Tab') return;
  const stops = tabbableIn(event.currentTarget);
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!first || !last) return;
  const active = document.activeElement;
  if (event.shiftKey && active === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && active === last) {
    event.preventDefault();
    first.focus();
  }
}

/** Calls the latest action on every Escape key press anywhere in the document while mounted. */
export function useEscapeToClose(action: (event: globalThis.KeyboardEvent) => void): void {
  const latest = useRef(action);
  useEffect(() => {
    latest.current = action;
  });
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (event.key === 'Escape') latest.current(event);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);
}

type Interaction = 'pointer' | 'keyboard';
let lastInteraction: Interaction = 'keyboard';
let tracking = false;
const RESTORED_ATTRIBUTE = 'data-focus-restored';

/** Tracks the kind of the last interaction, at capture time so no handler can hide it. */
export function trackInteractionKind(): void {
  if (tracking || typeof document === 'undefined') return;
  tracking = true;
  document.addEventListener('pointerdown', () => (lastInteraction = 'pointer'), true);
  document.addEventListener(
    'keydown',
    () => {
      lastInteraction = 'keyboard';
      for (const element of document.querySelectorAll(`[${RESTORED_ATTRIBUTE}]`)) {
        element.removeAttribute(RESTORED_ATTRIBUTE);
      }
    },
    true,
  );
}

/** Hands the focus back; after a pointer close without a visible ring, for that one focus only. */
export function restoreFocus(element: HTMLElement): void {
  if (lastInteraction === 'pointer') {
    element.setAttribute(RESTORED_ATTRIBUTE, 'pointer');
    element.addEventListener('blur', () => element.removeAttribute(RESTORED_ATTRIBUTE), {
      once: true,
    });
  }
  element.focus();
}

/** The event comes from a field the person types in; its keys are the field's own. */
export function typingIn(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}
