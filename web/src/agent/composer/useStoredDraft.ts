// The message box's words and skill chips, started from the pane's stored draft and written back
// 250 ms after the last change, and at once when the box goes away or the page is being hidden.
// A storage that refuses never stops the typing.

import { useCallback, useEffect, useRef, useState } from 'react';
import { clearDraft, readDraft, writeDraft, type DraftSkill, type PaneRef } from '../drafts';

export const DRAFT_SAVE_DELAY_MS = 250;

interface Words {
  text: string;
  skills: DraftSkill[];
}

const NONE: Words = { text: '', skills: [] };

function stored(pane: PaneRef | null): Words {
  const draft = pane === null ? null : readDraft(pane);
  return draft === null ? NONE : { text: draft.text, skills: draft.skills };
}

/** `pane` must keep its identity while it names the same pane (memoise it). */
export function useStoredDraft(pane: PaneRef | null): {
  text: string;
  skills: DraftSkill[];
  setText: (text: string) => void;
  setSkills: (skills: DraftSkill[]) => void;
  /** The message went: the box and its stored draft are emptied. */
  clear: () => void;
} {
  const [words, setWordsState] = useState<Words>(() => stored(pane));
  const latest = useRef<{ pane: PaneRef | null; words: Words; dirty: boolean }>({
    pane,
    words,
    dirty: false,
  });
  const timer = useRef<number | undefined>(undefined);

  const flush = useCallback(() => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
    const { pane: at, words: held, dirty } = latest.current;
    if (!dirty || at === null) return;
    latest.current.dirty = false;
    writeDraft(at, held);
  }, []);

  // Another pane: what was typed for the last one is saved, and this one's draft is read.
  const paneKey = pane === null ? null : `${pane.machineId}\n${pane.paneId}`;
  const [shownKey, setShownKey] = useState(paneKey);
  if (shownKey !== paneKey) {
    setShownKey(paneKey);
    setWordsState(stored(pane));
  }
  useEffect(() => {
    latest.current = { pane, words: stored(pane), dirty: false };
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

  const change = useCallback(
    (edit: (held: Words) => Words) => {
      const next = edit(latest.current.words);
      latest.current = { ...latest.current, words: next, dirty: true };
      setWordsState(next);
      window.clearTimeout(timer.current);
      timer.current = window.setTimeout(flush, DRAFT_SAVE_DELAY_MS);
    },
    [flush],
  );
  const setText = useCallback((text: string) => change((held) => ({ ...held, text })), [change]);
  const setSkills = useCallback(
    (skills: DraftSkill[]) => change((held) => ({ ...held, skills })),
    [change],
  );

  const clear = useCallback(() => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
    setWordsState(NONE);
    latest.current = { ...latest.current, words: NONE, dirty: false };
    if (latest.current.pane !== null) clearDraft(latest.current.pane);
  }, []);

  return { text: words.text, skills: words.skills, setText, setSkills, clear };
}
