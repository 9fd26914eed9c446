// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  browserLoginSteeringParts,
  opensPane,
  pluginsApi,
  readPlugin,
  sessionSwitchState,
  switchChange,
  UNKNOWN_RESULT,
  workspaceBrowserLoginGrants,
  workspaceGrants,
  workspaceHostGrants,
  workspaceLoginGrants,
  workspaceMessaging,
  workspaceSecretGrants,
  type PluginInfo,
} from './plugins';

function row(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 'ssh',
    title: 'SSH',
    description: 'Remote hosts',
    summary: 'hosts',
    enabled: true,
    status: { state: 'ready' },
    audit_path: '/var/log/ssh.jsonl',
    ...extra,
  };
}

function read(extra: Record<string, unknown>): PluginInfo | string {
  const r = readPlugin(row(extra));
  return 'plugin' in r ? r.plugin : r.reason;
}

/** A requester that records every request and answers from a table of replies. */
function recorder(replies: Record<string, unknown> = {}) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const warnings: string[] = [];
  const request = (type: string, params?: Record<string, unknown>) => {
    calls.push([type, params]);
    return Promise.resolve(replies[type] ?? {});
  };
  const api = pluginsApi(request as never, (message) => warnings.push(message));
  return { api, calls, warnings };
}

describe('reading a plugin row', () => {
  it('reads a minimal row with empty lists and empty values', () => {
    expect(read({ commands: null, values: null })).toEqual({
      ...row(),
      settings: [],
      workspace_settings: [],
      values: {},
      workspace_values: {},
      commands: [],
      tools: [],
      actions: [],
      recent: [],
    });
  });

  it.each([
    ['no id', { id: '' }, 'a plugin with no id'],
    ['no summary', { summary: 5 }, 'plugin ssh has no title, description or summary'],
    ['enabled as text', { enabled: 'yes' }, 'plugin ssh has no enabled flag'],
    ['no audit path', { audit_path: '' }, 'plugin ssh has no audit path'],
    [
      'a status without state',
      { status: {} },
      'plugin ssh reports a status this client does not know',
    ],
    [
      'a number field with min "1"',
      { settings: [{ key: 'n', kind: 'number', title: 'N', min: '1' }] },
      'plugin ssh has a settings field of an unknown shape',
    ],
    [
      'a pick field without a picker',
      { workspace_settings: [{ key: 'p', kind: 'pick', title: 'P' }] },
      'plugin ssh has a settings field of an unknown shape',
    ],
    [
      'a unit on a text field',
      { settings: [{ key: 't', kind: 'text', title: 'T', unit: 'seconds' }] },
      'plugin ssh has a settings field of an unknown shape',
    ],
    [
      'a bad choice row',
      { settings: [{ key: 'c', kind: 'choice', title: 'C', choices: [{ value: 1, label: 'x' }] }] },
      'plugin ssh has a settings field of an unknown shape',
    ],
    ['values as a list', { values: [] }, 'plugin ssh has values that are not an object'],
    ['commands "x"', { commands: 'x' }, 'plugin ssh has a command of an unknown shape'],
    [
      'a command with opens ""',
      { commands: [{ id: 'c', title: 'C', description: '', opens: '' }] },
      'plugin ssh has a command of an unknown shape',
    ],
    [
      'a tool with an unknown policy',
      {
        tools: [
          { name: 't', description: '', auto_allowed: false, secret: false, policy: 'maybe' },
        ],
      },
      'plugin ssh has a tool of an unknown shape',
    ],
    [
      'tools_supported with a text',
      { tools_supported: { claude: 'yes' } },
      'plugin ssh reports tools_supported that is not a map of flags',
    ],
    [
      'an action with opens 3',
      { actions: [{ id: 'a', title: 'A', opens: 3 }] },
      'plugin ssh has an action of an unknown shape',
    ],
    [
      'an audit line of an unknown initiator',
      { recent: [{ ts: 1, event: 'e', summary: 's', initiator: 'robot' }] },
      'plugin ssh has an audit line of an unknown shape',
    ],
  ])('drops a row with %s', (_label, extra, reason) => {
    expect(read(extra)).toBe(reason);
  });

  it.each([
    ['an unknown name', 'colour'],
    ['a number', 3],
    ['null', null],
    ['nothing', undefined],
  ])('leaves out a field whose kind is %s and keeps the plugin', (_label, kind) => {
    const plugin = read({
      settings: [
        { key: 'c', kind, title: 'C' },
        { key: 'b', kind: 'bool', title: 'B' },
      ],
      workspace_settings: [{ key: 'w', kind, title: 'W' }],
    });
    expect(typeof plugin === 'object' && plugin.settings).toEqual([
      { key: 'b', kind: 'bool', title: 'B' },
    ]);
    expect(typeof plugin === 'object' && plugin.workspace_settings).toEqual([]);
  });

  it('keeps the last twenty lines of the error stream', () => {
    const lines = Array.from({ length: 25 }, (_, i) => `line ${i + 1}`);
    const plugin = read({ source: 'external', stderr_tail: lines }) as PluginInfo;
    expect(plugin.stderr_tail).toEqual(lines.slice(5));
  });

  it('keeps the first eight valid extensions of a path field', () => {
    const accept = [
      '.a',
      '.b',
      'c',
      '.d.e',
      '.f',
      '.g',
      '.h',
      '.i',
      '.j',
      '.k',
      '.l',
      '.abcdefghijklmnopq',
    ];
    const plugin = read({
      settings: [{ key: 'p', kind: 'path', title: 'P', accept }],
    }) as PluginInfo;
    expect(plugin.settings[0]?.accept).toEqual(['.a', '.b', '.f', '.g', '.h', '.i', '.j', '.k']);
  });

  it.each([
    ['upgrading', 'error'],
    ['halted', 'halted'],
    ['changed', 'changed'],
  ])('reads the state %s as %s', (state, want) => {
    expect((read({ status: { state } }) as PluginInfo).status.state).toBe(want);
  });

  it('keeps a command without opens, and the external fields only for an external plugin', () => {
    const plugin = read({
      commands: [
        { id: 'c', title: 'C', description: 'd', result: 'pane_view', while_locked: 'yes' },
      ],
      source: 'external',
      folder: '/plugins/x',
      digest: 'sha256:1',
      stderr_tail: [],
      tools_supported: null,
    }) as PluginInfo;
    expect(plugin.commands).toEqual([
      { id: 'c', title: 'C', description: 'd', result: 'pane_view' },
    ]);
    expect([
      plugin.source,
      plugin.folder,
      plugin.digest,
      plugin.stderr_tail,
      plugin.tools_supported,
    ]).toEqual(['external', '/plugins/x', 'sha256:1', undefined, undefined]);
    expect(opensPane(plugin.commands[0]?.result)).toBe(true);
    expect(opensPane('clipboard')).toBe(false);
  });

  it('drops malformed grant rows one by one and leaves out a grant list that is not a list', () => {
    const good = {
      id: 'g1',
      workspace_id: 'w1',
      host: 'h',
      source: 'kp',
      target: 'u@h',
      created_at: 1,
    };
    const plugin = read({
      login_grants: [good, { ...good, id: 2 }, 'x'],
      host_grants: [
        { ...good, sudo: 'no' },
        { ...good, id: 'g2', sudo: true, extra: 1 },
      ],
      read_only_grants: 'x',
      browser_login_grants: [
        {
          id: 'b',
          workspace_id: 'w1',
          source: 's',
          entry: 'e',
          origin: 'o',
          deliver: 'p1',
          totp: false,
          created_at: 2,
          success: 5,
        },
      ],
    }) as PluginInfo;
    expect(plugin.login_grants).toEqual([good]);
    expect(plugin.host_grants).toEqual([{ ...good, id: 'g2', sudo: true }]);
    expect(plugin.read_only_grants).toBeUndefined();
    expect(plugin.browser_login_grants).toEqual([]);
  });
});

