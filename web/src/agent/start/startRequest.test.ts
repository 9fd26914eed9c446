// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { ControlError } from '../../core/controlError';
import {
  backgroundTaskName,
  defaultWorktreeBranch,
  MACHINE_CHANGED,
  NAME_INVISIBLE,
  NAME_TOO_LONG,
  paneCreateParams,
  resumableSessions,
  sessionNameProblem,
  startSession,
  tabCreateParams,
  validBranchName,
  type SessionStartApi,
  type StartChoice,
} from './startRequest';

const agent = (extra: Partial<StartChoice> = {}): StartChoice => ({
  kind: 'agent',
  vendor: 'claude',
  model: 'opus',
  permissionMode: 'plan',
  ...extra,
});

describe('paneCreateParams', () => {
  it.each<[string, StartChoice, Record<string, unknown> | undefined, Record<string, unknown>]>([
    [
      'ultra effort for codex',
      agent({ vendor: 'codex', effort: 'ultra' }),
      undefined,
      { vendor: 'codex', model: 'opus', permission_mode: 'plan', effort: 'ultra' },
    ],
    [
      'no ultra for claude',
      agent({ effort: 'ultra' }),
      undefined,
      { vendor: 'claude', model: 'opus', permission_mode: 'plan' },
    ],
    [
      'no effort without a level list',
      agent({ vendor: 'gemini', effort: 'high' }),
      undefined,
      { vendor: 'gemini', model: 'opus', permission_mode: 'plan' },
    ],
    [
      'fast on the login',
      agent({ speedMode: 'fast' }),
      undefined,
      { vendor: 'claude', model: 'opus', permission_mode: 'plan', speed_mode: 'fast' },
    ],
    [
      'no fast on a profile, the cache beside it',
      agent({ speedMode: 'fast', profileId: 'p1', promptCache1h: true }),
      undefined,
      {
        vendor: 'claude',
        profile_id: 'p1',
        prompt_cache_1h: true,
        model: 'opus',
        permission_mode: 'plan',
      },
    ],
    [
      'empty model and mode left out',
      agent({ model: '', permissionMode: '' }),
      undefined,
      { vendor: 'claude' },
    ],
    [
      'a resume with its existing worktree',
      agent({ resume: 's-1', worktree: { branch: ' feat/x ', create: false } }),
      undefined,
      {
        vendor: 'claude',
        model: 'opus',
        permission_mode: 'plan',
        resume: 's-1',
        worktree: { branch: 'feat/x', create: false },
      },
    ],
    [
      'at most 16 flags, refused words dropped first',
      agent(),
      { extraFlags: ['--model', ...Array.from({ length: 18 }, (_, i) => `--x${i}`)] },
      {
        vendor: 'claude',
        model: 'opus',
        permission_mode: 'plan',
        args: Array.from({ length: 16 }, (_, i) => `--x${i}`),
      },
    ],
  ])('%s', (_name, choice, context, expected) => {
    expect(paneCreateParams('t1', choice, context as never)).toEqual({
      tab_id: 't1',
      kind: 'agent',
      agent: expected,
    });
  });

  it('sends a background first message up to 32,768 UTF-8 bytes, a foreground one never', () => {
    const atLimit = `${'é'.repeat(16383)}ab`; // 32,768 bytes
    const over = `${atLimit}c`;
    expect(
      paneCreateParams('t', agent({ background: true, firstMessage: atLimit })).first_message,
    ).toBe(atLimit);
    expect(
      paneCreateParams('t', agent({ background: true, firstMessage: over })),
    ).not.toHaveProperty('first_message');
    expect(paneCreateParams('t', agent({ firstMessage: 'hi' }))).not.toHaveProperty(
      'first_message',
    );
  });

  it('makes a terminal with its worktree and size, and nothing of the agent', () => {
    const choice: StartChoice = {
      kind: 'terminal',
      vendor: '',
      model: 'x',
      permissionMode: '',
      worktree: { branch: 'b' },
    };
    expect(paneCreateParams('t', choice, { size: { cols: 100, rows: 30 } })).toEqual({
      tab_id: 't',
      kind: 'terminal',
      worktree: { branch: 'b', create: true },
      cols: 100,
      rows: 30,
    });
  });
});

