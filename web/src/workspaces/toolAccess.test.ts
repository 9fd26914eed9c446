import { describe, expect, it } from 'vitest';
import type { PluginInfo, ToolInfo } from '../core/plugins';
import type { WorkspaceToolUsage } from '../core/toolUsage';
import { ownedGrants, type OwnedSource } from './toolApprovals';
import { pluginUsageHint, toolAccessFor, toolAccessHint, usageRows } from './toolAccess';
import { workspaceGrants, workspaceTerminalGrants } from '../core/plugins';

const tool = (over: Partial<ToolInfo> = {}): ToolInfo => ({
  name: 'ssh_run',
  description: '',
  auto_allowed: false,
  secret: false,
  policy: 'ask',
  overrides: [],
  workspace_policy: 'ask',
  ...over,
});
const plugin = (tools: ToolInfo[], over: Partial<PluginInfo> = {}): PluginInfo =>
  ({ id: 'ssh', title: 'SSH', enabled: true, tools, ...over }) as unknown as PluginInfo;

const NOW = Date.UTC(2026, 5, 30);
const DAY = 86_400_000;
const usage = (over: Partial<WorkspaceToolUsage> = {}): WorkspaceToolUsage => ({
  window_days: 30,
  recording_since: NOW - 60 * DAY,
  sessions: 4,
  servers: [],
  ...over,
});

describe('toolAccessFor', () => {
  it('a tool inherited on, switched off and on again, stores "off" then "inherit"', () => {
    const p = plugin([tool()]);
    expect(toolAccessFor(p, p.tools[0]!, false)).toBe('off');
    const off = plugin([tool({ workspace_access: 'off', workspace_policy: 'off' })]);
    expect(toolAccessFor(off, off.tools[0]!, true)).toBe('inherit');
  });
  it.each<[string, Partial<PluginInfo>, Partial<ToolInfo>, boolean, string]>([
    ['machine policy off, wanted on', {}, { policy: 'off' }, true, 'on'],
    ['machine policy off, wanted off', {}, { policy: 'off' }, false, 'inherit'],
    ['plugin off here, wanted on', { workspace_access: 'off' }, {}, true, 'on'],
    ['plugin off here, wanted off', { workspace_access: 'off' }, {}, false, 'inherit'],
  ])('%s stores %s', (_, p, t, wanted, value) => {
    const pl = plugin([tool(t)], p);
    expect(toolAccessFor(pl, pl.tools[0]!, wanted)).toBe(value);
  });
});

it.each<[Partial<PluginInfo>, Partial<ToolInfo>, string | null]>([
  [{}, { workspace_access: 'on', policy: 'off' }, 'On here, off on this machine'],
  [
    { workspace_access: 'off' },
    { workspace_access: 'on' },
    'On here, off for the rest of this plugin',
  ],
  [{}, { workspace_access: 'on' }, 'On here'],
  [{}, { workspace_access: 'off' }, 'Off here'],
  [{ workspace_access: 'off' }, {}, 'Off with the plugin'],
  [{}, { policy: 'off' }, 'Off on this machine'],
  [{}, {}, null],
])('toolAccessHint %j %j', (p, t, hint) => {
  const pl = plugin([tool(t)], p);
  expect(toolAccessHint(pl, pl.tools[0]!)).toBe(hint);
});

