// @vitest-environment node
import {
  TARVO_TOOL_SERVER,
  claudeToolHint,
  claudeToolRows,
  claudeToolValueFor,
  claudeToolsApi,
  claudeToolsSetParams,
  inheritedOn,
  machineClaudeToolValue,
  offInTarvoSessions,
  onHere,
  readClaudeToolSwitches,
  type ClaudeToolRow,
  type StoredClaudeTools,
} from './claudeTools';

const server = (name: string): ClaudeToolRow => ({ kind: 'server', name, claudeOn: true });
const plugin = (name: string, claudeOn = true): ClaudeToolRow => ({
  kind: 'plugin',
  name,
  claudeOn,
});
const stored = (
  machine: Partial<StoredClaudeTools['machine']>,
  workspace?: Partial<StoredClaudeTools['machine']>,
): StoredClaudeTools => ({
  machine: { servers: {}, plugins: {}, ...machine },
  ...(workspace ? { workspace: { servers: {}, plugins: {}, ...workspace } } : {}),
});

describe('readClaudeToolSwitches', () => {
  it('keeps only "on" and "off", as own names', () => {
    const reply = JSON.parse(
      '{"machine":{"servers":{"gh":"off","x":"maybe","__proto__":"on"},"plugins":[]},"workspace":{"plugins":{"p":"on"}}}',
    );
    const read = readClaudeToolSwitches(reply);
    expect(Object.entries(read?.machine.servers ?? {})).toEqual([
      ['gh', 'off'],
      ['__proto__', 'on'],
    ]);
    expect(read?.machine.plugins).toEqual({});
    expect(read?.workspace?.plugins).toEqual({ p: 'on' });
  });

  it.each([[null], [{}], [{ machine: [] }], [{ machine: 'on' }]])('is null for %j', (reply) => {
    expect(readClaudeToolSwitches(reply)).toBeNull();
  });

  it('lists and sets through the requester', async () => {
    const requester = vi.fn(async () => ({ machine: {} }));
    const api = claudeToolsApi(requester);
    await expect(api.list('w1')).resolves.toEqual({ machine: { servers: {}, plugins: {} } });
    await api.set(claudeToolsSetParams(server('gh'), 'off'));
    expect(requester.mock.calls).toEqual([
      ['claude_tools.list', { workspace_id: 'w1' }],
      ['claude_tools.set', { servers: { gh: 'off' } }],
    ]);
  });
});

describe('claudeToolRows', () => {
  it('lists servers then plugins by name, with stored names the scopes lack', () => {
    const scopes = [
      {
        mcp: [{ name: 'linear' }, { name: '' }, { name: TARVO_TOOL_SERVER }],
        plugins: [{ name: 'zed', enabled: false }],
      },
      {
        mcp: [{ name: 'github' }, { name: 'linear' }],
        plugins: [{ name: 'alpha', enabled: 'no' }],
      },
    ];
    const rows = claudeToolRows(
      scopes,
      stored({ servers: { aws: 'off' } }, { plugins: { beta: 'on' } }),
    );
    expect(rows).toEqual([
      server('aws'),
      server('github'),
      server('linear'),
      plugin('alpha'),
      plugin('beta'),
      plugin('zed', false),
    ]);
  });
});

describe('switch rules', () => {
  it.each([
    // row, stored, onHere, hint
    [server('gh'), stored({}), true, null],
    [plugin('p', false), stored({}), false, "Off in Claude's settings"],
    [server('gh'), stored({ servers: { gh: 'off' } }), false, 'Off on this machine'],
    [plugin('p', false), stored({ plugins: { p: 'on' } }), true, 'On on this machine'],
    [
      server('gh'),
      stored({ servers: { gh: 'off' } }, { servers: { gh: 'on' } }),
      true,
      'On here, off on this machine',
    ],
    [server('gh'), stored({}, { servers: { gh: 'on' } }), true, 'On here'],
    [server('gh'), stored({}, { servers: { gh: 'off' } }), false, 'Off here'],
    [server('constructor'), stored({}), true, null],
  ])('%j with %j: on here %s, hint %j', (row, s, on, hint) => {
    expect(onHere(row, s)).toBe(on);
    expect(claudeToolHint(row, s)).toBe(hint);
  });

  it('stores "inherit" when the wanted state is the inherited one', () => {
    const p = plugin('p');
    expect(claudeToolValueFor(p, stored({}), true)).toBe('inherit');
    expect(claudeToolValueFor(p, stored({}), false)).toBe('off');
    const off = stored({ plugins: { p: 'off' } });
    expect(inheritedOn(p, off)).toBe(false);
    expect(claudeToolValueFor(p, off, true)).toBe('on');
    expect(claudeToolValueFor(p, off, false)).toBe('inherit');
    expect(offInTarvoSessions(p, off)).toBe(true);
    expect(offInTarvoSessions(p, stored({}, { plugins: { p: 'off' } }))).toBe(false);
  });

  it('builds set parameters and machine values', () => {
    expect(claudeToolsSetParams(plugin('p'), 'inherit', 'w1')).toEqual({
      workspace_id: 'w1',
      plugins: { p: 'inherit' },
    });
    expect([machineClaudeToolValue(true), machineClaudeToolValue(false)]).toEqual([
      'off',
      'inherit',
    ]);
  });
});
