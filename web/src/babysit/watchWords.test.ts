// @vitest-environment node
import { inTimeZone } from '../testing/timeZone';
import { readWatch, watchView, type HoldReason, type PaneWatch } from './watch';
import {
  stopConsequence,
  watchBannerLine,
  watchBannerNext,
  watchFacts,
  watchNote,
  watchStatusLine,
  watchTargetProblems,
} from './watchWords';

inTimeZone('UTC');

const AT = Date.UTC(2026, 9, 16, 7, 0, 0);
const PR = 'https://github.com/acme/app/pull/12';
const watch = (extra: Record<string, unknown>): PaneWatch => {
  const w = readWatch({ id: 'w', status: 'watching', pr: { url: PR }, ...extra });
  if (w === undefined) throw new Error('no watch');
  return w;
};

describe('watchStatusLine', () => {
  it.each<
    [
      string,
      Record<string, unknown>,
      { hold?: HoldReason[]; stale?: boolean; busy?: boolean },
      string,
      string,
    ]
  >([
    [
      'a merged pull request',
      { status: 'completed', pr: { url: PR, state: 'merged' } },
      {},
      'done',
      'Merged. Checks stopped.',
    ],
    [
      'a finished session watch',
      { status: 'completed', pr: undefined, session: { pane: 'p' } },
      {},
      'done',
      'Finished.',
    ],
    [
      'paused and stale',
      { status: 'paused', checked_at: AT - 40 * 60_000 },
      { stale: true },
      'attention',
      'Paused by you, and the last check was 40 min ago.',
    ],
    [
      'paused, session only',
      { status: 'paused', pr: undefined, session: { pane: 'p' } },
      {},
      'normal',
      'Paused by you; session events are held until you resume.',
    ],
    [
      'paused by the agent, suspended, pending',
      { status: 'paused', paused_by: 'agent', pending: 2 },
      {},
      'normal',
      'Paused by the agent. Checks are suspended; 2 updates are held until you resume.',
    ],
    [
      'paused by an older daemon',
      { status: 'paused', next_check_at: AT },
      {},
      'normal',
      'Paused by you. Checks keep running.',
    ],
    [
      'the wakeup limit with no limit',
      { status: 'attention', reason: 'wakeup_limit' },
      {},
      'attention',
      'Stopped waking the session: the wakeup limit was reached. Checks continue.',
    ],
    [
      'the wakeup limit of 100',
      { status: 'attention', reason: 'wakeup_limit', max_wakeups: 100, pending: 1 },
      { hold: ['settled'] },
      'attention',
      'Stopped waking the session: all 100 automatic wakeups are used. Checks continue. 1 update is held.',
    ],
    [
      'session stopped under a settle',
      { status: 'attention', reason: 'session_stopped', pending: 3 },
      { hold: ['settled'] },
      'attention',
      'The session stopped, so nothing can be delivered. Restart it to receive the 3 updates held.',
    ],
    [
      'failing under a settle',
      { status: 'attention', reason: 'failing' },
      { hold: ['settled'] },
      'attention',
      'Three checks in a row failed. Checks keep retrying with backoff and resume by themselves. Settled: nothing is delivered until you unsettle the session.',
    ],
    [
      'an unknown reason',
      { status: 'attention', reason: 'moon' },
      {},
      'attention',
      'Needs your attention.',
    ],
    [
      'watching, stale',
      { checked_at: AT - 40 * 60_000 },
      { stale: true },
      'attention',
      'Watching, but the last check was 40 min ago.',
    ],
    [
      'one update under busy',
      { pending: 1, held_by: ['busy'] },
      { hold: ['busy'] },
      'normal',
      'Delivers when the current turn ends. 1 update is waiting.',
    ],
    ['nothing pending', {}, {}, 'normal', 'Watching. Nothing is waiting.'],
    [
      'rate-held',
      { pending: 1, rate_held_until: AT + 60_000 },
      {},
      'normal',
      'Watching. 1 update waits for the next wakeup, which the hourly rate delays.',
    ],
    [
      'busy on an older daemon',
      { pending: 2 },
      { busy: true },
      'normal',
      'Watching. 2 updates wait for the current turn to end.',
    ],
    [
      'shortly',
      { pending: 2 },
      {},
      'normal',
      'Watching. 2 updates will reach the session shortly.',
    ],
    [
      'gh missing on a named machine',
      { status: 'attention', reason: 'no_gh' },
      {},
      'attention',
      'The GitHub CLI (gh) was not found on this machine. Install it there; checks retry and resume by themselves.',
    ],
  ])('%s', (_, extra, ctx, tone, text) => {
    const line = watchStatusLine(watch(extra), {
      now: AT,
      hold: ctx.hold ?? [],
      stale: ctx.stale ?? false,
      busy: ctx.busy,
    });
    expect(line).toEqual({ text, tone });
  });
});

