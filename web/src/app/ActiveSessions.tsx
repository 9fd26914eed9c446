// The Active list bound to the shell: every shown machine's sessions, the undo's held-back
// archives left out, and each row's menu (and on the phone its swipe) from the one owner of
// session actions.

import { useCallback } from 'react';
import type { SessionRef } from '../core/types/machineState';
import { useSessionActions } from '../ui/sessionActions/SessionActions';
import { isHeldBack } from '../sessions/sessionRules';
import { ActiveSection, type ActiveSectionProps } from '../ui/sidebar/ActiveSection';

export function ActiveSessions(
  props: Omit<ActiveSectionProps, 'isHeld' | 'onMenu' | 'swipeOf' | 'babysitFor'>,
) {
  const actions = useSessionActions();
  const held = actions?.undo.hidden;
  const isHeld = useCallback(
    (machineId: string, tabId: string) => held !== undefined && isHeldBack(held, machineId, tabId),
    [held],
  );
  const onMenu = useCallback(
    (session: SessionRef, at: { x: number; y: number }) => actions?.openMenu(session, at) ?? false,
    [actions],
  );
  const swipeOf = useCallback((session: SessionRef) => actions?.swipeFor(session) ?? {}, [actions]);
  return (
    <ActiveSection
      {...props}
      isHeld={isHeld}
      onMenu={onMenu}
      swipeOf={swipeOf}
      babysitFor={actions?.babysitFor}
    />
  );
}
