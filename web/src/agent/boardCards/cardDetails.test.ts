import { describe, expect, it } from 'vitest';
import {
  afterRead,
  assigneesFact,
  cardFacts,
  cardTrouble,
  formatCardMinutes,
  readCardDetails,
  type CardDetailsView,
} from './cardDetails';

const ok = {
  ref: '#7',
  url: 'https://b.example/cards/7',
  status: 'ok',
  checked_at: 't',
  logged_minutes: 30,
};

describe('readCardDetails', () => {
  it.each([
    ['the card asked about', ok, 'ok'],
    ["another card's ref", { ...ok, ref: '#8' }, null],
    ['an unknown status', { ...ok, status: 'great' }, null],
    ['"ok" without logged minutes', { ...ok, logged_minutes: undefined }, null],
    ['negative minutes', { ...ok, logged_minutes: -1 }, null],
    ['an empty assignee', { ...ok, assignees: ['Ann', ''] }, null],
    [
      'signed out needs no minutes',
      { ref: '#7', url: '', status: 'signed_out', checked_at: 't' },
      'signed_out',
    ],
    ['no url', { ...ok, url: 3 }, null],
  ])('%s', (_n, raw, status) => {
    expect(readCardDetails(raw, '#7')?.status ?? null).toBe(status);
  });

  it('keeps the facts it knows and drops wrong-typed ones', () => {
    const got = readCardDetails(
      { ...ok, title: 'Fix', estimate_minutes: 90, done: true, running: 'yes', assignees: ['Ann'] },
      '#7',
    );
    expect(got).toEqual({
      ...ok,
      title: 'Fix',
      estimate_minutes: 90,
      done: true,
      assignees: ['Ann'],
    });
  });
});

describe('afterRead', () => {
  const good = readCardDetails(ok, '#7');
  it('keeps a good answer stale after one failure and the tab says unavailable after two', () => {
    const first = afterRead(null, good, '#7');
    expect(first).toEqual({ reply: good, stale: false, failures: 0 });
    const once = afterRead(first, null, '#7');
    expect(once).toEqual({ reply: good, stale: true, failures: 1 });
    expect(cardTrouble(once, true)).toBeNull();
    const twice = afterRead(once, null, '#7');
    expect(twice).toEqual({ reply: good, stale: true, failures: 2 });
    expect(cardTrouble(twice, true)).toBe('failed');
    expect(afterRead(twice, good, '#7')).toEqual({ reply: good, stale: false, failures: 0 });
  });

  it('becomes a failed answer without an earlier good one', () => {
    const view = afterRead(null, null, '#7');
    expect(view.reply.status).toBe('failed');
    expect(view).toMatchObject({ stale: false, failures: 1 });
  });

  it.each([
    ['not found', 'not_found', true, 'not_found'],
    ['signed out', 'signed_out', true, 'sign_in'],
    ['expired', 'expired', false, 'sign_in'],
  ] as const)('cardTrouble: %s', (_n, status, checked, trouble) => {
    const view: CardDetailsView = {
      reply: { ref: '#7', url: '', status, checked_at: '' },
      stale: false,
      failures: 0,
    };
    expect(cardTrouble(view, checked)).toBe(trouble);
  });
});

describe('formatCardMinutes', () => {
  it.each([
    [0, '0m'],
    [45, '45m'],
    [60, '1h'],
    [65, '1h05'],
    [90, '1h30'],
    [120, '2h'],
  ])('%i', (minutes, text) => {
    expect(formatCardMinutes(minutes)).toBe(text);
  });
});

describe('the strip facts', () => {
  const view = (extra: Record<string, unknown>, status = 'ok'): CardDetailsView => ({
    reply: readCardDetails({ ...ok, status, ...extra }, '#7')!,
    stale: false,
    failures: 0,
  });
  it.each<[string, CardDetailsView | null, string[]]>([
    ['before the first answer', null, ['Reading card…']],
    [
      'both estimates, partial and running',
      view({
        estimate_minutes: 90,
        agent_estimate_minutes: 65,
        logged_partial: true,
        running: true,
        column: 'Doing',
      }),
      ['Doing', 'Est 1h30 (agent 1h05)', 'Clocked (you) 30m+, running'],
    ],
    [
      'the agent estimate alone',
      view({ agent_estimate_minutes: 45 }),
      ['Est 45m (agent)', 'Clocked (you) 30m'],
    ],
    [
      'a column that only repeats Done',
      view({ column: 'Done', done: true }),
      ['No estimate', 'Clocked (you) 30m'],
    ],
    ['signed out', view({}, 'signed_out'), ['Sign in to Quillet in Settings']],
    ['expired', view({}, 'expired'), ['Sign in to Quillet in Settings']],
    ['not found', view({}, 'not_found'), ['Card not accessible']],
    ['failed', view({}, 'failed'), ['Card details unavailable']],
  ])('%s', (_n, v, facts) => {
    expect(cardFacts(v)).toEqual(facts);
  });

  it.each<[string, unknown, string | undefined]>([
    ['no list', undefined, undefined],
    ['nobody', [], 'Unassigned'],
    ['two names', ['Ana', 'Bo'], 'Assigned: Ana, Bo'],
  ])('assignees: %s', (_n, assignees, words) => {
    expect(assigneesFact(view(assignees === undefined ? {} : { assignees }))).toBe(words);
  });
});
