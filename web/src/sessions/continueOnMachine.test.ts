import { ControlError } from '../core/controlError';
import type { Tab, Workspace } from '../core/types/machineState';
import {
  continuedName,
  continueOnMachine,
  continueTargets,
  peerTreesOf,
  type ContinueInput,
  type PeerTree,
} from './continueOnMachine';

const PID = `p_${'a'.repeat(32)}`;
const ws = (id: string, extra: Partial<Workspace> = {}): Workspace =>
  ({ id, name: id, cwd: `/srv/${id}`, tabs: [], ...extra }) as Workspace;

const tab: Tab = {
  id: 't_a',
  name: 'fix login',
  panes: [
    {
      id: 'p_a',
      kind: 'agent',
      title: 'claude',
      status: 'running',
      agent: { vendor: 'claude', turn: 'idle' },
      handoff: {},
    },
    { id: 'p_t', kind: 'terminal', title: 'bash', status: 'running' },
  ],
} as unknown as Tab;

const MACHINES = [
  { id: 'm_b', name: 'office' },
  { id: 'm_c', name: 'home' },
  { id: 'm_d', name: 'laptop' },
];

describe('continueTargets', () => {
  const source = ws('w_a', { origin: ' GitHub.com/team/demo ', project: { id: PID } as never });
  it.each<[string, Record<string, PeerTree>, string[]]>([
    [
      'the members first, then checkouts and machines without the project',
      {
        m_b: { workspaces: [ws('w_b', { origin: 'github.com/team/demo' })], reach: 'live' },
        m_c: { workspaces: [ws('w_c', { project: { id: PID } as never })], reach: 'live' },
        m_d: { workspaces: [ws('w_other', { origin: 'github.com/team/other' })] },
      },
      ['m_c member w_c', 'm_b w_b', 'm_d -'],
    ],
    [
      'a peer still dialling is left out; a dropped one without the origin is offered bare',
      {
        m_b: { workspaces: [], reach: 'dialling' },
        m_c: { workspaces: [ws('w_old')], reach: 'dropped' },
      },
      ['m_c -'],
    ],
  ])('%s', (_, peers, expected) => {
    const targets = continueTargets(source, MACHINES, peers, {});
    expect(
      targets.map((t) =>
        [t.id, t.member ? 'member' : null, t.workspace?.id ?? '-'].filter(Boolean).join(' '),
      ),
    ).toEqual(expected);
  });

  it('a member that dropped, or is behind for want of a connection, has its reason', () => {
    const peers = {
      m_c: {
        workspaces: [ws('w_c', { project: { id: PID } as never })],
        reach: 'dropped' as const,
      },
    };
    const [target] = continueTargets(source, MACHINES, peers, {});
    expect([target?.connected, target?.unavailable]).toEqual([
      false,
      expect.stringContaining('home'),
    ]);
    const live = { m_c: { ...peers.m_c, reach: 'live' as const } };
    expect(continueTargets(source, MACHINES, live, {})[0]?.unavailable).toBeUndefined();
    const behind = continueTargets(source, MACHINES, live, {
      m_c: { state: 'behind', reason: 'not_connected' },
    });
    expect(behind[0]?.unavailable).toContain('home');
  });

  it('a workspace without an origin offers only its members', () => {
    const bare = ws('w_a');
    expect(continueTargets(bare, MACHINES, { m_b: { workspaces: [] } }, {})).toEqual([]);
  });
});

describe('continuedName', () => {
  it.each([
    ['fix login', 'fix login (continued)'],
    // 187 letters, a blank at the cut, then more: the blank goes.
    [`${'a'.repeat(187)} ${'b'.repeat(12)}`, `${'a'.repeat(187)} (continued)`],
    // An emoji is one code point: the cut never splits it.
    [`${'a'.repeat(187)}😀${'b'.repeat(12)}`, `${'a'.repeat(187)}😀 (continued)`],
  ])('%j', (name, expected) => {
    expect(continuedName(name)).toBe(expected);
    expect(Array.from(continuedName(name)).length).toBeLessThanOrEqual(200);
  });
});

/** Two machines that log every request and answer from a table; a refusal is an Error. */
function machines(answers: Record<string, unknown> = {}) {
  const log: string[] = [];
  const answer = (side: string) => async (type: string, params?: Record<string, unknown>) => {
    log.push(`${side} ${type}${params?.settled === true ? ' settled' : ''}`);
    const got = answers[`${side} ${type}`];
    if (got instanceof Error) throw got;
    return got ?? {};
  };
  return { log, requestA: answer('A'), requestB: answer('B') };
}

const PORTABLE = { portable: true, text: '# Handoff\n\nCheck out wip/fix-login.\n' };

function input(
  m: ReturnType<typeof machines>,
  start: ContinueInput['start'] = async (api, choice) => {
    await api.request('tab.create', { name: choice.name });
    return { tabId: 't_b', firstMessageQueued: true };
  },
): ContinueInput {
  return {
    tab,
    here: 'laptop',
    there: 'office',
    requestA: m.requestA as ContinueInput['requestA'],
    requestB: m.requestB as ContinueInput['requestB'],
    branch: 'wip/fix-login',
    vendor: 'claude',
    start,
    noteError: vi.fn(),
  };
}

