// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Pane, Workspace } from '../core/types/machineState';
import { cardSessions, paneFound } from './paneFocus';

const agent = (id: string, over: Partial<Pane> = {}): Pane =>
  ({
    id,
    kind: 'agent',
    title: `title of ${id}`,
    status: 'running',
    agent: { vendor: 'claude', state: 'idle' },
    ...over,
  }) as Pane;

const tree = (pane: Pane, name = ''): Workspace[] => [
  { id: 'w', name: 'w', cwd: '/', tabs: [{ id: 't', name, panes: [pane] }] },
];

const watch = (over: Record<string, unknown> = {}) => ({
  id: 'wt1',
  status: 'watching',
  session: { pane: 'p2' },
  pending: 2,
  ...over,
});

describe('paneFound', () => {
  it.each([
    { name: 'no watch: none, and nothing holds', pane: agent('p1'), watched: false, hold: [] },
    {
      name: 'a settled pane with updates waiting',
      pane: agent('p1', { settled: true, watch: watch() }),
      watched: true,
      hold: ['settled'],
    },
    {
      name: 'a snoozed one',
      pane: agent('p1', { snoozed_until: 1_900_000_000, watch: watch() }),
      watched: true,
      hold: ['snoozed'],
    },
    {
      name: "the daemon's own holds, first things first",
      pane: agent('p1', { watch: watch({ held_by: ['approval', 'busy', 'approval'] }) }),
      watched: true,
      hold: ['approval', 'busy'],
    },
    {
      name: 'nothing waiting: nothing holds',
      pane: agent('p1', { settled: true, watch: watch({ pending: 0 }) }),
      watched: true,
      hold: [],
    },
    {
      name: 'a watch that cannot be read is none',
      pane: agent('p1', { watch: { id: 'wt1', status: 'sleeping' } }),
      watched: false,
      hold: [],
    },
  ])('$name', ({ pane, watched, hold }) => {
    const found = paneFound(tree(pane), 'p1')!;
    expect(found.watch?.id).toBe(watched ? 'wt1' : undefined);
    expect(found.hold).toEqual(hold);
  });

  it("reports the session's name over the pane's first title, and null for an unknown pane", () => {
    expect(paneFound(tree(agent('p1'), 'Reviewer'), 'p1')?.title).toBe('Reviewer');
    expect(paneFound(tree(agent('p1')), 'p1')?.title).toBe('title of p1');
    expect(paneFound(tree(agent('p1')), 'nope')).toBeNull();
  });
});

describe('cardSessions', () => {
  const link = (ref: string) => ({ ref, set_by: 'user', set_at: 't', checked: true });
  const tab = (id: string, name: string, pane: Pane) => ({ id, name, panes: [pane] });
  const workspaces: Workspace[] = [
    {
      id: 'w',
      name: 'w',
      cwd: '/',
      tabs: [
        tab('t1', 'zeta', agent('p1', { card: link('#5') })),
        tab('t2', 'alpha', agent('p2', { cards: [link('#5'), link('#6')] })),
        tab('t3', 'beta', agent('p3', { card: link('#5'), status: 'exited' })),
        tab('t4', 'gamma', agent('p4', { cards: [link('#55')], settled: true })),
        tab(
          't5',
          'watcher',
          agent('p5', { watch: watch({ session: undefined, card: { ref: '#5' } }) }),
        ),
        tab(
          't6',
          'expired',
          agent('p6', {
            watch: watch({
              session: undefined,
              status: 'attention',
              reason: 'duration_limit',
              card: { ref: '#6' },
            }),
          }),
        ),
        tab(
          't7',
          'done',
          agent('p7', {
            watch: watch({ session: undefined, status: 'completed', card: { ref: '#6' } }),
          }),
        ),
      ],
    },
  ];

  it('lists the sessions working and watching each card, this session first, then by title', () => {
    const found = cardSessions(workspaces, ['#5', '#6', '#7'], 'p1');
    const words = (ref: string, group: 'working' | 'babysitting') =>
      found.get(ref)?.[group].map((s) => `${s.title}:${s.word}${s.self ? ':self' : ''}`);
    expect(words('#5', 'working')).toEqual(['zeta:Idle:self', 'alpha:Idle', 'beta:Done']);
    expect(words('#5', 'babysitting')).toEqual(['watcher:Watching']);
    // "#55" never matches "#5": references match exactly.
    expect(words('#6', 'working')).toEqual(['alpha:Idle']);
    expect(words('#6', 'babysitting')).toEqual(['done:Done', 'expired:Expired']);
    expect(found.get('#7')).toEqual({ working: [], babysitting: [] });
  });
});
