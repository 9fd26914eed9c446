// @vitest-environment node
import type { Pane } from '../core/types/machineState';
import { inTimeZone } from '../testing/timeZone';
import {
  agoLabel,
  cardRef,
  checksSuspended,
  isPullRequestUrl,
  prLabel,
  readWatch,
  staleAfterMs,
  watchCardHref,
  watchControl,
  watchHold,
  watchView,
  type PaneWatch,
} from './watch';

inTimeZone('UTC');

const PR = 'https://github.com/acme/app/pull/12';
const base = { id: 'w1', status: 'watching', pr: { url: PR } };
const read = (extra: Record<string, unknown>) => readWatch({ ...base, ...extra });
const watch = (extra: Record<string, unknown>): PaneWatch => {
  const w = read(extra);
  if (w === undefined) throw new Error('no watch');
  return w;
};
const pane = (extra: Partial<Pane> = {}): Pane => ({
  id: 'p1',
  kind: 'agent',
  title: 'a',
  status: 'running',
  ...extra,
});

describe('pull request links and card references', () => {
  it.each<[string, boolean]>([
    [PR, true],
    ['http://www.github.com/acme/app/pull/12', true],
    ['HTTPS://GITHUB.COM/acme/app/pull/12', true],
    ['  https://github.com/acme/app/pull/12  ', true],
    ['https://github.com/acme/app/pull/12/files', true],
    ['https://github.com/acme/app/pull/12?x=1#c', true],
    ['https://github.com/acme/app/pull/12a', false],
    ['https://github.com/acme/app/pull/12 and more', false],
    ['https://github.com/acme/app/issues/12', false],
    ['https://gitlab.com/acme/app/pull/12', false],
    ['ftp://github.com/acme/app/pull/12', false],
    ['https://github.com/acme/pull/12', false],
  ])('%s is a pull request link: %s', (text, ok) => {
    expect(isPullRequestUrl(text)).toBe(ok);
  });

  it.each<[string, string | undefined]>([
    ['#3536', '#3536'],
    ['3536', '#3536'],
    ['  3536 ', '#3536'],
    ['#0536', undefined],
    ['#12345678901', undefined],
    ['#1234567890', '#1234567890'],
    ['abc', undefined],
  ])('cardRef(%j) is %j', (text, ref) => {
    expect(cardRef(text)).toBe(ref);
  });

  it('labels a link by its parts and leaves other text alone', () => {
    expect(prLabel(PR)).toBe('acme/app#12');
    expect(prLabel('not a link')).toBe('not a link');
  });
});