describe('usage', () => {
  const servers = [
    {
      name: 'tarvo',
      sessions_used: 2,
      calls: 9,
      last_used_at: NOW,
      tools: [{ name: 'ssh_run', calls: 3 }],
    },
    { name: 'github', sessions_used: 0, calls: 0, last_used_at: 0, tools: [] },
    { name: 'zeta', sessions_used: 1, calls: 1, last_used_at: NOW, tools: [] },
  ];
  const cost = {
    measured_at: NOW - 3_600_000,
    vendor: 'claude',
    detail: '',
    servers: [
      { name: 'github', tools: 10, loaded: 10, tokens: 16_700 },
      { name: 'alpha', tools: 2, loaded: 2, tokens: 16_700 },
      { name: 'tarvo', tools: 30, loaded: 30, tokens: 900 },
    ],
  };

  it('orders rows by tokens, ties by name, unmeasured last', () => {
    const rows = usageRows(usage({ servers, cost }), NOW);
    expect(rows.map((r) => [r.name, r.tokens, r.clause])).toEqual([
      ['alpha', 16_700, 'Not used in the last 30 days'],
      ['github', 16_700, 'Not used in the last 30 days'],
      ['tarvo', 900, 'Used in 2 of 4 sessions in the last 30 days'],
      ['zeta', undefined, 'Used in 1 of 4 sessions in the last 30 days'],
    ]);
  });

  it('a workspace with no counted session gives no clause and no plugin hint', () => {
    const none = usage({ servers, cost, sessions: 0 });
    expect(usageRows(none, NOW).every((r) => r.clause === null)).toBe(true);
    expect(pluginUsageHint(plugin([tool()]), none, NOW)).toBeNull();
    expect(pluginUsageHint(plugin([tool()]), null, NOW)).toBeNull();
  });

  it.each<[ToolInfo[], string]>([
    [[tool()], '3 calls in the last 30 days'],
    [[tool({ name: 'ssh_other' })], 'Not used in the last 30 days'],
  ])('the plugin hint counts its tools on the system server', (tools, hint) => {
    expect(pluginUsageHint(plugin(tools), usage({ servers }), NOW)).toBe(hint);
  });

  it('a record younger than the window says since its start', () => {
    const young = usage({ servers, recording_since: NOW - 10 * DAY });
    expect(pluginUsageHint(plugin([tool()]), young, NOW)).toMatch(/^3 calls since \S+/);
  });
});

describe('ownedGrants', () => {
  const owner = (key: string, mark?: string) => ({
    key,
    api: null,
    workspaceId: `w_${key}`,
    refresh: () => {},
    ...(mark === undefined ? {} : { mark }),
  });
  const grantsOn = (workspaceId: string, tools: string[]) =>
    plugin(
      tools.map((name) =>
        tool({ name, overrides: [{ workspace_id: workspaceId, workspace_name: 'n' }] }),
      ),
    );
  const local = (g: { plugin: string; tool: string }) =>
    g.plugin === 'ssh' && g.tool === 'ssh_trust_host_key';

  it('lists a member local approval once with its mark, a shared one never twice', () => {
    const home: OwnedSource<null> = {
      owner: owner('a', 'on A'),
      plugins: [grantsOn('w_a', ['ssh_run'])],
    };
    const member: OwnedSource<null> = {
      owner: owner('b', 'on B'),
      plugins: [grantsOn('w_b', ['ssh_run', 'ssh_trust_host_key'])],
    };
    const rows = ownedGrants(home, [member], workspaceGrants, local);
    expect(rows.map((r) => [r.grant.tool, r.owner.key, r.mark])).toEqual([
      ['ssh_run', 'a', undefined],
      ['ssh_trust_host_key', 'b', 'on B'],
    ]);
  });

  it('counts every grant of a local kind, each marked with its machine', () => {
    const terminal = (workspaceId: string, id: string) =>
      ({
        id: 'terminal',
        tools: [],
        terminal_grants: [{ id, workspace_id: workspaceId, created_at: 1 }],
      }) as unknown as PluginInfo;
    const rows = ownedGrants(
      { owner: owner('a', 'on A'), plugins: [terminal('w_a', 'g1')] },
      [{ owner: owner('b', 'on B'), plugins: [terminal('w_b', 'g1'), terminal('w_x', 'g9')] }],
      workspaceTerminalGrants,
    );
    expect(rows.map((r) => [r.grant.id, r.owner.key, r.mark])).toEqual([
      ['g1', 'a', 'on A'],
      ['g1', 'b', 'on B'],
    ]);
  });
});
