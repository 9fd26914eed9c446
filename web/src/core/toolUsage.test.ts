// @vitest-environment node
import {
  callsLine,
  costLabel,
  fetchWorkspaceToolUsage,
  parseWorkspaceToolUsage,
  serverTokens,
  shortDate,
  toolsDeferred,
  usageFor,
  usageLine,
  windowPhrase,
  type WorkspaceToolUsage,
} from './toolUsage';

const DAY = 86_400_000;
const NOW = Date.UTC(2026, 9, 13, 12);
const github = {
  name: 'github',
  sessions_used: 2,
  calls: 14,
  last_used_at: NOW - DAY,
  tools: [{ name: 'search', calls: 14 }],
};
const answer = {
  window_days: 30,
  recording_since: NOW - 60 * DAY,
  sessions: 5,
  servers: [github],
  cost: {
    measured_at: NOW,
    vendor: 'claude',
    detail: 'full',
    servers: [{ name: 'github', tools: 40, loaded: 40, tokens: 13000 }],
  },
};

describe('parseWorkspaceToolUsage', () => {
  it('reads a whole answer, and ignores keys it does not know', () => {
    expect(parseWorkspaceToolUsage({ ...answer, later: 1 })).toEqual(answer);
    const withoutCost = parseWorkspaceToolUsage({ ...answer, cost: undefined });
    expect(withoutCost).not.toHaveProperty('cost');
    expect(withoutCost).toMatchObject({ window_days: 30, servers: [github] });
  });

  it.each([
    ['a server row with calls -1', { servers: [{ ...github, calls: -1 }] }],
    ['a tool row without calls', { servers: [{ ...github, tools: [{ name: 'x' }] }] }],
    ['a server row without a name', { servers: [{ ...github, name: 3 }] }],
    ['servers that are not a list', { servers: {} }],
    ['an infinite window', { window_days: Infinity }],
    ['a text session count', { sessions: '5' }],
    [
      'a cost row without loaded',
      { cost: { ...answer.cost, servers: [{ name: 'g', tools: 1, tokens: 1 }] } },
    ],
    ['a cost without a vendor', { cost: { ...answer.cost, vendor: undefined } }],
    ['a cost that is a list', { cost: [] }],
  ])('is null as a whole for %s', (_label, change) => {
    expect(parseWorkspaceToolUsage({ ...answer, ...change })).toBeNull();
  });

  it('reads a refusal as null', async () => {
    const refused = vi.fn(async () => {
      throw new Error('unknown request');
    });
    await expect(fetchWorkspaceToolUsage(refused, 'w1')).resolves.toBeNull();
    const ok = vi.fn(async () => answer);
    await expect(fetchWorkspaceToolUsage(ok, 'w1')).resolves.toEqual(answer);
    expect(ok).toHaveBeenCalledWith('workspace.tool_usage', { workspace_id: 'w1' });
  });
});

describe('wording', () => {
  const usage = parseWorkspaceToolUsage(answer) as WorkspaceToolUsage;

  it('names the window, or the start of a record younger than it', () => {
    expect(windowPhrase(usage, NOW)).toBe('in the last 30 days');
    expect(windowPhrase({ ...usage, recording_since: 0 }, NOW)).toBe('in the last 30 days');
    const since = NOW - 10 * DAY;
    expect(windowPhrase({ ...usage, recording_since: since }, NOW)).toBe(
      `since ${shortDate(since)}`,
    );
    expect(shortDate(Date.UTC(2026, 9, 3, 12), 'en-GB')).toBe('3 Oct');
  });

  it.each([
    [0, '0'],
    [999, '999'],
    [1000, '1k'],
    [13000, '13k'],
    [75400, '75.4k'],
    [999949, '999.9k'],
    [999950, '1M'],
    [1_500_000, '1.5M'],
  ])('serverTokens(%i) is %s', (tokens, text) => {
    expect(serverTokens(tokens)).toBe(text);
  });

  it('words calls, cost labels and deferred tools', () => {
    expect([callsLine(1), callsLine(0), callsLine(7)]).toEqual(['1 call', '0 calls', '7 calls']);
    expect([costLabel(true), costLabel(false)]).toEqual(['upfront', 'now']);
    expect(toolsDeferred(usage.cost?.servers ?? [])).toBe(false);
    expect(toolsDeferred([{ name: 'g', tools: 40, loaded: 3, tokens: 1 }])).toBe(true);
  });

  it('words a server usage line only when sessions were counted', () => {
    expect(usageLine(usageFor('github', usage), usage, NOW)).toBe(
      'Used in 2 of 5 sessions in the last 30 days',
    );
    expect(usageLine(usageFor('linear', usage), usage, NOW)).toBe('Not used in the last 30 days');
    expect(usageLine({ ...github, sessions_used: 0 }, usage, NOW)).toBe(
      'Not used in the last 30 days',
    );
    expect(usageLine(usageFor('github', usage), { ...usage, sessions: 0 }, NOW)).toBeNull();
    expect(usageLine(null, null, NOW)).toBeNull();
  });
});
