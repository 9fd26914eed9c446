// @vitest-environment node
import {
  categoryKind,
  forgetContextAnswer,
  freshContextAnswer,
  parseContextAnswer,
  parseMcpServerCost,
  rememberContextAnswer,
  subscribeContextAnswers,
  type ContextUsage,
} from './contextUsage';

const full = {
  available: true,
  detail: 'full',
  model: 'opus',
  total_tokens: 52000,
  max_tokens: 200000,
  percentage: 26,
  auto_compact: { enabled: true, threshold: 0.8 },
  categories: [
    { name: 'Messages', tokens: 40000, kind: 'used' },
    { name: 'Deferred tools', tokens: 900, kind: 'deferred' },
    { name: 'Free space', tokens: 148000, kind: 'free' },
  ],
  memory_files: { items: [{ name: 'CLAUDE.md', detail: 'project', tokens: 1200 }] },
  mcp_tools: {
    items: [{ name: 'search', detail: 'github', tokens: 300, loaded: false }],
    more: { count: 4, tokens: 800 },
  },
  mcp_servers: [{ name: 'github', tools: 40, loaded: 3, tokens: 13000 }],
  messages: { user: 1, assistant: 2, tool_calls: 3, tool_results: 4, attachments: 0, other: 0 },
  api_usage: { input: 10, output: 20, cache_write: 30, cache_read: 40 },
};

describe('parseContextAnswer', () => {
  it('reads a full answer and an unavailable one', () => {
    expect(parseContextAnswer({ context: full })).toEqual(full);
    expect(parseContextAnswer({ context: { available: false, reason: 'not_running' } })).toEqual({
      available: false,
      reason: 'not_running',
    });
    expect(
      parseContextAnswer({ context: { available: false, reason: 'x', message: 'CLI said no' } }),
    ).toEqual({ available: false, reason: 'x', message: 'CLI said no' });
  });

  it.each([
    ['no context', {}],
    ['available as text', { context: { ...full, available: 'true' } }],
    ['an unknown detail', { context: { ...full, detail: 'rough' } }],
    ['a text total', { context: { ...full, total_tokens: '52000' } }],
    [
      'a category without tokens',
      { context: { ...full, categories: [{ name: 'x', kind: 'used' }] } },
    ],
    [
      'an item with a text detail count',
      { context: { ...full, skills: { items: [{ name: 's', tokens: -1 }] } } },
    ],
    [
      '21 items',
      { context: { ...full, agents: { items: Array(21).fill({ name: 'a', tokens: 1 }) } } },
    ],
    ['a server row that is a list', { context: { ...full, mcp_servers: [['github', 1, 1, 1]] } }],
    ['messages missing a count', { context: { ...full, messages: { user: 1 } } }],
    ['auto compact without enabled', { context: { ...full, auto_compact: {} } }],
    ['unavailable without a reason', { context: { available: false } }],
  ])('is null for %s', (_label, result) => {
    expect(parseContextAnswer(result)).toBeNull();
  });

  it('reads server cost rows strictly and unknown kinds as used', () => {
    expect(parseMcpServerCost({ name: 'g', tools: 2, loaded: 1, tokens: 5 })).toEqual({
      name: 'g',
      tools: 2,
      loaded: 1,
      tokens: 5,
    });
    expect(parseMcpServerCost({ name: 'g', tools: 2, loaded: NaN, tokens: 5 })).toBeNull();
    expect(['used', 'deferred', 'buffer', 'free', 'cached'].map(categoryKind)).toEqual([
      'used',
      'deferred',
      'buffer',
      'free',
      'used',
    ]);
  });
});

describe('the per-pane answer cache', () => {
  const answer = parseContextAnswer({ context: full }) as ContextUsage;
  const key = JSON.stringify(['m1', 'p1']);

  it('answers only while the feed reports the same used count and window', () => {
    const heard = vi.fn();
    const off = subscribeContextAnswers(heard);
    rememberContextAnswer(key, answer, 52000, 200000);
    expect(freshContextAnswer(key, 52000, 200000)).toBe(answer);
    expect(freshContextAnswer(key, 53000, 200000)).toBeNull();
    expect(freshContextAnswer(key, 52000, undefined)).toBeNull();
    expect(freshContextAnswer(JSON.stringify(['m2', 'p1']), 52000, 200000)).toBeNull();
    forgetContextAnswer(key);
    expect(freshContextAnswer(key, 52000, 200000)).toBeNull();
    expect(heard).toHaveBeenCalledTimes(2);
    off();
    rememberContextAnswer(key, answer, 1, 2);
    expect(heard).toHaveBeenCalledTimes(2);
    forgetContextAnswer(key);
  });
});
