// A clicked toast lands on its machine's session and pane. A click whose machine has not sent
// its tree yet waits for it, at most 30 seconds.

import { useCallback, useEffect, useRef } from 'react';
import type { SessionRef, Trees } from '../core/types/machineState';
import {
  listenToastActivated,
  resolveToastTarget,
  type ToastTarget,
} from '../platform/notifications';

export const LANDING_WAIT_MS = 30_000;

export type ClickSource = (callback: (target: ToastTarget) => void) => () => void;

export function useToastActivation(
  admitted: readonly string[],
  trees: Trees,
  selectSession: (session: SessionRef) => void,
  focusPane: (session: SessionRef, paneId: string) => void,
  leaveSettings?: () => void,
  clickSource: ClickSource = listenToastActivated,
): void {
  const pending = useRef<{ target: ToastTarget; at: number } | null>(null);
  const latest = useRef({ admitted, trees, selectSession, focusPane, leaveSettings });
  // Runs before the effects below, so a step always reads this render's inputs.
  useEffect(() => {
    latest.current = { admitted, trees, selectSession, focusPane, leaveSettings };
  });

  const step = useCallback(() => {
    const landing = pending.current;
    if (landing === null) return;
    if (Date.now() - landing.at > LANDING_WAIT_MS) {
      pending.current = null;
      return;
    }
    const now = latest.current;
    const resolved = resolveToastTarget(landing.target, now.admitted, now.trees);
    if (resolved.kind === 'wait') return;
    pending.current = null;
    if (resolved.kind === 'focusOnly') return;
    now.leaveSettings?.();
    const session = {
      machineId: resolved.machineId,
      workspaceId: resolved.workspaceId,
      tabId: resolved.tabId,
    };
    if (resolved.paneId !== null) now.focusPane(session, resolved.paneId);
    else now.selectSession(session);
  }, []);

  useEffect(
    () =>
      clickSource((target) => {
        pending.current = { target, at: Date.now() };
        step();
      }),
    [clickSource, step],
  );

  useEffect(step, [admitted, trees, step]);
}
