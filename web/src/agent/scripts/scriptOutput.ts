// Reading a background script's output on demand: "agent.process.output" at once and every
// 2 s while the script runs, one read at a time, and a final read once it ended.

import { useEffect, useRef, useState } from 'react';
import type { ControlRequester } from '../../core/types/connection';
import { isPlainObject } from '../../settings/storage';

export const SCRIPT_POLL_MS = 2000;

export interface ScriptOutput {
  text: string;
  truncated: boolean;
  size: number;
  ended: boolean;
}

/** Every field is required; anything else counts as unavailable. */
export function readScriptOutput(raw: unknown): ScriptOutput | null {
  if (!isPlainObject(raw)) return null;
  const { text, truncated, size, ended } = raw;
  if (typeof text !== 'string' || typeof truncated !== 'boolean' || typeof ended !== 'boolean')
    return null;
  if (typeof size !== 'number' || !Number.isInteger(size) || size < 0) return null;
  return { text, truncated, size, ended };
}

export interface OutputView {
  output: ScriptOutput | null;
  /** The latest read failed. */
  failed: boolean;
}

/**
 * The selected script's output (the caller mounts one per script). Nothing is read offline or without a connection or pane; a
 * change of `running` to false gives the ended script one last read.
 */
export function useScriptOutput(
  request: ControlRequester | undefined,
  paneId: string | undefined,
  taskId: string | null,
  running: boolean,
  offline: boolean,
): OutputView {
  const [view, setView] = useState<OutputView>({ output: null, failed: false });
  // The read under way, whichever effect started it: never two at once.
  const inflight = useRef<Promise<void> | null>(null);
  useEffect(() => {
    if (taskId === null || request === undefined || paneId === undefined || offline) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const settle = (output: ScriptOutput | null) => {
      if (!live) return;
      setView((was) =>
        output === null ? { output: was.output, failed: true } : { output, failed: false },
      );
      if (running) timer = setTimeout(read, SCRIPT_POLL_MS);
    };
    function read(): void {
      if (!live) return;
      const busy = inflight.current;
      if (busy !== null) {
        void busy.then(read);
        return;
      }
      const mine: Promise<void> = request!('agent.process.output', {
        pane_id: paneId,
        task_id: taskId,
      })
        .then(
          (raw) => settle(readScriptOutput(raw)),
          () => settle(null),
        )
        .finally(() => {
          if (inflight.current === mine) inflight.current = null;
        });
      inflight.current = mine;
    }
    read();
    return () => {
      live = false;
      if (timer !== null) clearTimeout(timer);
    };
  }, [request, paneId, taskId, running, offline]);
  return view;
}
