// Small hooks that keep lists and buttons sane: focus kept across a reorder, an asynchronous press.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

/**
 * Keeps the focus on a row that the list re-inserted (a moved row is detached, which drops the
 * focus), so a person tabbing through a list is not dropped onto the page by a reorder.
 */
export function useKeepFocusOnReorder<E extends HTMLElement = HTMLElement>(
  order: string,
): (element: E | null) => void {
  const [container, setContainer] = useState<E | null>(null);
  const focused = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (!container) return undefined;
    const onIn = (event: FocusEvent) => {
      if (event.target instanceof HTMLElement) focused.current = event.target;
    };
    // Moving on to something outside forgets the row; a detach (no next element) does not.
    const onOut = (event: FocusEvent) => {
      const next = event.relatedTarget;
      if (next instanceof Node && !container.contains(next)) focused.current = null;
    };
    container.addEventListener('focusin', onIn);
    container.addEventListener('focusout', onOut);
    return () => {
      container.removeEventListener('focusin', onIn);
      container.removeEventListener('focusout', onOut);
    };
  }, [container]);
  useLayoutEffect(() => {
    const element = focused.current;
    const lost = !document.activeElement || document.activeElement === document.body;
    if (element && element.isConnected && lost) element.focus({ preventScroll: true });
  }, [order]);
  return setContainer;
}

/** Runs an asynchronous action from a button: busy while it runs, its failure worded with a prefix. */
export function useAsyncPress(
  action: (() => Promise<unknown>) | null | undefined,
  failurePrefix: string,
): { busy: boolean; error: string | null; press: () => void } {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const press = useCallback(() => {
    if (!action) return;
    setBusy(true);
    setError(null);
    action().then(
      () => setBusy(false),
      (failure: unknown) => {
        setError(`${failurePrefix}${failure instanceof Error ? failure.message : String(failure)}`);
        setBusy(false);
      },
    );
  }, [action, failurePrefix]);
  return { busy, error, press };
}
