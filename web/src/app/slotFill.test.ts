import { ControlError } from '../core/controlError';
import type { Pane, Workspace } from '../core/types/machineState';
import { moveSessionIntoSlot, slotMoveFailure } from './slotFill';

const pane = (id: string): Pane => ({ id, kind: 'terminal', title: id, status: 'running' });
const workspace: Workspace = {
  id: 'w1',
  name: 'demo',
  cwd: '/',
  tabs: [
    { id: 't_split', name: 'split', panes: [pane('p0')] },
    { id: 't_three', name: 'three', panes: [pane('p1'), pane('p2'), pane('p3')] },
  ],
};

/** A requester that refuses the n-th "pane.move" (1-based), recording what it was asked. */
function refusingAt(n: number | null) {
  const asked: unknown[] = [];
  const request = (type: string, params: Record<string, unknown>) => {
    asked.push([type, params]);
    if (asked.length === n)
      return Promise.reject(new ControlError('invalid_state', 'the pane is busy'));
    return Promise.resolve({});
  };
  return { asked, request };
}

describe('moving a session into a split', () => {
  it.each<[string, number | null, string, number, string | null, string | undefined]>([
    ['every pane moves', null, 't_three', 3, null, undefined],
    [
      'the second move refused',
      2,
      't_three',
      2,
      'Moved 1 of 3 panes, the rest stayed in their tab',
      'the pane is busy',
    ],
    ['the first move refused', 1, 't_three', 1, 'Could not move that session', 'the pane is busy'],
    ['a session no longer there', null, 't_gone', 0, 'Could not move that session', undefined],
  ])('%s', async (_, refuse, source, asks, title, detail) => {
    const { asked, request } = refusingAt(refuse);
    const result = await moveSessionIntoSlot(request, workspace, source, 't_split');
    // One pane at a time, in the session's order, none after the refusal.
    expect(asked).toEqual(
      ['p1', 'p2', 'p3']
        .slice(0, asks)
        .map((id) => ['pane.move', { pane_id: id, tab_id: 't_split' }]),
    );
    const toast = slotMoveFailure(result);
    expect(toast?.title ?? null).toBe(title);
    expect(toast?.detail).toBe(detail);
    if (toast !== null) expect(toast.tone).toBe('warn');
  });
});