describe('the plugins API', () => {
  it('lists with the workspace id, dropping bad rows with one warning each', async () => {
    const { api, calls, warnings } = recorder({
      'plugins.list': { plugins: [row(), { id: 'bad' }, null] },
    });
    const plugins = await api.list('w1');
    expect(plugins.map((p) => p.id)).toEqual(['ssh']);
    expect(calls).toEqual([['plugins.list', { workspace_id: 'w1' }]]);
    expect(warnings).toEqual([
      'plugins: dropped plugin bad has no title, description or summary',
      'plugins: dropped a plugin with no id',
    ]);
    expect(await recorder({ 'plugins.list': {} }).api.list()).toEqual([]);
  });

  it('sends only the settings keys the caller set', async () => {
    const { api, calls } = recorder();
    await api.settings({ plugin: 'ssh', enabled: false, revoke_host_grant: 'g1' });
    expect(calls).toEqual([
      ['plugins.settings', { plugin: 'ssh', enabled: false, revoke_host_grant: 'g1' }],
    ]);
  });

  it('reads options row by row, warning about each bad one', async () => {
    const { api, calls, warnings } = recorder({
      'plugins.options': {
        options: [
          { id: 'o1', label: 'One', fields: [{ label: 'host', value: 'h' }] },
          { id: 'o2', label: 'Two', meta: '' },
        ],
      },
    });
    expect(await api.options('ssh', 'connect', 'h')).toEqual([
      { id: 'o1', label: 'One', fields: [{ label: 'host', value: 'h' }] },
    ]);
    expect(calls).toEqual([['plugins.options', { plugin: 'ssh', command: 'connect', query: 'h' }]]);
    expect(warnings).toEqual(['plugins: dropped an option of an unknown shape']);
  });

  it.each([
    [
      { kind: 'clipboard', value: 'v', label: 'l' },
      { kind: 'clipboard', value: 'v', label: 'l', clear_after_seconds: 0 },
    ],
    [
      { kind: 'pane', pane_id: 'p', tab_id: 't' },
      { kind: 'pane', pane_id: 'p', tab_id: 't' },
    ],
    [
      { kind: 'pane_view', pane_id: 'p', tab_id: '' },
      { kind: 'pane_view', pane_id: 'p' },
    ],
    [
      { kind: 'text', message: 'done' },
      { kind: 'text', message: 'done' },
    ],
    [
      {
        kind: 'needs_input',
        field: { key: 'pw', title: 'Password', secret: true, confirm: false },
      },
      {
        kind: 'needs_input',
        field: { key: 'pw', title: 'Password', secret: true, confirm: false },
      },
    ],
  ])('reads the run result %j', async (result, want) => {
    const { api, calls } = recorder({ 'plugins.run': { result, audit_warning: 'no audit' } });
    expect(await api.run({ plugin: 'ssh', command: 'c', tab_id: 't' })).toEqual({
      result: want,
      audit_warning: 'no audit',
    });
    expect(calls).toEqual([['plugins.run', { plugin: 'ssh', command: 'c', tab_id: 't' }]]);
  });

  it.each([
    [{ kind: 'needs_input', field: { key: 'pw', title: 'Password' } }],
    [{ kind: 'needs_input', field: { key: 'pw', title: 'P', secret: false, detail: 3 } }],
    [{ kind: 'pane', pane_id: 'p' }],
    [{ kind: 'confetti' }],
    [undefined],
  ])('rejects the result %j with the sentence the person sees', async (result) => {
    const { api, warnings } = recorder({ 'plugins.action': { result } });
    await expect(api.action('ssh', 'a')).rejects.toThrow(UNKNOWN_RESULT);
    expect(warnings).toEqual(['plugins: dropped a result of an unknown kind']);
  });

  it.each([
    ['allow_once', { includeSudo: true, includeReplace: true }, {}],
    ['always_host', { includeSudo: true }, { include_sudo: true }],
    ['always_download', { includeReplace: false, includeSudo: true }, { include_replace: false }],
    [
      'allow_once',
      { supply: { secret: 's3cret', served_by: { machine_id: 'm2', name: 'B' } } },
      { secret: 's3cret', served_by: { machine_id: 'm2', name: 'B' } },
    ],
    [
      'deny',
      {
        supply: { secret: 's', served_by: { machine_id: 'm2', name: 'B' } },
        relayResult: { code: 'refused' },
      },
      { relay_result: { code: 'refused' } },
    ],
    ['allow_once', { relayResult: { code: 'refused' } }, {}],
    [
      'always_host',
      { relayResult: { code: 'refused' }, includeSudo: false },
      { include_sudo: false },
    ],
  ] as const)('callRespond %s with %j adds %j', async (decision, options, extra) => {
    const { api, calls } = recorder();
    await api.callRespond('p1', 'r1', decision, options);
    expect(calls).toEqual([
      ['plugins.call.respond', { pane_id: 'p1', request_id: 'r1', decision, ...extra }],
    ]);
  });

  it('callUnlock sends the inputs', async () => {
    const { api, calls } = recorder();
    await api.callUnlock('p1', 'r1', { password: 'x' });
    expect(calls).toEqual([
      ['plugins.call.respond', { pane_id: 'p1', request_id: 'r1', inputs: { password: 'x' } }],
    ]);
  });
});

