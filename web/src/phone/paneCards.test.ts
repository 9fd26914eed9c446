// @vitest-environment node
import type { Pane, Tab, Workspace } from '../core/types/machineState';
import { phonePaneCards, programName } from './paneCards';
import { phonePaneOf, phoneTopBarFacts } from './topBar';

const agent = (more: Partial<Pane['agent'] & object> = {}, pane: Partial<Pane> = {}): Pane => ({
  id: 'a',
  kind: 'agent',
  title: 'claude',
  status: 'running',
  agent: { vendor: 'claude', turn: 'idle', ...more },
  ...pane,
});
const terminal = (pane: Partial<Pane> = {}): Pane => ({
  id: 't',
  kind: 'terminal',
  title: 'bash',
  status: 'running',
  ...pane,
});
const card = (pane: Pane, tabName = 'tab') => phonePaneCards([pane], tabName)[0]!;

describe('the pane cards', () => {
  it.each<[string, Pane, string, string]>([
    ['a permission prompt', agent({ turn: 'awaiting_permission' }), 'waiting', 'Waiting for you'],
    [
      'a plugin call',
      agent({ pending_plugin_call: { tool: 'copy' }, turn: 'running' }),
      'waiting',
      'Waiting for you',
    ],
    [
      'a question',
      agent({}, { tag: 'question', question: 'Which?' }),
      'waiting',
      'Waiting for you',
    ],
    ['a turn running', agent({ turn: 'running' }), 'working', 'Agent working'],
    ['an exited pane', terminal({ status: 'exited', exit_code: 1 }), 'done', 'Session exited'],
    ['a parked agent', agent({}, { status: 'exited', parked: true }), 'idle', 'Idle'],
    [
      'a program blocked on the person',
      terminal({ program_status: { state: 'blocked' } }),
      'waiting',
      'Waiting for you',
    ],
    [
      'background work',
      agent({ background: { scripts: 2, subagents: 1 } }),
      'background',
      'Idle, 2 scripts and 1 subagent running in the background',
    ],
    ['nothing going on', terminal(), 'idle', 'Idle'],
  ])('%s', (_, pane, state, title) => {
    const c = card(pane);
    expect([c.state, c.stateTitle]).toEqual([state, title]);
    expect(c.waitLabel !== null).toBe(state === 'waiting');
  });

  it('gives an agent its model and context, a terminal its program and a failed run', () => {
    const a = card(agent({ model: 'opus', context_used: 41_947, context_size: 200_000 }));
    expect(a.meta).toBe('opus · 42k / 200k');
    const t = card(
      terminal({
        command: ['/usr/bin/npm run', 'test'],
        last_run: { started_at: 1, ended_at: 2, exit_code: 2 },
      }),
    );
    expect(t.meta).toBe('npm · exit 2');
    expect(card(terminal({ command: ['C:\\tools\\make.exe'] })).meta).toBe('make.exe');
    expect(programName(undefined)).toBe('');
  });

  it('reads the cache as a countdown, never for Codex, whose share is read instead', () => {
    const claude = card(agent({ cache_expires_at: 1_000, cache_source: 'estimate' }));
    expect([claude.cacheExpiresAt, claude.cacheEstimated, claude.cacheReadShare]).toEqual([
      1_000,
      true,
      null,
    ]);
    const codex = card(
      agent({
        vendor: 'codex',
        cache_expires_at: 1_000,
        token_split: { input: 25, cache_read: 75, cache_write: 'x' },
      }),
    );
    expect([codex.cacheExpiresAt, codex.cacheReadShare]).toEqual([null, 0.75]);
    expect(card(agent({ vendor: 'codex' })).cacheReadShare).toBeNull();
  });

  it('titles a pane by its own title, the tab name, else "Pane", and writes the limit clock', () => {
    expect(card(terminal({ title: '' }), 'deploy').title).toBe('deploy');
    expect(card(terminal({ title: '' }), '').title).toBe('Pane');
    const limited = "You've hit your limit · resets 3pm (Europe/Stockholm)";
    expect(card(agent({}, { last_text: limited })).lastText).toBe(
      "You've hit your limit · resets 15:00 (Europe/Stockholm)",
    );
    // A terminal's output is its own.
    expect(card(terminal({ last_text: limited })).lastText).toBe(limited);
  });
});

describe('the top bar', () => {
  const tab = (name: string, panes: Pane[]): Tab => ({ id: 'x', name, panes });
  const workspace: Workspace = {
    id: 'w',
    name: 'api',
    cwd: '/srv/api',
    tabs: [],
    git: { branch: 'main', modified: 1 },
  };

  it('names the session, the shown pane when it says more, and its workspace line', () => {
    const split = tab('deploy', [agent({ model: 'opus' }), terminal({ title: 'deploy' })]);
    const facts = phoneTopBarFacts(split, workspace, phonePaneOf(split, null));
    expect(facts).toMatchObject({
      name: 'deploy',
      paneTitle: 'claude',
      workspace: 'api',
      branch: 'main',
      dirty: true,
      model: 'opus',
      terminal: false,
    });
    const second = phoneTopBarFacts(split, null, phonePaneOf(split, 't'));
    expect(second).toMatchObject({
      paneTitle: null,
      workspace: 'No workspace',
      branch: null,
      model: null,
      terminal: true,
    });
    expect(phoneTopBarFacts(tab('', []), workspace, null).name).toBe('Session');
    // A picked pane that went falls back to the first.
    expect(phonePaneOf(split, 'gone')?.id).toBe('a');
  });
});
