import {
  clearMcpStatusCache,
  dotState,
  extraGroups,
  keepStatus,
  keptStatus,
  linkRevision,
  mcpKey,
  mcpLink,
  parseMcpStatus,
  patchKept,
  serverIcon,
  statusWords,
  switchedRow,
  type McpStatusRow,
} from './mcpStatus';

describe('parseMcpStatus', () => {
  it.each([
    ['not an object', 'connected', null],
    ['no servers list', { checked_at: 1 }, null],
    ['servers not a list', { checked_at: 1, servers: {} }, null],
    ['no checked_at', { servers: [] }, null],
    ['a checked_at that is not finite', { checked_at: Infinity, servers: [] }, null],
    ['an empty list', { checked_at: 5, servers: [] }, { checked_at: 5, servers: [] }],
    [
      'the error line kept',
      { checked_at: 5, servers: [], error: 'claude exited 1' },
      { checked_at: 5, servers: [], error: 'claude exited 1' },
    ],
  ])('%s', (_, reply, expected) => {
    expect(parseMcpStatus(reply)).toEqual(expected);
  });

  it.each([
    ['no name', { kind: 'server', state: 'connected' }, null],
    ['an empty name', { name: '', kind: 'server', state: 'connected' }, null],
    ['an unknown kind', { name: 'a', kind: 'tool', state: 'connected' }, null],
    ['a state that is not a text', { name: 'a', kind: 'server', state: 3 }, null],
    [
      'an unknown state reads "unknown"',
      { name: 'a', kind: 'server', state: 'starting' },
      { name: 'a', kind: 'server', state: 'unknown' },
    ],
    [
      'optional fields outside their values dropped',
      { name: 'a', kind: 'server', state: 'disabled', off: 'elsewhere', transport: 'ws', url: 7 },
      { name: 'a', kind: 'server', state: 'disabled' },
    ],
    [
      'every optional field kept',
      {
        name: 'a',
        kind: 'connector',
        state: 'failed',
        detail: 'gone',
        off: 'workspace',
        transport: 'http',
        command: 'x',
        url: 'https://a',
        source: 'session',
        observed_at: 1_700_000_000_000,
      },
      {
        name: 'a',
        kind: 'connector',
        state: 'failed',
        detail: 'gone',
        off: 'workspace',
        transport: 'http',
        command: 'x',
        url: 'https://a',
        source: 'session',
        observed_at: 1_700_000_000_000,
      },
    ],
    [
      'an observed time only for a session row',
      { name: 'a', kind: 'server', state: 'connected', source: 'configuration', observed_at: 9 },
      { name: 'a', kind: 'server', state: 'connected', source: 'configuration' },
    ],
    [
      'an observed time past the last date dropped',
      { name: 'a', kind: 'server', state: 'connected', source: 'session', observed_at: 9e15 },
      { name: 'a', kind: 'server', state: 'connected', source: 'session' },
    ],
    [
      'an observed time of 0 dropped',
      { name: 'a', kind: 'server', state: 'connected', source: 'session', observed_at: 0 },
      { name: 'a', kind: 'server', state: 'connected', source: 'session' },
    ],
  ])('a row with %s', (_, row, expected) => {
    const parsed = parseMcpStatus({ checked_at: 1, servers: [row] });
    expect(parsed?.servers).toEqual(expected === null ? [] : [expected]);
  });
});

describe('statusWords and dotState', () => {
  const row = (state: string, more: Partial<McpStatusRow> = {}) =>
    parseMcpStatus({ checked_at: 1, servers: [{ name: 'a', kind: 'server', state, ...more }] })
      ?.servers[0];
  it.each([
    ['connected', {}, 'Connected', 'ok'],
    ['needs_auth', {}, 'Needs sign-in', 'attention'],
    ['failed', {}, 'Not working', 'error'],
    ['disabled', { off: 'workspace' as const }, 'Off for this folder', 'off'],
    ['disabled', { off: 'machine' as const }, 'Off on this machine', 'off'],
    ['disabled', {}, 'Off on this machine', 'off'],
    ['pending', {}, 'Waiting for approval', 'attention'],
    ['starting', {}, null, 'none'],
  ])('%s %j reads %s with the %s dot', (state, more, words, dot) => {
    expect(statusWords(row(state, more))).toBe(words);
    expect(dotState(row(state, more))).toBe(dot);
  });

  it('a server the status does not name has no words and no dot', () => {
    expect(statusWords(undefined)).toBeNull();
    expect(dotState(undefined)).toBe('none');
  });
});

