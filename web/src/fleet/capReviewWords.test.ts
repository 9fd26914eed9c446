// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { DecisionResult, ReviewRow } from './capReview';
import {
  kindNoun,
  refusalLine,
  reviewTitle,
  runLines,
  sharedIntro,
  takeUpdatesExplainer,
  waitingLine,
} from './capReviewWords';

const row = (kind: 'skill' | 'plugin', over: Partial<ReviewRow> = {}): ReviewRow => ({
  id: `${kind}|x`,
  key: `cap.${kind}.x`,
  name: 'x',
  kind,
  digest: 'd',
  newVersion: false,
  defKey: 'd|1|1|0',
  cap: null,
  files: 1,
  size: 1,
  exec: 0,
  ...over,
});

describe('the words of a review', () => {
  it.each([
    [[row('skill')], 'Review 1 skill for B'],
    [[row('skill'), row('skill')], 'Review 2 skills for B'],
    [[row('plugin'), row('plugin')], 'Review 2 plugins for B'],
    [[row('plugin'), row('skill')], 'Review 2 skills and plugins for B'],
  ])('titles %#: %s', (rows, title) => {
    expect(reviewTitle(rows, 'B')).toBe(title);
  });

  it.each([
    [{ fresh: 2, versions: 0, freshKinds: ['skill'] }, '2 new skills wait for approval on B.'],
    [{ fresh: 1, versions: 0, freshKinds: ['plugin'] }, '1 new plugin waits for approval on B.'],
    [{ fresh: 0, versions: 1, freshKinds: [] }, '1 new version waits for approval on B.'],
    [
      { fresh: 1, versions: 2, freshKinds: ['skill', 'plugin'] },
      '1 new skills and plugins and 2 new versions wait for approval on B.',
    ],
  ] as const)('banner %#', (waiting, line) => {
    expect(waitingLine(waiting, 'B')).toBe(line);
  });

  it.each<[Omit<DecisionResult & { ok: false }, 'key' | 'ok'>, string]>([
    [{ code: 'invalid_state', reason: 'not_held' }, 'B does not hold the files yet'],
    [{ code: 'invalid_state', reason: 'changed' }, 'B holds another version now'],
    [{ code: 'over_cap', message: 'at most 384' }, 'B keeps as many decisions as it can'],
    [
      { code: 'not_found', message: 'cap.skill.x is not shared with this machine.' },
      'cap.skill.x is not shared with this machine',
    ],
    [{ message: 'no answer for this item' }, 'no answer for this item'],
    [{}, 'refused'],
  ])('refusal %#: %s', (why, line) => {
    expect(refusalLine({ key: 'k', ok: false, ...why }, 'B')).toBe(line);
  });

  it('says a changed refusal under its row on the machine under review, as a line elsewhere', () => {
    const results: DecisionResult[] = [
      { key: 'cap.skill.a', ok: true },
      { key: 'cap.skill.b', ok: false, code: 'invalid_state', reason: 'changed' },
      { key: 'cap.skill.c', ok: false, code: 'invalid_state', reason: 'not_held' },
    ];
    const name = (key: string) => key.slice('cap.skill.'.length);
    expect(runLines(results, 'Approved', 'B', name, true)).toEqual({
      lines: ['Approved 1 on B.', 'c on B: B does not hold the files yet.'],
      changed: ['cap.skill.b'],
    });
    expect(runLines(results, 'Approved', 'C', name, false).lines).toEqual([
      'Approved 1 on C.',
      'b on C: C holds another version now.',
      'c on C: C does not hold the files yet.',
    ]);
  });

  it('names the source only when every row shares it and its sharer', () => {
    const cap = (from: string, by: string) => ({ sharedFrom: from, sharedBy: by }) as never;
    const nameOf = (id: string) => (id === 'm_a' ? 'A' : null);
    expect(sharedIntro([row('skill', { cap: cap('m_a', 'laptop') })], nameOf)).toBe(
      'Shared from A by laptop. ',
    );
    expect(
      sharedIntro(
        [row('skill', { cap: cap('m_a', 'laptop') }), row('skill', { cap: cap('m_a', 'desk') })],
        nameOf,
      ),
    ).toBe('');
    expect(kindNoun(1, ['plugin'])).toBe('plugin');
    expect(takeUpdatesExplainer().startsWith('Later versions')).toBe(true);
    expect(takeUpdatesExplainer('B').startsWith('On B, later versions')).toBe(true);
  });
});
