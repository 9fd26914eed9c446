// @vitest-environment node
import type { ConnState } from '../core/reconnectingSocket';
import type { Workspace } from '../core/types/machineState';
import { PANE_GONE, paneStreamBase, sessionCallbacks, type ViewMachineLink } from './sessionWiring';

const ws = (id: string, tabs: string[]): Workspace => ({
  id,
  name: id,
  cwd: '/',
  tabs: tabs.map((t) => ({
    id: t,
    name: t,
    panes: [{ id: `p_${t}`, kind: 'terminal', title: '', status: 'running' }],
  })),
});

describe('paneStreamBase', () => {
  const base = 'ws://127.0.0.1:9702';
  it.each([
    ['the facade while it redials', 'reconnecting', true, base],
    ['another machine while connected', 'connected', false, base],
    ['another machine while it redials', 'reconnecting', false, null],
    ['another machine on its first dial', 'connecting', false, null],
  ] as const)('%s', (_, conn, isFacade, want) => {
    expect(paneStreamBase({ base, conn: conn as ConnState }, isFacade)).toBe(want);
  });
  it('gives none for a machine the pool does not hold', () => {
    expect(paneStreamBase(undefined, true)).toBeNull();
  });
});

describe('sessionCallbacks', () => {
  function link(initial: ConnState) {
    const sent: [string, Record<string, unknown>][] = [];
    const errors: string[] = [];
    const machine = { conn: initial };
    const target: ViewMachineLink = {
      entry: () => ({ conn: machine.conn, state: { workspaces: [ws('w_far', ['t1'])] } }),
      request: async (type, params) => {
        sent.push([type, params]);
        return {};
      },
      fire: (type, params) => void sent.push([type, params]),
      noteError: (message) => void errors.push(message),
    };
    return { sent, errors, machine, callbacks: sessionCallbacks(target) };
  }

  it('fires a resize only while the machine is connected', () => {
    const up = link('connected');
    up.callbacks.onResize('p_t1', 120, 40);
    expect(up.sent).toEqual([['pane.resize', { pane_id: 'p_t1', cols: 120, rows: 40 }]]);
    for (const conn of ['connecting', 'reconnecting', 'disconnected'] as const) {
      const down = link(conn);
      down.callbacks.onResize('p_t1', 120, 40);
      expect(down.sent).toEqual([]);
    }
  });

  it('holds the last size of each pane while the machine is away and sends it when it is back', () => {
    const l = link('reconnecting');
    l.callbacks.onResize('p_t1', 100, 30);
    l.callbacks.onResize('p_t1', 90, 20);
    l.callbacks.onResize('p_t2', 70, 10);
    l.callbacks.sendHeldResizes();
    expect(l.sent).toEqual([]);
    l.machine.conn = 'connected';
    l.callbacks.sendHeldResizes();
    l.callbacks.sendHeldResizes();
    expect(l.sent).toEqual([
      ['pane.resize', { pane_id: 'p_t1', cols: 90, rows: 20 }],
      ['pane.resize', { pane_id: 'p_t2', cols: 70, rows: 10 }],
    ]);
  });

  it('restarts a pane still in the tree, and refuses one that is gone', async () => {
    const l = link('connected');
    await l.callbacks.onRestart('p_t1');
    await expect(l.callbacks.onRestart('p_other')).rejects.toThrow(PANE_GONE);
    expect(l.sent).toEqual([['pane.restart', { pane_id: 'p_t1' }]]);
    expect(l.errors).toEqual([PANE_GONE]);
  });

  it('names the pane or the tab in each request', async () => {
    const l = link('connected');
    l.callbacks.onClosePane('p_t1');
    l.callbacks.onCloseSession('t1');
    await l.callbacks.onRenameSession('t1', 'build');
    await l.callbacks.onPaneDriver('p_t1', 'pane.release');
    expect(l.sent).toEqual([
      ['pane.close', { pane_id: 'p_t1' }],
      ['tab.delete', { tab_id: 't1' }],
      ['tab.rename', { tab_id: 't1', name: 'build' }],
      ['pane.release', { pane_id: 'p_t1' }],
    ]);
  });
});