describe('watchFacts', () => {
  const facts = (extra: Record<string, unknown>, hold: HoldReason[] = []) =>
    watchFacts(watch(extra), { now: AT, stale: false, hold, sessionTitle: 'Fixer' });
  const row = (extra: Record<string, unknown>, name: string) =>
    facts(extra).find((f) => f.name === name)?.value;

  it('starts a merged watch with its end', () => {
    expect(
      facts({
        status: 'completed',
        pr: { url: PR, state: 'merged' },
        started_at: AT - 2013_000,
        checked_at: AT,
      })[0],
    ).toEqual({ name: 'Merged', value: 'Checks stopped' });
  });

  it('says a session-only finished watch stopped waiting', () => {
    expect(facts({ status: 'completed', pr: undefined, session: { pane: 'p' } })[0]?.value).toBe(
      'Stopped waiting',
    );
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['no limit', { wakeups: 12 }, '12 wakeups'],
    [
      'a limit',
      { wakeups: 12, max_wakeups: 100, max_wakeups_per_hour: 6 },
      '12 of 100, at most 6 an hour',
    ],
    ['no limit, never 12 of 0', { wakeups: 12, max_wakeups: 0 }, '12 wakeups'],
  ])('the wakeups with %s', (_, extra, value) => {
    expect(row(extra, 'Wakeups')).toBe(value);
  });

  it('gives two next-check rows for different times and one for the same', () => {
    const two = facts({
      pr: { url: PR, next_check_at: AT + 60_000 },
      card: { ref: '#1', next_check_at: AT + 120_000 },
    });
    expect(two.filter((f) => f.name.endsWith('next check')).map((f) => f.name)).toEqual([
      'Pull request next check',
      'Card next check',
    ]);
    const one = facts({
      pr: { url: PR, next_check_at: AT + 60_000 },
      card: { ref: '#1', next_check_at: AT + 60_000 },
    });
    expect(one.filter((f) => f.name.includes('ext check'))).toEqual([
      { name: 'Next check', value: 'in 1 min' },
    ]);
  });

  it('gives a retry row and a next-check row at the same time', () => {
    const rows = facts({
      pr: { url: PR, reason: 'failing', next_check_at: AT + 60_000 },
      card: { ref: '#1', next_check_at: AT + 60_000 },
    });
    expect(rows.map((f) => f.name)).toEqual(
      expect.arrayContaining(['Pull request retry', 'Card next check']),
    );
  });

  it('says a past retry is due, never a negative gap', () => {
    const rows = facts({ status: 'attention', reason: 'failing', next_check_at: AT - 60_000 });
    expect(rows.find((f) => f.name === 'Retry')?.value).toBe(
      'Due since 06:59, waiting for the daemon',
    );
  });

  it('ends a time-limited watch with its moment', () => {
    expect(row({ expires_at: AT + 86_400_000 }, 'Ends')).toBe(
      'When merged or closed, or Sat 17 Oct, 07:00',
    );
  });

  it('names the hold and who started it', () => {
    const rows = facts({ started_at: AT, by: 'user', held_by: ['settled', 'busy'] }, [
      'settled',
      'busy',
    ]);
    expect(rows.find((f) => f.name === 'Blocked by')?.value).toBe(
      'Settled, The current turn to end',
    );
    expect(rows.find((f) => f.name === 'Started by')?.value).toBe('You, Fri 16 Oct, 07:00');
  });

  it('names a session target in what wakes it', () => {
    const rows = facts({ pr: undefined, session: { pane: 'p', when: 'report' } });
    expect(rows.find((f) => f.name === 'Wakes on')?.value).toBe('Fixer reporting its result');
    expect(rows.find((f) => f.name === 'Ends')?.value).toBe('When Fixer reports, closes or exits');
    expect(rows[0]).toEqual({ name: 'Last event', value: 'None yet' });
  });

  it('suspends checks while paused by the user', () => {
    expect(row({ status: 'paused', paused_by: 'user' }, 'Checks')).toBe('Suspended while paused');
  });
});

