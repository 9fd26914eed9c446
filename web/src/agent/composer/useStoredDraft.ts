// The message box's words, started from the pane's stored draft and written back 250 ms after the
// last change, and at once when the box goes away or the page is being hidden. A storage that
// refuses never stops the typing.

import { useCallback, useEffect, useRef, useState } from 'react';
import { clearDraft, readDraft, writeDraft, type PaneRef } from '../drafts';

export const DRAFT_SAVE_DELAY_MS = 250;

/** `pane` must keep its identity while it names the same pane (memoise it). */
export function useStoredDraft(pane: PaneRef | null): {
  text: string;
  setText: (text: string) => void;
  /** The message went: the box and its stored draft are emptied. */
  clear: () => void;
} {
  const [text, setTextState] = useState(() => (pane === null ? '' : (readDraft(pane)?.text ?? '')));
  const latest = useRef<{ pane: PaneRef | null; text: string; dirty: boolean }>({
    pane,
    text,
    dirty: false,
  });
  const timer = useRef<number | undefined>(undefined);

  const flush = useCallback(() => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
    const { pane: at, text: words, dirty } = latest.current;
    if (!dirty || at === null) return;
    latest.current.dirty = false;
    writeDraft(at, { text: words, skills: [] });
  }, []);

  // Another pane: what was typed for the last one is saved, and this one's draft is read.
  const paneKey = pane === null ? null : `${pane.machineId}\n${pane.paneId}`;
  const [shownKey, setShownKey] = useState(paneKey);
  if (shownKey !== paneKey) {
    setShownKey(paneKey);
    setTextState(pane === null ? '' : (readDraft(pane)?.text ?? ''));
  }
  useEffect(() => {
    latest.current = {
      pane,
      text: pane === null ? '' : (readDraft(pane)?.text ?? ''),
      dirty: false,
    };
    return flush;
  }, [pane, flush]);

  useEffect(() => {
    const onHide = () => flush();
    window.addEventListener('pagehide', onHide);
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') flush();
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('pagehide', onHide);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [flush]);

  const setText = useCallback(
    (next: string) => {
      setTextState(next);
      latest.current = { ...latest.current, text: next, dirty: true };
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(flush, DRAFT_SAVE_DELAY_MS);
    },
    [flush],
  );

  const clear = useCallback(() => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
    setTextState('');
    latest.current = { ...latest.current, text: '', dirty: false };
    if (latest.current.pane !== null) clearDraft(latest.current.pane);
  }, []);

  return { text, setText, clear };
}