describe('names and branches', () => {
  it.each([
    ['', null],
    ['  ', null],
    ['\u202e\u0007\u2066', NAME_INVISIBLE],
    ['x'.repeat(200), null],
    [`${'😀'.repeat(200)}\u0000`, null],
    ['x'.repeat(201), NAME_TOO_LONG],
  ])('sessionNameProblem(%j)', (typed, problem) => {
    expect(sessionNameProblem(typed)).toBe(problem);
  });

  it('names a tab by the cleaned typed name, else by kind', () => {
    expect(tabCreateParams('w', 'agent', ' \u202eplan ')).toEqual({
      workspace_id: 'w',
      name: 'plan',
    });
    expect(tabCreateParams('w', 'agent')).toEqual({ workspace_id: 'w', name: 'New agent session' });
    expect(tabCreateParams('w', 'terminal', '\u0000')).toEqual({
      workspace_id: 'w',
      name: 'session',
    });
  });

  it.each([
    ['agent/fix-the-build_2.0', true],
    ['a..b', false],
    ['a@{1}', false],
    ['a/.hidden', false],
    ['a/-x', false],
    ['a/x.lock', false],
    ['a//b', false],
    ['a/b.', false],
    ['a b', false],
    ['', false],
  ])('validBranchName(%j) is %s', (name, valid) => {
    expect(validBranchName(name)).toBe(valid);
  });

  it('slugs a worktree branch from the message, else dates it', () => {
    expect(defaultWorktreeBranch('Fix The BUILD now!', new Date(2026, 0, 5))).toBe(
      'agent/fix-the-build-now',
    );
    expect(defaultWorktreeBranch('  ', new Date(2026, 0, 5))).toBe('agent/2026-01-05');
    expect(defaultWorktreeBranch('a'.repeat(31) + ' b', new Date())).toBe(
      `agent/${'a'.repeat(31)}`,
    );
  });

  it.each<[Partial<StartChoice>, string]>([
    [{ name: ' Deploy ', firstMessage: 'x' }, 'Deploy'],
    [{ firstMessage: '\n  \n  Second line first  \nthird' }, 'Second line first'],
    [{ kind: 'terminal' }, 'terminal'],
    [{}, 'new session'],
    [{ name: `${'a'.repeat(39)}😀b` }, `${'a'.repeat(39)}😀…`],
  ])('backgroundTaskName %#', (choice, name) => {
    expect(backgroundTaskName({ kind: 'agent', ...choice })).toBe(name);
  });
});

describe('resumableSessions', () => {
  it('lists exited agent panes that reported a session id, in tree order', () => {
    const pane = (id: string, status: 'running' | 'exited', agentBlock?: object) => ({
      id,
      kind: 'agent' as const,
      title: id === 'b' ? '' : id,
      status,
      agent: agentBlock as never,
    });
    const rows = resumableSessions({
      id: 'w',
      name: 'w',
      cwd: '/w',
      tabs: [
        {
          id: 't1',
          name: '',
          panes: [
            pane('a', 'exited', {
              vendor: 'claude',
              session_id: 's-a',
              tokens: 5,
              profile: { id: 'p' },
            }),
          ],
        },
        {
          id: 't2',
          name: '',
          panes: [
            pane('r', 'running', { vendor: 'claude', session_id: 's-r' }),
            pane('n', 'exited', { vendor: 'claude' }),
            pane('b', 'exited', { vendor: 'codex', session_id: 's-b', cost_usd: 0.5 }),
          ],
        },
      ],
    });
    expect(rows).toEqual([
      { sessionId: 's-a', vendor: 'claude', title: 'a', when: 'exited', tokens: 5, profileId: 'p' },
      { sessionId: 's-b', vendor: 'codex', title: 'Agent session', when: 'exited', costUsd: 0.5 },
    ]);
    expect(resumableSessions(null)).toEqual([]);
  });
});

