import { describe, expect, it } from 'vitest';
import type { PaneSchedule } from '../../schedules/schedule';
import type { AgentRow, ScriptRow } from '../work';
import {
  agentsTab,
  artifactsTab,
  babysitTab,
  blocksTab,
  cardsTab,
  cardTab,
  foldFor,
  initials,
  openRule,
  panelOpenKey,
  scheduleTab,
  shortCountdown,
  subsTab,
  SUBTALLY_EMPTY,
  tabName,
  type PanelKind,
  type PanelTab,
} from './panelTabs';

const tally = (over: Partial<typeof SUBTALLY_EMPTY>) => ({ ...SUBTALLY_EMPTY, ...over });

describe('tab builders', () => {
  it.each([
    [
      '1 failed',
      tally({ total: 3, done: 1, failed: 1 }),
      '1/3 · 1 failed',
      '1 of 3 done, 1 failed',
      'err',
      'fail',
    ],
    [
      'needs you',
      tally({ total: 2, done: 0, needsYou: 1 }),
      '0/2 · 1 needs you',
      '0 of 2 done, 1 needs you',
      'warn',
      'warn',
    ],
    ['all done', tally({ total: 2, done: 2 }), '2/2', '2 of 2 done', 'ok', undefined],
    ['some live', tally({ total: 2, done: 1 }), '1/2', '1 of 2 done', 'live', undefined],
  ])('sub-sessions, %s', (_, t, text, spoken, tone, attention) => {
    const tab = subsTab(t, '3 sub-sessions · 1 done');
    expect(tab?.state).toEqual({ text, spoken, tone });
    expect(tab?.attention).toBe(attention);
    expect(tab && tabName(tab)).toBe(`Sub-sessions, ${spoken}`);
  });

  it('gives no sub-sessions tab without children', () => {
    expect(subsTab(tally({}), '')).toBeNull();
  });

  const row = (outcome: AgentRow['outcome']): AgentRow => ({
    taskId: outcome,
    description: 'd',
    startedAt: 0,
    running: outcome === 'running',
    status: outcome,
    outcome,
  });

  it.each([
    ['a failure', ['failed', 'running'], null, '1 failed', 'fail', '1 running · 1 failed'],
    ['running', ['running', 'running', 'finished'], null, '2', undefined, '2 sub-agents running'],
    ['workflow', ['running'], { finished: 3, total: 5 }, '3/5', undefined, '1 sub-agent running'],
    [
      'a failure beats a workflow',
      ['failed'],
      { finished: 3, total: 5 },
      '1 failed',
      'fail',
      '1 failed',
    ],
    ['done', ['finished', 'stopped'], null, 'done', undefined, '1 finished · 1 stopped'],
  ] as const)('sub-agents, %s', (_, outcomes, workflow, text, attention, title) => {
    const tab = agentsTab(outcomes.map(row), workflow);
    expect(tab?.state?.text).toBe(text);
    expect(tab?.attention).toBe(attention);
    expect(tab?.title).toBe(title);
  });

  it('speaks the workflow count', () => {
    expect(agentsTab([row('running')], { finished: 3, total: 5 })?.state?.spoken).toBe(
      '3 of 5 workflow agents finished',
    );
    expect(agentsTab([] as ScriptRow[] & AgentRow[])).toBeNull();
  });

  it.each([
    [
      'both',
      { made: 2, linked: 1, newComments: 0 },
      '2 · 1 linked',
      'Artifacts: 2 made in this chat, 1 linked',
    ],
    ['made', { made: 1, linked: 0, newComments: 0 }, '1', 'Artifacts: 1 made in this chat'],
    ['linked', { made: 0, linked: 3, newComments: 0 }, '3 linked', 'Artifacts: 3 linked'],
    [
      'comments',
      { made: 1, linked: 0, newComments: 2 },
      '2 new comments',
      'Artifacts: 1 made in this chat',
    ],
  ])('artifacts, %s', (_, counts, text, title) => {
    const tab = artifactsTab(counts);
    expect(tab?.state?.text).toBe(text);
    expect(tab?.title).toBe(title);
  });

  it.each([
    ['one waiting', [{ words: 'blocked by', title: 'Build' }], 'Blocked by Build', 'waiting'],
    ['one blocking', [{ words: 'blocks', title: 'Deploy' }], 'Blocks Deploy', undefined],
    [
      'several',
      [
        { words: 'blocks', title: 'A' },
        { words: 'was blocked by', title: 'B' },
      ],
      'Blocking',
      '2',
    ],
  ])('blocking, %s', (_, lines, label, state) => {
    const tab = blocksTab(lines);
    expect(tab?.label).toBe(label);
    expect(tab?.state?.text).toBe(state);
  });

  const watchView = (tone: 'watching' | 'attention' | 'held' | 'done', over = {}) => ({
    view: { tone, glyph: 'eye' as const, word: 'PR', count: 0, stale: false, ...over },
    expired: false,
    targets: 'PR #12',
  });

  it.each([
    [
      'watching with a next check',
      { ...watchView('watching'), nextCheckAt: 65_000 },
      'next 1:05',
      undefined,
    ],
    ['watching', watchView('watching'), 'watching', undefined],
    [
      'late',
      { ...watchView('attention', { stale: true }), nextCheckAt: 5000 },
      'checks late · 0:05',
      'warn',
    ],
    ['expired', { ...watchView('attention'), expired: true }, 'Expired', 'warn'],
    ['held', watchView('held', { count: 2 }), '2 held', undefined],
    ['done', watchView('done'), 'done', undefined],
  ])('babysit, %s', (_, watch, text, attention) => {
    const tab = babysitTab(watch, 0);
    expect(tab?.state?.text).toBe(text);
    expect(tab?.attention).toBe(attention);
    expect(tab?.title).toBe('Babysitting PR #12');
  });
});