describe('the banner line', () => {
  const line = (extra: Record<string, unknown>, hold: HoldReason[] = []) => {
    const w = watch(extra);
    return watchBannerLine(w, watchView(w, { now: AT, hold }), hold, AT);
  };
  it.each<[string, Record<string, unknown>, string]>([
    [
      'a card watch',
      { pr: undefined, card: { ref: '#3536' }, checked_at: AT - 120_000, started_at: AT - 120_000 },
      'Babysitting card #3536: watching. Last check 2 min ago. Nothing pending.',
    ],
    [
      'a merged watch',
      { status: 'completed', pr: { url: PR, state: 'merged' } },
      'Babysat acme/app#12: Merged. Checks stopped.',
    ],
    [
      'a suspended pause',
      { status: 'paused', paused_by: 'user', pending: 2 },
      'Babysitting acme/app#12: paused by you, checks suspended. Not checked yet. 2 updates held.',
    ],
    [
      'an expired watch',
      { status: 'attention', reason: 'duration_limit' },
      'Babysitting acme/app#12: expired, checks and automatic wakeups stopped. Not checked yet. Nothing pending.',
    ],
  ])('%s', (_, extra, text) => {
    expect(line(extra)).toBe(text);
  });

  it('counts down to the next check, and says checking once due', () => {
    expect(watchBannerNext(watch({ next_check_at: AT + 130_000 }), AT)).toBe(
      'Next check in 2 min 10 s.',
    );
    expect(watchBannerNext(watch({ next_check_at: AT }), AT)).toBe('Checking…');
    expect(watchBannerNext(watch({}), AT)).toBeUndefined();
  });
});

describe('watchNote', () => {
  const note = (extra: Record<string, unknown>, hold: HoldReason[] = [], now = AT) => {
    const w = watch(extra);
    return watchNote(w, watchView(w, { now, hold }), now, hold);
  };
  it.each<[string, Record<string, unknown>, HoldReason[], string | undefined]>([
    [
      'the wakeup limit',
      { status: 'attention', reason: 'wakeup_limit', wakeups: 100, max_wakeups: 100 },
      [],
      'babysit stopped: 100 of 100 wakeups',
    ],
    [
      'the wakeup limit, no limit',
      { status: 'attention', reason: 'wakeup_limit', wakeups: 3 },
      [],
      'babysit stopped: 3 wakeups',
    ],
    [
      'a GitHub rate limit ahead',
      {
        status: 'attention',
        reason: 'rate_limited',
        pr: { url: PR, reason: 'rate_limited', next_check_at: AT + 600_000 },
      },
      [],
      'babysit: GitHub rate limit, retry 07:10',
    ],
    [
      'a rate limit whose retry is past',
      {
        status: 'attention',
        reason: 'rate_limited',
        pr: { url: PR, reason: 'rate_limited', next_check_at: AT - 1 },
      },
      [],
      'babysit: GitHub rate limit',
    ],
    [
      'a Quillet rate limit',
      { status: 'attention', reason: 'rate_limited', pr: undefined, card: { ref: '#1' } },
      [],
      'babysit: Quillet rate limit',
    ],
    [
      'a mixed rate limit',
      { status: 'attention', reason: 'rate_limited', card: { ref: '#1' } },
      [],
      'babysit: rate limited',
    ],
    ['late', { checked_at: AT - 3_600_000 }, [], 'babysit: last check 1 h ago'],
    ['settled with updates', { pending: 2 }, ['settled'], 'babysit: settled, 2 updates held'],
    ['a busy turn', { pending: 2 }, ['busy'], undefined],
    ['manual resume', { coverage: { manual_resume: {} } }, [], 'babysit: manual resume required'],
  ])('%s', (_, extra, hold, text) => {
    expect(note(extra, hold)).toBe(text);
  });
});

describe('problems and stopping', () => {
  it('names each target with a reader error', () => {
    expect(
      watchTargetProblems(
        watch({
          pr: { url: PR, reason: 'signed_out' },
          card: { ref: '#7', reason: 'card_not_found' },
          ci: { repo: 'a/b', run_id: 1, reason: 'quillet_signed_out' },
        }),
      ),
    ).toEqual([
      'PR monitor: gh is signed out. Run gh auth login on this machine.',
      'Card monitor: card #7 was not found on the Quillet account this machine is signed in to.',
      'CI monitor: needs attention.',
    ]);
  });

  it.each<[Record<string, unknown>, string]>([
    [{ pending: 1 }, 'The 1 update held is dropped and the session is not told.'],
    [{ pending: 2 }, 'The 2 updates held are dropped and the session is not told.'],
    [{ pr: undefined, session: { pane: 'p' } }, 'The watch stops and the session is not told.'],
    [{}, 'Checks stop and the session is not told.'],
  ])('stopping %j costs %j', (extra, text) => {
    expect(stopConsequence(watch(extra))).toBe(text);
  });
});
