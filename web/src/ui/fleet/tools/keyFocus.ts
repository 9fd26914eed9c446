// "Set key on {m}" from a Machines page row opens that member's page at the tool's key field: the
// row leaves an ask here, and the member's "Fleet tools on {m}" takes it once that tool's row is
// drawn there. One ask at a time: a newer one replaces it, it is taken once, and one not taken
// within a minute (the page never showed that tool) lapses, so a later visit does not jump.

import { useEffect, type RefObject } from 'react';

interface KeyFocusAsk {
  machineId: string;
  key: string;
  at: number;
  scrolled: boolean;
}

const LAPSES_AFTER_MS = 60_000;

let pending: KeyFocusAsk | null = null;

/** Asks the member's page to bring the key field of `key` into view and focus it. */
export function askKeyFocus(machineId: string, key: string): void {
  pending = { machineId, key, at: Date.now(), scrolled: false };
}

/** The live ask for `machineId`, if any. */
function askFor(machineId: string): KeyFocusAsk | null {
  if (pending === null || pending.machineId !== machineId) return null;
  if (Date.now() - pending.at > LAPSES_AFTER_MS) {
    pending = null;
    return null;
  }
  return pending;
}

const rowSelector = (key: string) =>
  `[data-cap-key="${typeof CSS !== 'undefined' && typeof CSS.escape === 'function' ? CSS.escape(key) : key}"]`;

/**
 * Brings the asked row into view; focuses its first key field once that can be typed in (its
 * binding is computed), or the row itself when it needs no key any more. True once taken.
 */
function take(root: HTMLElement, ask: KeyFocusAsk): boolean {
  const row = root.querySelector<HTMLElement>(rowSelector(ask.key));
  if (row === null) return false;
  const field = row.querySelector<HTMLInputElement>('input[type="password"]');
  if (!ask.scrolled) {
    ask.scrolled = true;
    (field ?? row).scrollIntoView?.({ block: 'center' });
  }
  if (field?.disabled === true) return false;
  pending = null;
  if (field !== null) {
    field.focus();
    return true;
  }
  if (!row.hasAttribute('tabindex')) row.setAttribute('tabindex', '-1');
  row.focus();
  return true;
}

/**
 * On a member's page: takes an ask for this machine once its row is drawn inside `section`,
 * watching the section while the page's groups and digests arrive.
 */
export function useKeyFocusTaker(
  section: RefObject<HTMLElement | null>,
  machineId: string | undefined,
): void {
  useEffect(() => {
    const root = section.current;
    if (root === null || machineId === undefined) return undefined;
    const first = askFor(machineId);
    if (first === null || take(root, first)) return undefined;
    const watch = new MutationObserver(() => {
      const ask = askFor(machineId);
      if (ask === null || take(root, ask)) watch.disconnect();
    });
    watch.observe(root, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['disabled'],
    });
    return () => watch.disconnect();
  });
}
