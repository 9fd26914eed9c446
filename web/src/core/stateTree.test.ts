import { describe, expect, it } from 'vitest';
import {
  findSession,
  locatePaneOn,
  locateSession,
  readMachineState,
  refKey,
  treeOf,
} from './stateTree';
import type { Trees, Workspace } from './types/machineState';

const pane = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  kind: 'terminal',
  title: id,
  status: 'running',
  ...extra,
});
const ws = (id: string, tabs: unknown[]) => ({ id, name: id, cwd: '/', tabs });

describe('reading a tree', () => {
  it('drops rows that cannot be drawn and values of the wrong type, keeping opaque blocks', () => {
    const state = readMachineState({
      workspaces: [
        ws('w1', [
          {
            id: 't1',
            name: 7,
            panes: [
              pane('p1', {
                exit_code: '0',
                command: ['bash', 1],
                cols: '80',
                rows: 24,
                pid: 4242,
                watch: { status: 'x' },
                unknown_key: 1,
              }),
              pane('p2', { kind: 'video' }),
              pane('p3', { status: 'starting' }),
              { kind: 'terminal', status: 'running' },
              pane('p4', {
                kind: 'agent',
                agent: { vendor: 'claude', turn: 'dancing', tokens: '9', model: 'm' },
              }),
            ],
          },
          'not a tab',
        ]),
        { name: 'no id', tabs: [] },
        [],
      ],
      account: { claude: { plan: 'max' }, codex: 'bad' },
      settings: [1],
      machine: { name: 'box', panes: { used: 12, max: 10 }, pr_check: 'maybe' },
      cli_latest: { claude: { version: '2', checked_at: 5 }, codex: { version: 2 } },
    });
    expect(state).not.toBeNull();
    const tab = state?.workspaces[0]?.tabs[0];
    expect(state?.workspaces).toHaveLength(1);
    expect(tab?.name).toBe('');
    expect(tab?.panes.map((p) => p.id)).toEqual(['p1', 'p4']);
    const p1 = tab?.panes[0] as unknown as Record<string, unknown>;
    expect(p1).not.toHaveProperty('exit_code');
    expect(p1).not.toHaveProperty('command');
    expect(p1).not.toHaveProperty('unknown_key');
    expect(p1).not.toHaveProperty('cols');
    expect([p1.rows, p1.pid]).toEqual([24, 4242]);
    expect(p1.watch).toEqual({ status: 'x' });
    expect(tab?.panes[1]?.agent).toEqual({ vendor: 'claude', model: 'm' });
    expect(state?.account).toEqual({ claude: { plan: 'max' } });
    expect(state).not.toHaveProperty('settings');
    expect(state?.machine).toEqual({ name: 'box', panes: { used: 12, max: 10 } });
    expect(state?.cli_latest).toEqual({ claude: { version: '2', checked_at: 5 } });
  });

  it.each([[null], [[]], [{}], [{ workspaces: {} }]])('%j is not a tree', (value) => {
    expect(readMachineState(value)).toBeNull();
  });
});

describe('machine-qualified lookups', () => {
  const a: Workspace[] =
    readMachineState({ workspaces: [ws('w1', [{ id: 't1', panes: [pane('same')] }])] })
      ?.workspaces ?? [];
  const b: Workspace[] =
    readMachineState({
      workspaces: [
        ws('w2', [{ id: 't2', panes: [pane('same')] }]),
        ws('w3', [{ id: 't3', panes: [] }]),
      ],
    })?.workspaces ?? [];
  const trees: Trees = { A: a, B: b };

  it('resolves a pane id two machines share on the named machine only', () => {
    expect(locatePaneOn(trees, { machineId: 'B', paneId: 'same' })?.workspace.id).toBe('w2');
    expect(locatePaneOn(trees, { machineId: 'C', paneId: 'same' })).toBeNull();
  });

  it('never reads a machine off the prototype', () => {
    expect(treeOf(trees, 'constructor')).toBeNull();
    expect(treeOf(trees, '__proto__')).toBeNull();
  });

  it('finds a session only under its own workspace', () => {
    expect(findSession(trees, { machineId: 'B', workspaceId: 'w2', tabId: 't2' })?.tab.id).toBe(
      't2',
    );
    expect(findSession(trees, { machineId: 'B', workspaceId: 'w3', tabId: 't2' })).toBeNull();
  });

  it('locates a session by tab id without a pane, and by pane id with its tab', () => {
    expect(locateSession(b, 't2')).toEqual({ workspaceId: 'w2', tabId: 't2' });
    expect(locateSession(b, 'same')).toEqual({ workspaceId: 'w2', tabId: 't2', paneId: 'same' });
    expect(locateSession(b, 'nothing')).toBeNull();
  });

  it('keys cannot be forged by an id holding a separator', () => {
    expect(refKey('a', 'b|c')).not.toBe(refKey('a|b', 'c'));
  });
});
