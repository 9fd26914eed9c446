// @vitest-environment node
import type { Pane, Tab, Trees } from '../../core/types/machineState';
import type { RowActions } from '../sessionActions/SessionActions';
import { inboxPane, inboxTab } from '../../testing/inboxTabs';
import {
  archiveBody,
  bulkSummary,
  bulkTargets,
  resolvePicked,
  runBulk,
  type BulkSession,
} from './bulkSessions';

const terminal = (id: string): Pane => ({
  id,
  kind: 'terminal',
  title: id,
  status: 'running',
  settled: false,
  snoozed_until: 0,
});
const asking = inboxTab(
  'asks',
  inboxPane('pa', { agent: { vendor: 'claude', turn: 'awaiting_permission' } }),
);
const settled = inboxTab('done', inboxPane('pd', { settled: true }));
const quiet = inboxTab('quiet', inboxPane('pq'));
const shell = inboxTab('shell', terminal('pt'));
const old: Tab = {
  id: 'old',
  name: 'old',
  panes: [{ id: 'po', kind: 'agent', title: 'po', status: 'running' }],
};

const trees: Trees = {
  m1: [{ id: 'w1', name: 'api', cwd: '/', tabs: [asking, settled, quiet] }],
  m2: [{ id: 'w2', name: 'web', cwd: '/', tabs: [shell, old] }],
};
const session = (machineId: string, tab: Tab): BulkSession => ({
  machineId,
  workspaceId: machineId === 'm1' ? 'w1' : 'w2',
  tab,
});

/** Row actions per machine that record what reaches them; `refuse` names tabs that answer false. */
function machines(refuse: string[] = [], reject: string[] = []) {
  const sent: string[] = [];
  const answer = (machineId: string, what: string, tabId: string) => {
    sent.push(`${machineId} ${what} ${tabId}`);
    if (reject.includes(tabId)) return Promise.reject(new Error('refused'));
    return Promise.resolve(!refuse.includes(tabId));
  };
  const of = (machineId: string): RowActions => ({
    renameSession: async () => {},
    archive: (tabId) => answer(machineId, 'archive', tabId),
    settle: (tabId, on) => answer(machineId, on ? 'settle' : 'unsettle', tabId),
    snooze: (tabId, until) => answer(machineId, `snooze ${until}`, tabId),
  });
  return { sent, actionsOf: (id: string) => (id === 'gone' ? null : of(id)) };
}

describe('bulk actions', () => {
  it('keeps the picked sessions still in the tree, in picked order', () => {
    const picked = [
      { machineId: 'm2', tabId: 'shell' },
      { machineId: 'm1', tabId: 'gone' },
      { machineId: 'm1', tabId: 'quiet' },
    ];
    expect(resolvePicked(trees, picked).map((s) => `${s.machineId} ${s.tab.id}`)).toEqual([
      'm2 shell',
      'm1 quiet',
    ]);
  });

  it.each([
    ['settle', ['asks', 'quiet']],
    ['unsettle', ['done']],
    ['archive', ['asks', 'done', 'quiet']],
  ] as const)('%s targets', (action, tabs) => {
    const all = [asking, settled, quiet].map((t) => session('m1', t));
    expect(bulkTargets(action, all).map((s) => s.tab.id)).toEqual(tabs);
  });

  it('settles three sessions where one waits for the person: 2 of 3, the waiting one named', async () => {
    const { sent, actionsOf } = machines();
    const three = [session('m1', asking), session('m1', quiet), session('m2', shell)];
    const outcome = await runBulk('settle', three, actionsOf);
    expect(outcome).toEqual({ total: 3, changed: 2, failed: ['asks'] });
    expect(sent).toEqual(['m1 settle quiet', 'm2 settle shell']);
    expect(bulkSummary('settle', outcome)).toEqual({
      title: 'Settled 2 of 3 sessions',
      detail: 'Not changed: asks',
      tone: 'warn',
    });
  });

  it('never archives a terminal session from here, and names it', async () => {
    const { sent, actionsOf } = machines();
    const outcome = await runBulk(
      'archive',
      [session('m1', quiet), session('m2', shell)],
      actionsOf,
    );
    expect(sent).toEqual(['m1 archive quiet']);
    expect(bulkSummary('archive', outcome)).toEqual({
      title: 'Archived 1 of 2 sessions',
      detail: 'Not changed: shell',
      tone: 'warn',
    });
  });

  it('names a session whose machine refuses, rejects, lacks the action or is gone', async () => {
    const { sent, actionsOf } = machines(['quiet'], ['shell']);
    const outcome = await runBulk(
      'snooze',
      [session('m1', quiet), session('m2', shell), session('m2', old), session('gone', asking)],
      actionsOf,
      5000,
    );
    expect(outcome).toEqual({ total: 4, changed: 0, failed: ['quiet', 'shell', 'old', 'asks'] });
    expect(sent).toEqual(['m1 snooze 5000 quiet', 'm2 snooze 5000 shell']);
  });

  it.each([
    ['settle', { total: 3, changed: 3, failed: [] }, 'Settled 3 sessions'],
    ['archive', { total: 1, changed: 1, failed: [] }, 'Archived 1 session'],
    ['unsettle', { total: 2, changed: 2, failed: [] }, 'Unsettled 2 sessions'],
    ['snooze', { total: 1, changed: 1, failed: [] }, 'Snoozed 1 session'],
  ] as const)('%s summary', (action, outcome, title) => {
    expect(bulkSummary(action, { ...outcome, failed: [...outcome.failed] })).toEqual({ title });
  });

  it.each([
    [0, 'Each one closes its panes. The conversations stay in the Resume picker.'],
    [
      1,
      'Each one closes its panes. The conversations stay in the Resume picker. 1 terminal session stays open.',
    ],
    [
      2,
      'Each one closes its panes. The conversations stay in the Resume picker. 2 terminal sessions stay open.',
    ],
  ])('the archive question with %i terminals', (n, body) => {
    expect(archiveBody(n)).toBe(body);
  });
});
