// @vitest-environment node
import type { ConnState } from '../core/reconnectingSocket';
import type { Workspace } from '../core/types/machineState';
import {
  paneStreamBase,
  machineRowActions,
  sessionCallbacks,
  type ViewMachineLink,
} from './sessionWiring';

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
    const machine: { conn: ConnState; daemon: string | null } = { conn: initial, daemon: 'm_a' };
    const target: ViewMachineLink = {
      machineId: 'far',
      connected: () => machine.conn === 'connected',
      daemon: () => machine.daemon,
      workspaces: () => [ws('w_far', ['t1'])],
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

  it.each([
    ['the same daemon is back', 'm_a', 1],
    ['another daemon answers', 'm_b', 0],
  ])('sends the sizes held while away only when %s', (_, back, sent) => {
    const l = link('connected');
    l.callbacks.onResize('p_t1', 100, 30);
    l.machine.conn = 'reconnecting';
    l.callbacks.onResize('p_t1', 90, 20);
    l.machine.conn = 'connected';
    l.machine.daemon = back;
    l.callbacks.sendHeldResizes();
    // Dropped, not kept for later: a daemon answering after that one gets none either.
    l.machine.daemon = 'm_a';
    l.callbacks.sendHeldResizes();
    expect(l.sent.slice(1)).toEqual(
      sent === 1 ? [['pane.resize', { pane_id: 'p_t1', cols: 90, rows: 20 }]] : [],
    );
  });

  it('names the pane or the tab in each request', async () => {
    const l = link('connected');
    await l.callbacks.onRenameSession('t1', 'build');
    await l.callbacks.onPaneDriver('p_t1', 'pane.release');
    expect(l.sent).toEqual([
      ['tab.rename', { tab_id: 't1', name: 'build' }],
      ['pane.release', { pane_id: 'p_t1' }],
    ]);
  });
});

describe('a machine row actions', () => {
  function link(
    connected: boolean,
    refuse: (type: string, params: Record<string, unknown>) => string | null = () => null,
    observed: readonly string[] = [],
  ) {
    const sent: [string, Record<string, unknown>][] = [];
    const errors: string[] = [];
    const tab = {
      id: 't1',
      name: 'work',
      panes: ['p1', 'p2'].map((id) => ({
        id,
        kind: 'agent' as const,
        title: id,
        status: 'running' as const,
        agent: {
          vendor: 'claude',
          turn: 'idle' as const,
          ...(observed.includes(id) ? { observed: true } : {}),
        },
      })),
    };
    const rows = machineRowActions({
      connected: () => connected,
      editDenial: () => null,
      workspaces: () => [{ id: 'w1', name: 'w', cwd: '/', tabs: [tab] }],
      request: async (type, params) => {
        sent.push([type, params]);
        const why = refuse(type, params);
        if (why !== null) throw new Error(why);
        return {};
      },
      fire: (type, params) => void sent.push([type, params]),
      noteError: (message) => void errors.push(message),
    });
    return { rows, sent, errors };
  }

  it('refuses a rename at once while the machine is not connected, and sends it while it is', async () => {
    const away = link(false);
    await expect(away.rows.renameSession('t1', 'x')).rejects.toThrow(
      'This machine is not connected.',
    );
    await expect(away.rows.renamePane?.('p1', 'x')).rejects.toThrow(
      'This machine is not connected.',
    );
    expect(away.sent).toEqual([]);
    const here = link(true);
    await here.rows.renamePane?.('p1', 'build');
    here.rows.archive('t1');
    expect(here.sent).toEqual([
      ['pane.rename', { pane_id: 'p1', title: 'build' }],
      ['tab.delete', { tab_id: 't1' }],
    ]);
  });

  it('settles every pane, and says which refusals a partly settled session met', async () => {
    const { rows, sent, errors } = link(true, (_, params) =>
      params.pane_id === 'p2' ? 'pane is busy' : null,
    );
    rows.settle?.('t1', true);
    await vi.waitFor(() =>
      expect(errors).toEqual(['Could not settle every pane in work: pane is busy']),
    );
    expect(sent.map(([type, params]) => `${type} ${String(params.pane_id)}`)).toEqual([
      'pane.settle p1',
      'pane.settle p2',
    ]);
  });

  it('sets the priority on the agent pane and puts a refusal on the machine line', async () => {
    const { rows, sent, errors } = link(true, (_, params) =>
      params.priority === 'low'
        ? 'priority must be one of urgent, high, medium, low or null'
        : null,
    );
    rows.setPriority?.('t1', 'urgent');
    rows.setPriority?.('t1', 'none');
    rows.setPriority?.('t1', 'low');
    rows.setPriority?.('gone', 'high');
    await vi.waitFor(() =>
      expect(errors).toEqual([
        'Could not set the priority of work: priority must be one of urgent, high, medium, low or null',
      ]),
    );
    expect(sent).toEqual([
      ['pane.session_meta', { pane_id: 'p1', priority: 'urgent' }],
      ['pane.session_meta', { pane_id: 'p1', priority: 'none' }],
      ['pane.session_meta', { pane_id: 'p1', priority: 'low' }],
    ]);
    const away = link(false);
    away.rows.setPriority?.('t1', 'high');
    expect(away.sent).toEqual([]);
    expect(away.errors).toEqual(['This machine is not connected.']);
  });

  it.each([
    [
      'the first agent observed: the driven one after it',
      ['p1'],
      [['pane.session_meta', { pane_id: 'p2', priority: 'high' }]],
    ],
    ['every agent observed: nothing', ['p1', 'p2'], []],
  ] as const)('sets the priority past an observed agent pane: %s', (_, observed, want) => {
    const { rows, sent, errors } = link(true, () => null, observed);
    rows.setPriority?.('t1', 'high');
    expect(sent).toEqual(want);
    expect(errors).toEqual([]);
  });
});