describe('schedule words', () => {
  const at = (h: number, m = 0, day = 18) => new Date(2026, 11, day, h, m).getTime();
  const now = at(12);
  const schedule = (over: Partial<PaneSchedule>): PaneSchedule => ({
    id: 's1',
    kind: 'once',
    instruction: 'go',
    status: 'scheduled',
    zone: 'UTC',
    runs: 0,
    max_runs: 1,
    missed: 0,
    started_at: 0,
    expires_at: 0,
    by: 'person',
    ...over,
  });
  const runText = () => 'Fri 18 Dec 12:30';

  it.each([
    ['today, ahead', [schedule({ next_due: at(12, 30) })], 'next in 30:00'],
    ['earlier today', [schedule({ next_due: at(9, 5) })], 'next 09:05'],
    ['another day', [schedule({ next_due: at(9, 5, 21) })], 'next Mon 09:05'],
    ['paused', [schedule({ status: 'paused' })], 'paused'],
    ['several live', [schedule({ next_due: at(13) }), schedule({ id: 's2' })], '2 · next in 1 h'],
  ])('%s', (_, live, text) => {
    expect(scheduleTab(live, undefined, now, runText)?.state?.text).toBe(text);
  });

  it('names several and speaks the count', () => {
    const tab = scheduleTab(
      [schedule({ next_due: at(13) }), schedule({ id: 's2' })],
      undefined,
      now,
      runText,
    );
    expect(tab?.label).toBe('Schedules');
    expect(tab?.title).toBe('2 schedules · next run Fri 18 Dec 12:30');
    expect(tab?.state?.spoken).toBe('2 schedules, next in 1 h');
  });

  it('reads an ended schedule muted, and none as no tab', () => {
    const tab = scheduleTab([], schedule({ status: 'completed' }), now, runText);
    expect(tab?.state?.text).toBe('done');
    expect(tab?.done).toBe(true);
    expect(scheduleTab([], undefined, now, runText)).toBeNull();
  });

  it.each([
    [['Jane Doe Smith'], 'JD'],
    [['ada', 'bo', 'cy'], 'A +2'],
    [[], ''],
  ])('initials of %j', (names, text) => {
    expect(initials(names)).toBe(text);
  });
});

describe('shortCountdown', () => {
  it.each([
    [0, '0:00'],
    [59_200, '1:00'],
    [3_599_000, '59:59'],
    [3_600_000, '1 h'],
    [-5000, '0:00'],
  ])('%d ms ahead reads %s', (ms, text) => {
    expect(shortCountdown(1000 + ms, 1000)).toBe(text);
  });
});

