// @vitest-environment node
import { readCodexConversations } from './codexConversations';

const id = (n: number) => `0000000${n}-aaaa-4bbb-8ccc-${String(n).padStart(12, '0')}`;
const row = (n: number) => ({
  session_id: id(n),
  updated_at: 1_700_000_000_000 + n,
  tracked: false,
  live_elsewhere: 'unknown',
});
const inventory = (conversations: unknown[], more: Record<string, unknown> = {}) => ({
  source: 'codex_home_sessions',
  conversations,
  truncated: false,
  incomplete: false,
  ...more,
});

describe('readCodexConversations', () => {
  it('reads rows and folds truncation into incomplete', () => {
    const rows = [{ ...row(1), title: 'Fix CI', folder: '/src/app' }, row(2)];
    expect(readCodexConversations(inventory(rows))).toEqual(inventory(rows));
    expect(readCodexConversations(inventory([], { truncated: true })).incomplete).toBe(true);
  });

  it.each([
    ['another source', inventory([], { source: 'elsewhere' })],
    ['201 rows', inventory(Array.from({ length: 201 }, (_, n) => row(n % 10)))],
    ['a text truncated flag', inventory([], { truncated: 'no' })],
    ['a list', []],
  ])('throws "Unreadable inventory" for %s', (_label, value) => {
    expect(() => readCodexConversations(value)).toThrow('Unreadable inventory');
  });

  it.each([
    ['a repeated session id', [row(1), row(1)]],
    ['a repeated id in another case', [row(1), { ...row(1), session_id: id(1).toUpperCase() }]],
    ['an id that is not a UUID', [{ ...row(1), session_id: 'abc' }]],
    ['a negative time', [{ ...row(1), updated_at: -1 }]],
    ['a fractional time', [{ ...row(1), updated_at: 1.5 }]],
    ['live elsewhere "yes"', [{ ...row(1), live_elsewhere: 'yes' }]],
    ['a numeric title', [{ ...row(1), title: 7 }]],
    ['a text tracked flag', [{ ...row(1), tracked: 'true' }]],
    ['a row that is not an object', ['x']],
  ])('throws "Unreadable conversation" for %s', (_label, rows) => {
    expect(() => readCodexConversations(inventory(rows))).toThrow('Unreadable conversation');
  });
});
