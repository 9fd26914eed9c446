import type { Pane, Workspace } from '../core/types/machineState';
import { connectChoices, connectSubSession } from './pickers';

const session = (id: string, extra: Partial<Pane> = {}) => ({
  id: `t_${id}`,
  name: id,
  panes: [
    {
      id,
      kind: 'agent' as const,
      title: id,
      status: 'running' as const,
      agent: { vendor: 'claude', turn: 'idle' as const },
      settled: false,
      snoozed_until: 0,
      ...extra,
    },
  ],
});
const link = (parent?: string, children: string[] = []) => ({
  links: {
    ...(parent === undefined ? {} : { parent: { pane_id: parent } }),
    children: children.map((pane_id) => ({ pane_id })),
  },
});

describe('connect choices', () => {
  // D above C above A (the picker's session); A has B below it; E belongs to F.
  const tree: Workspace[] = [
    {
      id: 'w',
      name: 'demo',
      cwd: '/',
      tabs: [
        session('A', link('C', ['B'])),
        session('B', link('A')),
        session('C', link('D', ['A'])),
        session('D', link(undefined, ['C'])),
        session('E', link('F')),
        session('F', link(undefined, ['E'])),
        session('settled', { settled: true }),
        session('snoozed', { settled: true, snoozed_until: 9_999_999_999_999 }),
        session('free', { status: 'exited' }),
      ],
    },
  ];

  it('marks ancestors, its own sub-sessions and others, skips the settled, keeps the snoozed', () => {
    expect(connectChoices('t_A', tree).map((c) => [c.paneId, c.reason])).toEqual([
      ['B', 'already a sub-session of this session'],
      ['C', 'connected above this session'],
      ['D', 'connected above this session'],
      ['E', 'a sub-session of another session'],
      ['F', undefined],
      ['snoozed', undefined],
      ['free', undefined],
    ]);
  });

  it('sends the child and its parent, and notes a refusal in the daemon words', async () => {
    const note = vi.fn();
    const request = vi.fn(() => Promise.reject(new Error('"B" is settled')));
    await connectSubSession(request, note, 'A', 'B');
    expect(request).toHaveBeenCalledWith('pane.link.connect', {
      pane_id: 'B',
      parent_pane_id: 'A',
    });
    expect(note).toHaveBeenCalledWith('Could not connect that session: "B" is settled');
  });
});