/** A scripted machine: answers by request type, records what was asked and fired. */
function scripted(
  answers: Record<string, (params: Record<string, unknown>) => unknown>,
  live = () => true,
) {
  const asked: [string, Record<string, unknown>][] = [];
  const fired: [string, Record<string, unknown>][] = [];
  const api: SessionStartApi = {
    request: async (type, params) => {
      asked.push([type, params]);
      const answer = answers[type];
      if (!answer) return {};
      return answer(params);
    },
    fireQuiet: (type, params) => fired.push([type, params]),
    onSameMachine: live,
  };
  return { api, asked, fired };
}

const tabReply = () => ({ tab: { id: 't9' } });

describe('startSession', () => {
  it('makes the tab, renames it, creates the pane and sets its priority', async () => {
    const m = scripted({
      'tab.create': tabReply,
      'pane.create': () => ({ pane: { id: 'p9' }, first_message: 'queued' }),
    });
    const started = await startSession(
      m.api,
      'w1',
      agent({ name: 'Plan', priority: 'high', background: true, firstMessage: 'go' }),
    );
    expect(started).toEqual({ tabId: 't9', paneId: 'p9', firstMessageQueued: true });
    expect(m.asked.map(([t]) => t)).toEqual([
      'tab.create',
      'tab.rename',
      'pane.create',
      'pane.session_meta',
    ]);
    expect(m.asked[1]?.[1]).toEqual({ tab_id: 't9', name: 'Plan' });
    expect(m.fired).toEqual([]);
  });

  it('holds the message when the daemon did not say queued, and sends no rename without a name', async () => {
    const m = scripted({ 'tab.create': tabReply, 'pane.create': () => ({ pane: { id: 'p9' } }) });
    expect(
      await startSession(m.api, 'w1', agent({ background: true, firstMessage: 'go' })),
    ).toEqual({
      tabId: 't9',
      paneId: 'p9',
      firstMessageQueued: false,
    });
    expect(m.asked.map(([t]) => t)).toEqual(['tab.create', 'pane.create']);
  });

  it.each<[string, () => unknown, boolean]>([
    ['a refusal', () => Promise.reject(new ControlError('bad_request', 'no such model')), true],
    ['a machine change', () => Promise.reject(new Error(MACHINE_CHANGED)), true],
    [
      'a time-out',
      () => Promise.reject(new ControlError('timeout', 'pane.create timed out')),
      false,
    ],
    ['a dropped connection', () => Promise.reject(new Error('connection closed')), false],
  ])(
    'after %s of pane.create, takes the tab back only when no pane can have come of it',
    async (_n, fail, rollsBack) => {
      const m = scripted({ 'tab.create': tabReply, 'pane.create': fail });
      await expect(startSession(m.api, 'w1', agent())).rejects.toThrow();
      expect(m.fired).toEqual(rollsBack ? [['tab.delete', { tab_id: 't9' }]] : []);
    },
  );

  it('deletes the tab and refuses with MACHINE_CHANGED when the machine changed after tab.create', async () => {
    let live = true;
    const m = scripted(
      {
        'tab.create': () => {
          live = false;
          return tabReply();
        },
      },
      () => live,
    );
    await expect(startSession(m.api, 'w1', agent())).rejects.toThrow(MACHINE_CHANGED);
    expect(m.asked.map(([t]) => t)).toEqual(['tab.create']);
    expect(m.fired).toEqual([['tab.delete', { tab_id: 't9' }]]);
  });

  it('ignores a refused priority and answers null without a tab', async () => {
    const m = scripted({
      'tab.create': tabReply,
      'pane.create': () => ({ pane: { id: 'p1' } }),
      'pane.session_meta': () => Promise.reject(new ControlError('bad_request', 'unknown field')),
    });
    expect(await startSession(m.api, 'w', agent({ priority: 'low' }))).toMatchObject({
      paneId: 'p1',
    });
    expect(m.fired).toEqual([]);
    const none = scripted({ 'tab.create': () => ({}) });
    expect(await startSession(none.api, 'w', agent())).toBeNull();
  });
});