describe('switches and selectors', () => {
  const base = read({}) as PluginInfo;

  it('sends the digest only when turning on an external plugin that carries one', () => {
    const external = { ...base, source: 'external' as const, digest: 'd1' };
    expect(switchChange(external, true)).toEqual({ enabled: true, digest: 'd1' });
    expect(switchChange(external, false)).toEqual({ enabled: false });
    expect(switchChange({ ...base, digest: 'd1' }, true)).toEqual({ enabled: true });
  });

  it('selects the grants and overrides of one workspace', () => {
    const login = (id: string, w: string) => ({
      id,
      workspace_id: w,
      host: 'h',
      source: 's',
      target: 't',
      created_at: 1,
    });
    const tool = (name: string, w: string[]) => ({
      name,
      description: '',
      auto_allowed: false,
      secret: false,
      policy: 'ask' as const,
      overrides: w.map((id) => ({ workspace_id: id, workspace_name: id })),
    });
    const plugins: PluginInfo[] = [
      {
        ...base,
        tools: [tool('run', ['w1']), tool('get', ['w2'])],
        login_grants: [login('a', 'w1'), login('b', 'w2')],
        host_grants: [],
      },
      {
        ...base,
        id: 'terminal',
        title: 'Terminal',
        tools: [tool('type', ['w1', 'w2'])],
        secret_grants: [
          {
            id: 's',
            workspace_id: 'w1',
            source: 'kp',
            entry: 'e',
            secret: 'password',
            created_at: 1,
          },
        ],
      },
    ];
    expect(workspaceGrants(plugins, 'w1')).toEqual([
      { plugin: 'ssh', pluginTitle: 'SSH', tool: 'run' },
      { plugin: 'terminal', pluginTitle: 'Terminal', tool: 'type' },
    ]);
    expect(workspaceLoginGrants(plugins, 'w2').map((g) => g.id)).toEqual(['b']);
    expect(workspaceHostGrants(plugins, 'w1')).toEqual([]);
    expect(workspaceSecretGrants(plugins, 'w1').map((g) => g.id)).toEqual(['s']);
    expect(workspaceBrowserLoginGrants(plugins, 'w1')).toEqual([]);
  });

  it('reads a session switch as offered and on only when the value is exactly true', () => {
    const session = (value: unknown): PluginInfo[] => [
      {
        ...base,
        id: 'session',
        workspace_settings: [{ key: 'workspace_messaging', kind: 'bool', title: 'M' }],
        workspace_values: { workspace_messaging: value },
      },
    ];
    expect(workspaceMessaging(session(true))).toEqual({ offered: true, on: true });
    expect(workspaceMessaging(session('true'))).toEqual({ offered: true, on: false });
    expect(sessionSwitchState(session(true), 'workspace_spawning')).toEqual({
      offered: false,
      on: false,
    });
    expect(workspaceMessaging([])).toEqual({ offered: false, on: false });
  });

  it('names the steering fields of a browser login in order', () => {
    const grant = {
      id: 'b',
      workspace_id: 'w',
      source: 's',
      entry: 'e',
      origin: 'o',
      deliver: 'p',
      totp: false,
      created_at: 1,
    };
    expect(
      browserLoginSteeringParts({ ...grant, success: 'Welcome', username_selector: '#u' }),
    ).toEqual(['user field selector #u', 'success hint Welcome']);
  });
});
