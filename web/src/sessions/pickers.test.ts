// @vitest-environment node
import { agentPane, tab } from '../testing/activeTabs';
import type { Pane, Workspace } from '../core/types/machineState';
import {
  BLOCK_SETTLED_NOTE,
  addBlocker,
  blockedByChoices,
  referencePicker,
  waitForChildReason,
  waitForChoices,
  type ReferenceMachine,
} from './pickers';

const ws = (name: string, ...panes: Pane[]): Workspace => ({
  id: `w-${name}`,
  name,
  cwd: '/',
  tabs: panes.map((p) => tab(`t-${p.id}`, p)),
});
const reasons = (rows: { title: string; reason?: string }[]) =>
  Object.fromEntries(rows.map((r) => [r.title, r.reason ?? null]));

describe('Wait for…', () => {
  it('the A←B←C chain: B is waited for by another, C waits for A', () => {
    const tree = [
      ws(
        'w',
        agentPane('A', {}, { awaited_by: 'B' }),
        agentPane('B', {}, { awaited_by: 'C' }),
        agentPane('C'),
        agentPane('D', {}, { status: 'exited' }),
        agentPane('E', {}, { awaited_by: 'A' }),
        agentPane('F'),
      ),
    ];
    expect(reasons(waitForChoices('t-A', tree))).toEqual({
      't-B': 'waited for by another session',
      't-C': 'waits for this session',
      't-D': 'not running',
      't-E': 'already waited for',
      't-F': null,
    });
  });

  it('a tab without a driven pane has no rows', () => {
    const observed = agentPane('O', { observed: true });
    expect(waitForChoices('t-O', [ws('w', observed, agentPane('X'))])).toEqual([]);
  });
});

describe('Blocked by…', () => {
  it('finds a cycle two steps off, a connected child and a pending blocker', () => {
    const tree = [
      ws(
        'w',
        agentPane(
          'A',
          {},
          {
            links: { children: [{ pane_id: 'K' }] },
            blocked_by: [{ pane_id: 'P', state: 'pending' }],
          },
        ),
        agentPane('K'),
        agentPane('P'),
        agentPane('X', {}, { blocked_by: [{ pane_id: 'Y', state: 'pending' }] }),
        agentPane('Y', {}, { blocked_by: [{ pane_id: 'A', state: 'pending' }] }),
        agentPane('S', {}, { status: 'exited' }),
      ),
    ];
    expect(reasons(blockedByChoices('t-A', tree))).toEqual({
      't-K': 'a sub-session of this session',
      't-P': 'already blocks this session',
      't-X': 'waits for this session',
      't-Y': 'waits for this session',
      't-S': null,
    });
  });

  it('a settled target says there is nothing to wait for; a refusal is noted', async () => {
    const notes: string[] = [];
    await addBlocker(
      async () => ({ settled: true }),
      (m) => void notes.push(m),
      'a',
      'b',
    );
    await addBlocker(
      async () => {
        throw new Error('cycle: a → b → a');
      },
      (m) => void notes.push(m),
      'a',
      'b',
    );
    expect(notes).toEqual([
      BLOCK_SETTLED_NOTE,
      'Could not wait for that session to settle: cycle: a → b → a',
    ]);
  });
});

describe('Reference in…', () => {
  it('two machines with a "docs" workspace stay apart, the session on screen first', () => {
    const machine = (id: string, name: string, ...panes: Pane[]): ReferenceMachine => ({
      id,
      name,
      daemonId: `d-${id}`,
      workspaces: [ws('docs', ...panes)],
      canAgent: id !== 'm3',
    });
    const machines = [
      machine('m1', 'Office', agentPane('src'), agentPane('p1')),
      machine('m2', 'Laptop', agentPane('p1')),
      machine('m3', 'Guest', agentPane('g')),
    ];
    const added: unknown[] = [];
    const picker = referencePicker(
      'm1',
      't-src',
      machines,
      { machineId: 'm2', paneId: 'p1' },
      (t, r) => added.push([t, r.machineId, r.name]),
    )!;
    expect(picker.choices.map((c) => [c.paneId, c.workspace, c.reason ?? null])).toEqual([
      ['r0', 'docs on Laptop', null],
      ['r1', 'docs on Office', null],
      ['r2', 'docs on Guest', 'this device may not drive agents there'],
    ]);
    picker.onPick('r1');
    expect(added).toEqual([[{ machineId: 'm1', paneId: 'p1' }, 'd-m1', 't-src']]);
  });
});

describe('waitForChildReason', () => {
  it('names why a sub-session cannot be waited for', () => {
    const parent = agentPane(
      'p',
      {},
      { awaited_by: 'g', blocked_by: [{ pane_id: 'b', state: 'pending' }] },
    );
    const panes = new Map<string, Pane>([['g', agentPane('g', {}, { awaited_by: 'c' })]]);
    const find = (id: string) => panes.get(id);
    expect(waitForChildReason(parent, 'x', undefined, find)).toBe('not available');
    expect(waitForChildReason(parent, 'b', agentPane('b'), find)).toBe(
      'already blocks this session',
    );
    expect(waitForChildReason(parent, 'c', agentPane('c'), find)).toBe('waits for this session');
    expect(waitForChildReason(parent, 's', agentPane('s', {}, { settled: true }), find)).toBe(
      'already settled',
    );
    expect(waitForChildReason(parent, 'k', agentPane('k'), find)).toBeUndefined();
  });
});
