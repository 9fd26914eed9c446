// The questions a context details sheet asks the CLI behind a pane ("pane.context"): each gets
// a number, and an answer to an older question is dropped, so a slow summary never overwrites
// an exact count asked after it. Every answer kept is filed with the feed's used count and
// window as they stood when the question went out, for the session detail sheet to reuse.

import { useCallback, useEffect, useRef, useState } from 'react';
import { rememberContextAnswer, type ContextUsage } from '../../core/contextUsage';
import { refKey } from '../../core/stateTree';
import type { ControlRequester } from '../../core/types/connection';
import { readPaneContext } from '../../sessions/hud';

export type ContextDetail = 'summary' | 'full';

const UNREADABLE: ContextUsage = { available: false, reason: 'unreadable' };

export interface ContextQuestions {
  /** The CLI's answer; null while the first question is outstanding. */
  answer: ContextUsage | null;
  /** A full count is on its way. */
  counting: boolean;
  ask(detail: ContextDetail): void;
}

export function useContextQuestions({
  request,
  machineId,
  paneId,
  used,
  size,
}: {
  request: ControlRequester | null | undefined;
  machineId: string | null;
  paneId: string | null | undefined;
  used: number | undefined;
  size: number | undefined;
}): ContextQuestions {
  const [answer, setAnswer] = useState<ContextUsage | null>(null);
  const [counting, setCounting] = useState(false);
  const newest = useRef(0);
  const figures = useRef({ used, size });
  useEffect(() => {
    figures.current = { used, size };
  });
  const ask = useCallback(
    (detail: ContextDetail) => {
      if (!request || !paneId) {
        setAnswer(UNREADABLE);
        return;
      }
      newest.current += 1;
      const asked = newest.current;
      const { used: usedThen, size: sizeThen } = figures.current;
      if (detail === 'full') setCounting(true);
      const settle = (read: ContextUsage) => {
        if (asked !== newest.current) return;
        setAnswer(read);
        setCounting(false);
        if (machineId !== null)
          rememberContextAnswer(refKey(machineId, paneId), read, usedThen, sizeThen);
      };
      request('pane.context', { pane_id: paneId, detail }).then(
        (reply) => settle(readPaneContext(reply)),
        // An older daemon refuses the request: the same as an answer it could not read.
        () => settle(UNREADABLE),
      );
    },
    [request, machineId, paneId],
  );
  return { answer, counting, ask };
}
