import { describe, expect, it } from 'vitest';
import type { Pane } from '../../core/types/machineState';
import {
  childDisconnectOffered,
  errorLine,
  parentDisconnectOffered,
  subSessionRows,
  subSessionSummary,
  subSessionTally,
  type ChildFacts,
} from './subSessions';

const pane = (over: Partial<Pane>): Pane => ({ id: 'parent', title: 'P', ...over }) as Pane;
const facts = (over: Partial<ChildFacts>): ChildFacts => ({
  unverified: false,
  waiting: false,
  exited: false,
  workingNow: false,
  ...over,
});

describe('subSessionTally', () => {
  it.each([
    [
      'done, failed, working',
      [facts({ outcome: 'done' }), facts({ outcome: 'failed' }), facts({ workingNow: true })],
      { total: 3, done: 1, failed: 1, workingNow: 1 },
    ],
    [
      'an unverified done is not done',
      [facts({ outcome: 'done', unverified: true })],
      { total: 1, done: 0 },
    ],
    [
      'an exited child does not need you',
      [facts({ waiting: true, exited: true }), facts({ waiting: true })],
      { needsYou: 1 },
    ],
    [
      'babysitting counts watching and attention',
      [facts({ watch: 'watching' }), facts({ watch: 'attention' }), facts({ watch: 'paused' })],
      { babysitting: 2 },
    ],
  ])('%s', (_, children, expected) => {
    expect(subSessionTally(children)).toMatchObject(expected);
  });

  it.each([
    [[facts({ outcome: 'done' })], '1 sub-session · 1 done'],
    [[facts({}), facts({ watch: 'watching' })], '2 sub-sessions · 0 done · 1 babysitting'],
  ])('summary %#', (children, text) => {
    expect(subSessionSummary(subSessionTally(children))).toBe(text);
  });
});

describe('rows and Disconnect', () => {
  const parent = pane({
    links: { children: [{ pane_id: 'c2' }, { pane_id: 'c1' }] },
    awaiting: {
      state: 'waiting',
      children: [
        { pane_id: 'c1', status: 'running' },
        { pane_id: 'c3', status: 'failed' },
      ],
    },
  });

  it('lists the connected children in link order, then the awaited ones', () => {
    expect(subSessionRows(parent).map((r) => [r.paneId, r.connected, r.awaiting?.status])).toEqual([
      ['c2', true, undefined],
      ['c1', true, 'running'],
      ['c3', false, 'failed'],
    ]);
  });

  it.each([
    ['connected, known, not awaited', 0, true, true, true],
    ['awaited by the parent', 1, true, true, false],
    ['not connected', 2, true, true, false],
    ['not known', 0, false, true, false],
    ['acting not allowed', 0, true, false, false],
  ])('a child %s', (_, index, known, canAct, offered) => {
    const row = subSessionRows(parent)[index];
    expect(row && childDisconnectOffered(row, known, canAct)).toBe(offered);
  });

  it.each([
    ['a lasting link', pane({ links: { parent: { pane_id: 'p' } } }), true],
    [
      'a parent that awaits it',
      pane({ links: { parent: { pane_id: 'p' } }, awaited_by: 'p' }),
      false,
    ],
    ['no lasting link', pane({ awaited_by: 'p' }), false],
  ])('the parent line with %s', (_, child, offered) => {
    expect(parentDisconnectOffered(child, true)).toBe(offered);
  });

  it('cuts an error line to 160 characters', () => {
    expect(errorLine('x'.repeat(161))).toBe(`${'x'.repeat(159)}…`);
    expect(errorLine('x'.repeat(160))).toBe('x'.repeat(160));
  });
});