describe('continueOnMachine', () => {
  it('marks, reads, starts on B and only then settles every pane on A', async () => {
    const m = machines({ 'A pane.handoff.get': PORTABLE });
    const start = vi.fn(async () => ({ tabId: 't_b', firstMessageQueued: true }));
    expect(await continueOnMachine(input(m, start))).toEqual({ ok: true, tabId: 't_b' });
    expect(m.log).toEqual([
      'A pane.handoff.ensure',
      'A pane.handoff.get',
      'A pane.settle settled',
      'A pane.settle settled',
    ]);
    expect(start).toHaveBeenCalledWith(expect.anything(), {
      vendor: 'claude',
      permissionMode: '',
      firstMessage: PORTABLE.text.trim(),
      name: 'fix login (continued)',
      background: true,
    });
  });

  it.each<[string, Record<string, unknown>, string]>([
    [
      'a refused mark',
      { 'A pane.handoff.ensure': new ControlError('forbidden', 'no agent scope') },
      'Could not read the handoff: no agent scope',
    ],
    [
      'a plain handoff',
      { 'A pane.handoff.get': { text: 'see ~/notes' } },
      'laptop needs updating before a session can continue on another machine.',
    ],
    [
      'a text without the branch',
      { 'A pane.handoff.get': { portable: true, text: 'Carry on from main.' } },
      'laptop needs updating before a session can continue from wip/fix-login.',
    ],
    [
      'an empty text',
      { 'A pane.handoff.get': { portable: true, text: '  ' } },
      'Could not read the handoff: it came back empty.',
    ],
    [
      'a text too long',
      { 'A pane.handoff.get': { portable: true, text: `wip/fix-login ${'é'.repeat(16_384)}` } },
      'The handoff is too long to start a session with.',
    ],
  ])('%s fails before B is asked, and leaves A as it was', async (_, answers, error) => {
    const m = machines(answers);
    expect(await continueOnMachine(input(m))).toEqual({ ok: false, error });
    expect(m.log.some((l) => l.startsWith('B') || l.includes('settle'))).toBe(false);
  });

  it('an older daemon’s missing mark is passed over', async () => {
    const m = machines({
      'A pane.handoff.ensure': new ControlError(
        'bad_request',
        'unknown request type "pane.handoff.ensure"',
      ),
      'A pane.handoff.get': PORTABLE,
    });
    expect((await continueOnMachine(input(m))).ok).toBe(true);
  });

  it.each<[string, ContinueInput['start'], Record<string, unknown>, string, string[]]>([
    [
      'a refused start',
      async () => {
        throw new Error('no such workspace');
      },
      {},
      'office could not start the session: no such workspace',
      [],
    ],
    [
      'a start rolled back by the start itself',
      async (api) => {
        api.fireQuiet('tab.delete', { tab_id: 't_b' });
        throw new Error('pane refused');
      },
      {},
      'office could not start the session: pane refused',
      ['B tab.delete'],
    ],
    [
      'a first message not queued',
      async () => ({ tabId: 't_b', firstMessageQueued: false }),
      {},
      'office needs updating before a session can continue there.',
      ['B tab.delete'],
    ],
    [
      'a first message not queued whose clean-up is refused',
      async () => ({ tabId: 't_b', firstMessageQueued: false }),
      { 'B tab.delete': new Error('busy') },
      'office needs updating before a session can continue there. An empty session was left on office.',
      ['B tab.delete'],
    ],
  ])('%s: no tab left on B unless said, A untouched', async (_, start, answers, error, onB) => {
    const m = machines({ 'A pane.handoff.get': PORTABLE, ...answers });
    expect(await continueOnMachine(input(m, start))).toEqual({ ok: false, error });
    expect(m.log.filter((l) => l.startsWith('B'))).toEqual(onB);
    expect(m.log.some((l) => l.includes('settle'))).toBe(false);
  });
});

describe('peerTreesOf', () => {
  const demo = ws('w_demo', { origin: 'github.com/team/demo' });
  const system = { ...ws('w_sys'), system: true } as Workspace;
  it.each<[string, boolean, boolean, Workspace[], PeerTree]>([
    ['a live machine', true, true, [demo, system], { workspaces: [demo], reach: 'live' }],
    [
      'a dropped machine keeps its last tree',
      false,
      true,
      [demo],
      { workspaces: [demo], reach: 'dropped' },
    ],
    ['a machine never read', false, true, [], { workspaces: [], reach: 'dialling' }],
    [
      'a connected machine whose identity does not hold yet',
      true,
      false,
      [],
      { workspaces: [], reach: 'dialling' },
    ],
  ])('%s', (_, connected, admitted, tree, expected) => {
    expect(
      peerTreesOf(
        { m_b: tree },
        () => connected,
        () => admitted,
      ).m_b,
    ).toEqual(expected);
  });

  it('leaves out a machine whose identity does not hold yet, rather than offering it bare', () => {
    const source = ws('w_a', { origin: 'github.com/team/demo' });
    const peers = peerTreesOf(
      { m_b: [], m_c: [] },
      () => true,
      (id) => id === 'm_c',
    );
    expect(continueTargets(source, MACHINES, peers, {}).map((t) => t.id)).toEqual(['m_c']);
  });
});