describe('readWatch', () => {
  it.each<[string, unknown, boolean]>([
    ['no object', 'w', false],
    ['a list', [base], false],
    ['no id', { ...base, id: '' }, false],
    ['an unknown status', { ...base, status: 'sleeping' }, false],
    ['an issue link alone', { ...base, pr: { url: 'https://github.com/a/b/issues/1' } }, false],
    ['a session target alone', { id: 'w', status: 'watching', session: { pane: 'p2' } }, true],
    ['a pull request', base, true],
  ])('%s reads as a watch: %s', (_, raw, ok) => {
    expect(readWatch(raw) !== undefined).toBe(ok);
  });

  it('keeps a valid card when the pull request beside it is an issue link', () => {
    const w = readWatch({
      ...base,
      pr: { url: 'https://github.com/a/b/issues/1' },
      card: { ref: '#3536' },
    });
    expect(w?.pr).toBeUndefined();
    expect(w?.card?.ref).toBe('#3536');
  });

  it('stores a link trimmed', () => {
    expect(watch({ pr: { url: `  ${PR}` } }).pr?.url).toBe(PR);
  });

  it.each<[string, unknown, string | undefined]>([
    ['https', 'https://board.example/b/1', 'https://board.example/cards/3536'],
    ['http', 'http://board.example/b/1', undefined],
    ['no URL', 'board', undefined],
  ])('a card whose board_url is %s links to %j', (_, boardUrl, href) => {
    const card = watch({ pr: undefined, card: { ref: '#3536', board_url: boardUrl } }).card;
    expect(card).toBeDefined();
    expect(watchCardHref(card!)).toBe(href);
  });

  it.each<[unknown, number]>([
    [2.7, 2],
    [-1, 0],
    ['3', 0],
    [Infinity, 0],
    [NaN, 0],
    [5, 5],
  ])('pending %j reads %d', (pending, count) => {
    expect(watch({ pending }).pending).toBe(count);
  });

  it('leaves out an hourly rate of 0', () => {
    expect(watch({ max_wakeups_per_hour: 0 }).max_wakeups_per_hour).toBeUndefined();
    expect(watch({ max_wakeups_per_hour: 6 }).max_wakeups_per_hour).toBe(6);
  });

  it.each<[string, Record<string, unknown>, string | undefined]>([
    ['attention with a known reason', { status: 'attention', reason: 'failing' }, 'failing'],
    ['attention with an unknown reason', { status: 'attention', reason: 'moon' }, undefined],
    ['watching with a reason', { reason: 'failing' }, undefined],
  ])('%s keeps the reason %j', (_, extra, reason) => {
    expect(watch(extra).reason).toBe(reason);
  });

  it('reads an unknown attention reason as offering no control', () => {
    expect(watchControl(watch({ status: 'attention', reason: 'moon' }))).toBeUndefined();
    expect(
      watchView(watch({ status: 'attention', reason: 'moon' }), { now: 1, hold: [] }).tone,
    ).toBe('attention');
  });

  it.each<[unknown, string[] | undefined]>([
    [
      ['busy', 'busy', 'teatime', 'settled'],
      ['busy', 'settled'],
    ],
    [['teatime', 'nap'], ['other']],
    [[], []],
    ['busy', undefined],
  ])('held_by %j reads %j', (held, out) => {
    expect(watch({ held_by: held }).held_by).toEqual(out);
  });

  it('reads paused_by only on a paused watch', () => {
    expect(watch({ status: 'paused', paused_by: 'agent' }).paused_by).toBe('agent');
    expect(watch({ paused_by: 'agent' }).paused_by).toBeUndefined();
  });
});

describe('watchHold', () => {
  it.each<[string, Record<string, unknown>, Partial<Pane>, string[]]>([
    ['a daemon list wins over a settle', { held_by: [], pending: 2 }, { settled: true }, []],
    [
      'busy before settled is not blocked',
      { held_by: ['busy', 'settled'] },
      {},
      ['busy', 'settled'],
    ],
    ['no pending', { pending: 0 }, { settled: true }, []],
    [
      'a snooze before a settle',
      { pending: 1 },
      { settled: true, snoozed_until: 9e12 },
      ['snoozed'],
    ],
    ['settled', { pending: 1 }, { settled: true }, ['settled']],
    ['nothing holds', { pending: 1 }, {}, []],
  ])('%s', (_, extra, paneFields, hold) => {
    expect(watchHold(watch(extra), pane(paneFields))).toEqual(hold);
  });
});

