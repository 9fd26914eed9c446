// @vitest-environment node
import {
  fuzzyScore,
  hiddenLine,
  looksLikeIdFragment,
  moreLine,
  nextScope,
  offeredScopes,
  parseQuery,
  rankBy,
  sessionIdMatch,
  sessionResults,
  splitLayoutFor,
  type SessionFilters,
} from './palette';
import { paletteSession } from './paletteTestkit';

const session = paletteSession;

const NO_FILTERS: SessionFilters = {
  workspaces: new Set(),
  hideSettled: false,
  hideSnoozed: false,
};

describe('the query', () => {
  it.each([
    ['  > restart ', 'actions', 'restart'],
    ['@build', 'sessions', 'build'],
    ['/ review', 'slash', 'review'],
    [': t_abc', 'session-id', 't_abc'],
    ['  ssh vps  ', 'all', 'ssh vps'],
    ['a>b', 'all', 'a>b'],
  ])('%j reads as %s %j', (query, mode, term) => {
    expect(parseQuery(query)).toEqual({ mode, term });
  });
});

describe('the fuzzy ranking', () => {
  it.each([
    ['ssh to vps', 'ssh vps', true],
    ['ssh to vps', 'vps ssh', false],
    ['Build', 'bld', true],
    ['Build', 'blx', false],
    ['Ångström notes', 'ån', true],
  ])('%j against %j matches: %s', (text, term, matches) => {
    expect(fuzzyScore(text, term) !== null).toBe(matches);
  });

  it('ranks a run at a word start over a scattered match, ties in the incoming order', () => {
    const rows = ['a scattered text', 'the text', 'second text', 'text'];
    expect(rankBy(rows, 'text', (r) => r)).toEqual([
      'second text',
      'text',
      'the text',
      'a scattered text',
    ]);
    expect(rankBy(['sxyz', 'sabc'], 's', (r) => r)).toEqual(['sxyz', 'sabc']);
    expect(rankBy(['b', 'a'], '', (r) => r)).toEqual(['b', 'a']);
  });
});

describe('sessions found by id and by title', () => {
  const sessions = [
    session('t_0123456789ab', 'alpha'),
    session('t_5abc', 'beta', { sessionId: 'conv-77' }),
    session('t_zz', 't_0123 notes'),
  ];

  it.each([
    ['t_0123456789ab', 'exact', 't_0123456789ab'],
    ['T_0123', 'partial', 't_0123456789ab'],
    ['conv-77', 'exact', 't_5abc'],
    ['nothing', null, 't_zz'],
  ])('%j matches %s', (term, want, tab) => {
    expect(
      sessionIdMatch(
        term,
        sessions.find((s) => s.tabId === tab)!,
      ),
    ).toBe(want);
  });

  it('puts a pasted 12-character id first, and searches a 5-character fragment as a title', () => {
    expect(looksLikeIdFragment('t_0123456789ab')).toBe(true);
    expect(looksLikeIdFragment('t_012')).toBe(false);
    const byId = sessionResults(sessions, 't_0123456789ab', false, NO_FILTERS, 0, false);
    expect(byId.rows.map((r) => [r.session.tabId, r.showIds])).toEqual([['t_0123456789ab', true]]);
    const fragment = sessionResults(sessions, 't_012', false, NO_FILTERS, 0, false);
    expect(fragment.rows.map((r) => [r.session.tabId, r.showIds])).toEqual([['t_zz', false]]);
  });

  it('keeps an id match ahead of the cut, and cuts 60 matches to 50 with the rest counted', () => {
    const many = Array.from({ length: 59 }, (_, i) => session(`t_${i}`, `work ${i}`));
    const named = session('t_work00000000', 'other');
    const found = sessionResults([...many, named], 't_work00000000', false, NO_FILTERS, 0, false);
    expect(found.rows[0]?.session.tabId).toBe('t_work00000000');
    const all = sessionResults(
      [...many, session('t_last', 'work last')],
      'work',
      false,
      NO_FILTERS,
      0,
      false,
    );
    expect([all.rows.length, all.more]).toEqual([50, 10]);
    expect(moreLine(all.more)).toBe('10 more matches, refine your search');
    expect(moreLine(1)).toBe('1 more match, refine your search');
  });

  it('lists every session with its ids under ":" and an empty term', () => {
    const listed = sessionResults(sessions, '', true, NO_FILTERS, 0, false);
    expect(listed.rows.map((r) => r.showIds)).toEqual([true, true, true]);
  });
});

describe('filters and the hidden line', () => {
  const sessions = [
    session('t1', 'build', { settled: true }),
    session('t2', 'build two', { settled: true, snoozedUntil: 5000 }),
    session('t3', 'build three', { workspaceId: 'w2' }),
    session('t4', 'build four'),
  ];

  it('counts each hidden match under the first filter that hides it', () => {
    const filters: SessionFilters = {
      workspaces: new Set([JSON.stringify(['local', 'w1'])]),
      hideSettled: true,
      hideSnoozed: true,
    };
    const found = sessionResults(sessions, 'build', false, filters, 1000, false);
    expect(found.rows.map((r) => r.session.tabId)).toEqual(['t4']);
    expect(found.hidden).toEqual({ workspace: 1, snoozed: 1, settled: 1 });
    // A snooze that ran out no longer hides its session.
    const later = sessionResults(
      sessions,
      'build',
      false,
      { ...filters, hideSettled: false },
      6000,
      false,
    );
    expect(later.rows.map((r) => r.session.tabId)).toEqual(['t1', 't2', 't4']);
  });

  it.each([
    [{ workspace: 0, snoozed: 0, settled: 1 }, '1 settled session hidden'],
    [{ workspace: 0, snoozed: 2, settled: 1 }, '1 settled and 2 snoozed sessions hidden'],
    [{ workspace: 1, snoozed: 0, settled: 0 }, '1 session in other workspaces hidden'],
    [
      { workspace: 3, snoozed: 1, settled: 0 },
      '1 snoozed session hidden; 3 sessions in other workspaces hidden',
    ],
    [{ workspace: 0, snoozed: 0, settled: 0 }, null],
  ])('%j reads %j', (hidden, line) => {
    expect(hiddenLine(hidden)).toBe(line);
  });
});

describe('scopes and splits', () => {
  it('offers only what the selection allows and cycles through it', () => {
    expect(offeredScopes(false, false)).toEqual(['all']);
    expect(nextScope('all', offeredScopes(false, false))).toBe('all');
    const all = offeredScopes(true, true);
    expect(['all', 'workspace', 'session'].map((s) => nextScope(s as never, all))).toEqual([
      'workspace',
      'session',
      'all',
    ]);
  });

  it.each([
    [1, 'single', 'split-h'],
    [1, 'grid', 'grid'],
    [2, 'split-h', 'grid'],
    [3, 'grid', 'grid'],
    [4, 'grid', null],
  ] as const)('%i panes in %s split to %s', (panes, remembered, want) => {
    expect(splitLayoutFor(panes, remembered)).toBe(want);
  });
});
