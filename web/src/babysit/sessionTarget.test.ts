// @vitest-environment node
import { inTimeZone } from '../testing/timeZone';
import { readWatch, type PaneWatch } from './watch';
import {
  forgetSessionTitles,
  KNOWN_TITLES_MAX,
  rememberSessionTitle,
  sessionLineTail,
  sessionTargetParts,
  sessionWait,
  waitLine,
  waitSentence,
  waitSpan,
} from './sessionTarget';

inTimeZone('UTC');

const AT = Date.UTC(2026, 9, 16, 14, 10, 0);
const PR = 'https://github.com/acme/app/pull/12';
const watch = (extra: Record<string, unknown>): PaneWatch => {
  const w = readWatch({ id: 'w', status: 'watching', pr: { url: PR }, ...extra });
  if (w === undefined) throw new Error('no watch');
  return w;
};

describe('sessionTargetParts', () => {
  it.each<[string, Record<string, unknown>, boolean, string]>([
    [
      'a plain outcome',
      { state: 'reported', outcome: 'needs_review' },
      true,
      ': it reported needs review. It will not wake this session again.',
    ],
    [
      'a 33-letter outcome',
      { state: 'reported', outcome: 'a'.repeat(33) },
      true,
      ': it reported. It will not wake this session again.',
    ],
    [
      'a 32-letter outcome',
      { state: 'reported', outcome: 'a'.repeat(32) },
      true,
      `: it reported ${'a'.repeat(32)}. It will not wake this session again.`,
    ],
    [
      'prose',
      { state: 'reported', outcome: 'All done, Boss!' },
      true,
      ': it reported. It will not wake this session again.',
    ],
    [
      'closed',
      { state: 'unavailable', outcome: 'closed' },
      true,
      ': unavailable, it was closed or archived. It will not wake this session again.',
    ],
    ['live', { when: 'report' }, false, ', wakes when it reports.'],
  ])('%s', (_, extra, ended, after) => {
    const parts = sessionTargetParts(
      { pane: 'p', when: 'turn_end', ...extra } as never,
      ended,
      'Fixer',
    );
    expect(parts.after).toBe(after);
    expect(parts.name).toBe('Fixer');
  });

  it('names an unseen session "another session"', () => {
    expect(sessionTargetParts({ pane: 'p', when: 'turn_end' }, false, undefined).name).toBe(
      'another session',
    );
  });

  it('tells a paused watch to resume by hand', () => {
    expect(sessionLineTail(watch({ status: 'paused', session: { pane: 'p' } }))).toBe(
      'It will not wake this session by itself: resume by hand.',
    );
  });
});

describe('remembered titles', () => {
  beforeEach(forgetSessionTitles);

  it('keeps one machine’s name from another’s pane of the same id', () => {
    rememberSessionTitle('m1', 'p1', 'On one');
    rememberSessionTitle('m2', 'p1', 'On two');
    expect(rememberSessionTitle('m1', 'p1', null)).toBe('On one');
    expect(rememberSessionTitle('m2', 'p1', null)).toBe('On two');
  });

  it('drops the oldest once 201 are seen, keeping one read again', () => {
    rememberSessionTitle('m', 'first', 'First');
    rememberSessionTitle('m', 'kept', 'Kept');
    rememberSessionTitle('m', 'kept', 'Kept');
    for (let i = 0; i < KNOWN_TITLES_MAX - 1; i += 1) rememberSessionTitle('m', `p${i}`, `T${i}`);
    expect(rememberSessionTitle('m', 'first', null)).toBeUndefined();
    expect(rememberSessionTitle('m', 'kept', null)).toBe('Kept');
  });

  it('cleans a title it keeps', () => {
    expect(rememberSessionTitle('m', 'p', 'a\u202e\nb')).toBe('a b');
  });
});

describe('waits', () => {
  it.each<[number, string]>([
    [59_000, '<1m'],
    [8 * 60_000, '8m'],
    [2 * 3_600_000, '2h'],
    [(47 * 60 + 59) * 60_000, '47h 59m'],
    [48 * 3_600_000, '2d'],
    [-1, '<1m'],
  ])('waitSpan(%d) is %j', (ms, text) => {
    expect(waitSpan(ms)).toBe(text);
  });

  it('waits for CI first, with the session among the rest', () => {
    const w = watch({
      ci: { repo: 'a/b', run_id: 1, since: AT - 8 * 60_000 },
      session: { pane: 'p' },
      card: { ref: '#3536' },
    });
    const wait = sessionWait(w, [], 'Fixer');
    expect(wait).toMatchObject({
      target: 'ci',
      text: 'Waiting for CI',
      also: ['Fixer', 'PR #12', 'card #3536'],
    });
    expect(waitLine(wait!, AT)).toBe('Waiting for CI · 8m');
    expect(waitSentence(wait!, w, AT)).toBe(
      'Waiting for CI since 14:02; also Fixer, PR #12 and card #3536.',
    );
  });

  it('shows no span without a since, and a paused wait names no next check', () => {
    const w = watch({
      status: 'paused',
      pr: undefined,
      card: { ref: '#3536' },
      next_check_at: AT + 60_000,
    });
    const wait = sessionWait(w, [], undefined)!;
    expect(waitLine(wait, AT)).toBe('Waiting for card #3536 · paused');
    expect(waitSentence(wait, w, AT)).toBe(
      'Waiting for card #3536. Babysitting is paused: resume it to be woken.',
    );
  });

  it('has no wait for a watch in attention', () => {
    expect(
      sessionWait(watch({ status: 'attention', reason: 'failing' }), [], null),
    ).toBeUndefined();
  });
});