describe('watchView', () => {
  const MIN33 = 33 * 60_000;
  const started = 1_000_000_000_000;
  it('uses 33 minutes as the default stale threshold', () => {
    expect(staleAfterMs()).toBe(1_980_000);
  });

  it.each<[string, Record<string, unknown>, number, string, string, boolean]>([
    ['at exactly 33 min', { checked_at: started }, MIN33, 'watching', 'eye', false],
    ['at 33 min + 1 s', { checked_at: started }, MIN33 + 1000, 'attention', 'clock', true],
    [
      'paused with suspended checks, long after',
      { status: 'paused', paused_by: 'user', checked_at: started },
      10 * MIN33,
      'paused',
      'pause',
      false,
    ],
    [
      'paused but a target still has a next check',
      {
        status: 'paused',
        paused_by: 'user',
        checked_at: started,
        pr: { url: PR, next_check_at: started + 1 },
      },
      10 * MIN33,
      'paused',
      'pause',
      true,
    ],
    [
      'session only, every polled target ended',
      {
        checked_at: started,
        pr: { url: PR, state: 'merged' },
        session: { pane: 'p2' },
      },
      10 * MIN33,
      'watching',
      'eye',
      false,
    ],
    ['held', { checked_at: started, held_by: ['busy'] }, 0, 'held', 'eye', false],
    ['attention', { status: 'attention', reason: 'failing' }, 0, 'attention', 'warning', false],
    [
      'manual resume',
      { coverage: { manual_resume: { reason: 'moon' } } },
      0,
      'attention',
      'warning',
      false,
    ],
    [
      'completed',
      { status: 'completed', pr: { url: PR, state: 'merged' } },
      0,
      'done',
      'check',
      false,
    ],
  ])('%s', (_, extra, after, tone, glyph, stale) => {
    const view = watchView(watch(extra), {
      now: started + after,
      hold: watch(extra).held_by ?? [],
    });
    expect([view.tone, view.glyph, view.stale]).toEqual([tone, glyph, stale]);
  });

  it('knows suspended checks by both signs', () => {
    expect(checksSuspended(watch({ status: 'paused', paused_by: 'user' }))).toBe(true);
    expect(checksSuspended(watch({ status: 'paused' }))).toBe(false);
    expect(checksSuspended(watch({ status: 'paused', paused_by: 'user', next_check_at: 5 }))).toBe(
      false,
    );
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['a pull request', {}, 'PR'],
    ['a card', { pr: undefined, card: { ref: '#1' } }, 'Card'],
    ['both', { card: { ref: '#1' } }, 'PR + card'],
    ['CI', { pr: undefined, ci: { repo: 'a/b', run_id: 3 } }, 'Waiting for CI'],
    ['all', { card: { ref: '#1' }, ci: { repo: 'a/b', run_id: 3 } }, 'PR + card + CI'],
    ['a session alone', { pr: undefined, session: { pane: 'p' } }, 'Waiting for session'],
    [
      'CI and a session',
      { pr: undefined, ci: { repo: 'a/b', run_id: 3 }, session: { pane: 'p' } },
      'CI + session',
    ],
    ['a pull request and an ended session', { session: { pane: 'p', state: 'unavailable' } }, 'PR'],
    ['a merged PR', { status: 'completed', pr: { url: PR, state: 'merged' } }, 'PR merged'],
    ['a done card', { status: 'completed', pr: undefined, card: { ref: '#1' } }, 'Card done'],
  ])('the pill word of %s is %j', (_, extra, word) => {
    expect(watchView(watch(extra), { now: 1, hold: [] }).word).toBe(word);
  });
});

describe('watchControl', () => {
  it.each<[string, Record<string, unknown>, string | undefined]>([
    ['paused', { status: 'paused' }, 'Resume'],
    [
      'at the wakeup limit',
      { status: 'attention', reason: 'wakeup_limit', max_wakeups: 100 },
      'Renew and resume',
    ],
    ['at a limit with no limits', { status: 'attention', reason: 'wakeup_limit' }, undefined],
    ['watching', {}, 'Pause'],
    ['self-healing', { status: 'attention', reason: 'signed_out' }, 'Pause'],
    ['session stopped', { status: 'attention', reason: 'session_stopped' }, undefined],
    ['completed', { status: 'completed' }, undefined],
  ])('%s offers %j', (_, extra, label) => {
    expect(watchControl(watch(extra))?.label).toBe(label);
  });
});

describe('agoLabel', () => {
  it.each<[number, string]>([
    [-5, 'just now'],
    [59_999, 'just now'],
    [120_000, '2 min ago'],
    [(47 * 60 + 59) * 60_000, '47 h ago'],
    [48 * 3_600_000, '2 d ago'],
  ])('%d ms is %j', (ms, text) => {
    expect(agoLabel(ms)).toBe(text);
  });
});