describe('switchedRow', () => {
  const full: McpStatusRow = {
    name: 'docs',
    kind: 'server',
    state: 'failed',
    detail: 'gone',
    transport: 'http',
    url: 'https://d',
    source: 'session',
    observed_at: 5,
  };
  it.each<[string, McpStatusRow, boolean, McpStatusRow]>([
    [
      'switched off keeps only the name and kind',
      full,
      false,
      { name: 'docs', kind: 'server', state: 'disabled', off: 'machine' },
    ],
    [
      'switched on drops what the last check said and reads from the configuration',
      full,
      true,
      {
        name: 'docs',
        kind: 'server',
        state: 'unknown',
        transport: 'http',
        url: 'https://d',
        source: 'configuration',
      },
    ],
    [
      'switched on without a source gains none',
      { name: 'x', kind: 'plugin', state: 'disabled', off: 'machine' },
      true,
      { name: 'x', kind: 'plugin', state: 'unknown' },
    ],
  ])('%s', (_, row, enabled, expected) => {
    expect(switchedRow(row, enabled)).toEqual(expected);
  });
});

describe('serverIcon', () => {
  it.each([
    [{ name: 'GitHub-Issues', transport: 'stdio' }, 'github'],
    [{ name: 'keepass', transport: 'http' }, 'key'],
    [{ name: 'team-vault' }, 'key'],
    [{ name: 'SECRETS' }, 'key'],
    [{ name: 'postgres' }, 'database'],
    [{ name: 'mysql-ro' }, 'database'],
    [{ name: 'sqlite' }, 'database'],
    [{ name: 'db', transport: 'stdio' }, 'database'],
    [{ name: 'Playwright' }, 'browser'],
    [{ name: 'browser-tools' }, 'browser'],
    [{ name: 'puppeteer' }, 'browser'],
    [{ name: 'files', transport: 'stdio' }, 'terminal'],
    [{ name: 'docs', transport: 'http' }, 'globe'],
    [{ name: 'events', transport: 'unknown' }, 'globe'],
  ])('%j wears the %s glyph', (server, icon) => {
    expect(serverIcon(server)).toBe(icon);
  });
});

describe('extraGroups', () => {
  it('groups the rows no scope configures, empty groups left out, the connectors by web app', () => {
    const status = parseMcpStatus({
      checked_at: 1,
      servers: [
        { name: 'docs', kind: 'server', state: 'connected' },
        { name: 'reviewer', kind: 'plugin', state: 'connected' },
        { name: 'Gmail', kind: 'connector', state: 'needs_auth' },
        { name: 'db', kind: 'server', state: 'pending' },
      ],
    });
    const groups = extraGroups(status, [
      { mcp: [{ name: 'docs', transport: 'http' }] },
      { mcp: [{ name: 'db', transport: 'stdio' }] },
    ]);
    expect(groups.map((g) => [g.label, g.rows.map((r) => r.name)])).toEqual([
      ['Plugin servers', ['reviewer']],
      ['Claude.ai connectors', ['Gmail']],
    ]);
  });
});

describe('kept answers', () => {
  beforeEach(() => clearMcpStatusCache());
  const status = (state: string) =>
    parseMcpStatus({ checked_at: 1, servers: [{ name: 'docs', kind: 'server', state }] })!;

  it('a machine-wide patch reaches every workspace of the link, a workspace one only its own', () => {
    const link = mcpLink('machine:m:connected', 'claude');
    const other = mcpLink('machine:m:connected', 'codex');
    for (const key of [mcpKey(link, null), mcpKey(link, 'w1'), mcpKey(other, null)])
      keepStatus(key, key.startsWith(other) ? other : link, status('connected'), 0);
    patchKept(
      mcpKey(link, 'w1'),
      link,
      switchedRow(status('connected').servers[0]!, false),
      'machine',
    );
    const states = [mcpKey(link, null), mcpKey(link, 'w1'), mcpKey(other, null)].map(
      (k) => keptStatus(k)?.status.servers[0]?.state,
    );
    expect(states).toEqual(['disabled', 'disabled', 'connected']);

    patchKept(
      mcpKey(link, null),
      link,
      { name: 'docs', kind: 'server', state: 'pending' },
      'workspace',
    );
    expect(keptStatus(mcpKey(link, null))?.status.servers[0]?.state).toBe('pending');
    expect(keptStatus(mcpKey(link, 'w1'))?.status.servers[0]?.state).toBe('disabled');
  });

  it('an answer asked before a patch of its link is dropped', () => {
    const link = mcpLink('c', 'claude');
    const askedAt = linkRevision(link);
    patchKept(
      mcpKey(link, null),
      link,
      { name: 'docs', kind: 'server', state: 'disabled' },
      'machine',
    );
    keepStatus(mcpKey(link, null), link, status('connected'), askedAt);
    expect(keptStatus(mcpKey(link, null))).toBeUndefined();
  });
});