describe('foldFor', () => {
  const tab = (kind: PanelKind, attention?: 'warn'): PanelTab => ({
    kind,
    label: kind,
    title: kind,
    ...(attention ? { attention } : {}),
  });
  const tabs = [
    tab('subs'),
    tab('babysit', 'warn'),
    tab('agents'),
    tab('scripts'),
    tab('artifacts'),
  ];
  const widths = { subs: 100, babysit: 100, agents: 100, scripts: 100, artifacts: 100 };

  it.each([
    ['everything fits', 600, null, false, []],
    ['folds from the right', 400, null, false, ['scripts', 'artifacts']],
    ['skips the open tab', 400, 'artifacts', false, ['agents', 'scripts']],
    ['never folds attention', 150, null, false, ['subs', 'agents', 'scripts', 'artifacts']],
    ['a phone scrolls instead', 100, null, true, []],
  ] as const)('%s', (_, room, open, phone, folded) => {
    expect(foldFor(tabs, open, widths, room, 60, 0, phone)).toEqual(folded);
  });
});

describe('the open rule', () => {
  const set = (...kinds: PanelKind[]) => new Set(kinds);
  it.each([
    [
      'the first shown flag opens',
      set('scripts', 'babysit'),
      set('babysit', 'scripts'),
      set(),
      'babysit',
      [],
    ],
    ['a tab gone while drawn is forgotten', set('agents'), set(), set('agents'), null, ['agents']],
    ['a remount keeps Sub-agents', set('agents'), set(), set(), null, []],
    ['a gone babysit is forgotten at once', set('babysit'), set(), set(), null, ['babysit']],
  ])('%s', (_, flags, shown, drawn, open, forget) => {
    expect(openRule(flags, shown, drawn)).toEqual({ open, forget });
  });

  it('keys flags by machine and pane', () => {
    expect(panelOpenKey('m1', 'p1', 'agents')).not.toBe(panelOpenKey('m2', 'p1', 'agents'));
    expect(panelOpenKey('m1', 'p1', 'subs')).toMatch(/^tarvo\.substrip\.open\./);
  });
});

describe('card tabs', () => {
  it.each([
    ['no cards', { others: 0 }, null],
    [
      'other cards, none primary',
      { others: 2 },
      { label: 'Cards', title: '2 cards of this session, none primary', state: '2' },
    ],
    [
      'other cards needing the person',
      { others: 1, attention: 'sign in' },
      {
        label: 'Cards 1',
        title: '1 card of this session, none primary',
        state: 'sign in',
        attention: 'warn',
      },
    ],
    [
      'a primary with a title, others and assignees',
      {
        primary: { ref: '#3824', title: 'Pager', done: false, assignees: ['ana lima', 'Bo'] },
        others: 1,
      },
      { label: '#3824 +1', title: '#3824 Pager and 1 more card', state: 'AL +1' },
    ],
    [
      'a done primary',
      { primary: { ref: '#9', done: true }, others: 0 },
      { label: '#9', title: '#9', state: 'done' },
    ],
    [
      'a primary that is not accessible',
      { primary: { ref: '#9', done: true }, others: 3, attention: 'not accessible' },
      { label: '#9 +3', title: '#9 and 3 more cards', state: 'not accessible', attention: 'warn' },
    ],
  ])('Working card: %s', (_n, reading, want) => {
    const tab = cardTab(reading);
    if (want === null) return expect(tab).toBeNull();
    expect({
      label: tab?.label,
      title: tab?.title,
      state: tab?.state?.text,
      ...(tab?.attention === undefined ? {} : { attention: tab.attention }),
    }).toEqual(want);
  });

  it.each([
    [
      'waiting',
      { summary: 'Waiting for 1 of 2 cards', done: 1, total: 2, pending: 1 },
      '1/2',
      'live',
      false,
    ],
    [
      'all done',
      { summary: 'All 2 cards are done', done: 2, total: 2, pending: 0 },
      '2/2',
      'ok',
      true,
    ],
    [
      'a sign-in needed',
      {
        summary: 'Waiting for 1 of 1 card',
        done: 0,
        total: 1,
        pending: 1,
        attention: 'sign-in needed',
      },
      'sign-in needed',
      'warn',
      false,
    ],
  ])('Blocking cards: %s', (_n, reading, text, tone, done) => {
    const tab = cardsTab(reading);
    expect([
      tab?.label,
      tab?.title,
      tab?.state?.text,
      tab?.state?.tone,
      tab?.done === true,
    ]).toEqual(['Blocking cards', reading.summary, text, tone, done]);
  });
});
