// @vitest-environment node
import { inTimeZone } from '../testing/timeZone';
import { readWatch, type PaneWatch } from './watch';
import {
  cadenceFacts,
  ciRunHref,
  ciRunWord,
  gapLabel,
  manualResumeLine,
  quietTitle,
  readCi,
  readCoverage,
  readRenewals,
  renewalFacts,
  retryClock,
  retryLine,
  secondsLeft,
  watchRetries,
} from './watchDetails';

inTimeZone('UTC');

const AT = Date.UTC(2026, 9, 22, 9, 0, 0);
const PR = 'https://github.com/acme/app/pull/12';
const watch = (extra: Record<string, unknown>): PaneWatch => {
  const w = readWatch({ id: 'w', status: 'watching', pr: { url: PR }, ...extra });
  if (w === undefined) throw new Error('no watch');
  return w;
};
const C40 = 'ABCDEF0123456789ABCDEF0123456789ABCDEF01';

describe('gaps and clocks', () => {
  it.each<[number, string]>([
    [0, '0 s'],
    [-5, '0 s'],
    [0.9, '0 s'],
    [45, '45 s'],
    [90, '1 min 30 s'],
    [3661, '1 h 1 min 1 s'],
    [7200, '2 h'],
  ])('gapLabel(%d) is %j', (s, text) => {
    expect(gapLabel(s)).toBe(text);
  });

  it('counts the last second as 1 and due as 0 or less', () => {
    expect(secondsLeft(AT, AT - 1)).toBe(1);
    expect(secondsLeft(AT, AT)).toBe(0);
    expect(secondsLeft(AT, AT + 1500)).toBeLessThan(0);
  });

  it('writes a retry clock by the day', () => {
    expect(retryClock(AT + 38 * 60_000, AT)).toBe('09:38');
    expect(retryClock(AT + 24 * 3_600_000 + 38 * 60_000, AT)).toBe('Fri 23 Oct, 09:38');
  });
});

describe('readCi', () => {
  it.each<[string, Record<string, unknown>, string | undefined]>([
    ['a commit', { commit: C40 }, 'commit'],
    ['a run', { run_id: 7 }, 'run'],
    ['both', { commit: C40, run_id: 7 }, undefined],
    ['neither', {}, undefined],
    ['a 39-digit commit and a run', { commit: C40.slice(1), run_id: 7 }, 'run'],
    ['a run id of 0', { run_id: 0 }, undefined],
  ])('%s reads as %j', (_, extra, kind) => {
    const ci = readCi({ repo: 'acme/app', ...extra });
    expect(ci === undefined ? undefined : ci.commit !== undefined ? 'commit' : 'run').toBe(kind);
  });

  it('keeps a commit lower-cased', () => {
    expect(readCi({ repo: 'acme/app', commit: C40 })?.commit).toBe(C40.toLowerCase());
  });

  it('refuses a repository that is not owner/name', () => {
    expect(readCi({ repo: 'acme', run_id: 1 })).toBeUndefined();
    expect(readCi({ repo: 'a b/c', run_id: 1 })).toBeUndefined();
  });

  it.each<[Record<string, unknown>, string]>([
    [{ id: 1, status: 'completed', conclusion: 'bogus' }, 'unknown'],
    [{ id: 1, status: 'completed' }, 'completed'],
    [{ id: 1, status: 'completed', conclusion: 'timed_out' }, 'timed out'],
    [{ id: 1, status: 'in_progress' }, 'running'],
    [{ id: 1, status: 'sleeping' }, 'unknown'],
  ])('the run %j reads %j', (run, word) => {
    const ci = readCi({ repo: 'a/b', run_id: 1, runs: [run, { id: -1, status: 'x' }] });
    expect(ci?.runs).toHaveLength(1);
    expect(ciRunWord(ci!.runs![0]!)).toBe(word);
  });

  it('cleans and bounds a workflow name', () => {
    const ci = readCi({
      repo: 'a/b',
      run_id: 1,
      runs: [{ id: 1, status: 'queued', workflow: `a\u202e${'x'.repeat(100)}` }],
    });
    const name = ci?.runs?.[0]?.workflow ?? '';
    expect(name).not.toContain('\u202e');
    expect(Array.from(name)).toHaveLength(80);
  });

  it.each<[string, string | undefined]>([
    [
      'https://github.com/acme/app/actions/runs/123',
      'https://github.com/acme/app/actions/runs/123',
    ],
    [
      ' https://github.com/acme/app/actions/runs/123 ',
      'https://github.com/acme/app/actions/runs/123',
    ],
    ['http://github.com/acme/app/actions/runs/123', undefined],
    ['https://github.com/acme/app/actions/runs/123?x=1', undefined],
    ['https://github.com/ac@me/app/actions/runs/123', undefined],
    ['https://www.github.com/acme/app/actions/runs/123', undefined],
  ])('ciRunHref(%j) is %j', (url, href) => {
    expect(ciRunHref(url)).toBe(href);
  });
});

describe('coverage and manual resume', () => {
  it.each<[Record<string, unknown>, string]>([
    [
      { reason: 'moon' },
      'Manual resume required: an answer would not wake the session. Next: you.',
    ],
    [
      { reason: 'session_stopped', exit_cause: 'unexpected_exit', exit_code: 1 },
      'Manual resume required: the agent stopped unexpectedly (exit code 1). Next: you.',
    ],
    [
      { reason: 'session_stopped', exit_code: 1, next_actor: 'agent' },
      "Manual resume required: the session stopped. Next: the session's agent.",
    ],
    [
      { reason: 'rate_limited', channel: 'card' },
      'Manual resume required: the card cannot be read. Next: you.',
    ],
  ])('%j says %j', (manual, line) => {
    const coverage = readCoverage({ manual_resume: manual });
    expect(manualResumeLine(coverage!.manual_resume!)).toBe(line);
  });

  it('drops an exit code without a cause', () => {
    expect(
      readCoverage({ manual_resume: { exit_code: 1 } })?.manual_resume?.exit_code,
    ).toBeUndefined();
  });
});

describe('cadence', () => {
  it('says a quiet target without since as slowed, and drops a backoff row', () => {
    const w = watch({
      pr: { url: PR, cadence: { interval_s: 720, reason: 'quiet' } },
      card: { ref: '#1', cadence: { interval_s: 60, reason: 'backoff' } },
    });
    expect(quietTitle(w, AT)).toBe('checks slowed');
    expect(cadenceFacts(w, AT)).toEqual([
      { name: 'Pull request checks', value: 'every 12 min, quiet' },
    ]);
  });

  it('names the quiet span, and says nothing on a paused watch', () => {
    const cadence = { interval_s: 720, reason: 'quiet', quiet_since: AT - 3 * 3_600_000 };
    expect(cadenceFacts(watch({ pr: { url: PR, cadence } }), AT)).toEqual([
      { name: 'Checks', value: 'every 12 min, quiet for 3 h' },
    ]);
    expect(cadenceFacts(watch({ status: 'paused', pr: { url: PR, cadence } }), AT)).toEqual([]);
  });
});

describe('watchRetries', () => {
  it.each<[string, Record<string, unknown>, { channel?: string; at: number }[]]>([
    [
      "a failing PR beside a healthy card's earlier check",
      {
        pr: { url: PR, reason: 'rate_limited', next_check_at: AT + 600_000 },
        card: { ref: '#1', next_check_at: AT + 60_000 },
        next_check_at: AT + 60_000,
      },
      [{ channel: 'pr', at: AT + 600_000 }],
    ],
    [
      'an older daemon with one target',
      { status: 'attention', reason: 'failing', next_check_at: AT },
      [{ at: AT }],
    ],
    [
      'an older daemon with two targets',
      { status: 'attention', reason: 'failing', next_check_at: AT, card: { ref: '#1' } },
      [],
    ],
    [
      'a paused watch',
      { status: 'paused', pr: { url: PR, reason: 'failing', next_check_at: AT } },
      [],
    ],
    [
      'an expired watch',
      {
        status: 'attention',
        reason: 'duration_limit',
        pr: { url: PR, reason: 'failing', next_check_at: AT },
      },
      [],
    ],
  ])('%s', (_, extra, retries) => {
    expect(watchRetries(watch(extra))).toEqual(retries);
  });

  it('says a retry ahead and a due one', () => {
    expect(retryLine({ at: AT + 512_000 }, AT, false)).toEqual({
      seen: 'Retry in 8 min 32 s, at 09:08.',
      spoken: 'Retry at 09:08.',
    });
    expect(retryLine({ channel: 'card', at: AT - 1000 }, AT, true).seen).toBe(
      'Card retry due since 08:59, waiting for the daemon to run it.',
    );
  });
});

describe('renewals', () => {
  const renewal = (i: number) => ({
    at: AT - i * 60_000,
    by_pane: `p${i}`,
    by_title: `Fixer ${i}`,
    route: i % 2 === 0 ? 'grant' : 'card',
    expires_at: 0,
    max_wakeups: 100,
  });

  it('keeps the first ten of eleven and shows three with the rest counted', () => {
    const list = readRenewals(Array.from({ length: 11 }, (_, i) => renewal(i)));
    expect(list).toHaveLength(10);
    const w = watch({ renewals: Array.from({ length: 11 }, (_, i) => renewal(i)) });
    expect(renewalFacts(w, AT)).toEqual([
      {
        name: 'Renewed',
        value:
          'by Fixer 0 at 09:00, allowed by the workspace setting; by Fixer 1 at 08:59, you allowed it; by Fixer 2 at 08:58, allowed by the workspace setting; and 7 earlier',
      },
    ]);
  });

  it('skips a broken entry and cleans a title', () => {
    const list = readRenewals([
      { ...renewal(1), route: 'x' },
      { ...renewal(2), by_title: 'a\n\u200bb' },
    ]);
    expect(list.map((r) => r.by_title)).toEqual(['a b']);
  });

  it('names a renewal on another day by its day', () => {
    const w = watch({ renewals: [{ ...renewal(0), at: AT - 86_400_000 }] });
    expect(renewalFacts(w, AT)[0]?.value).toBe(
      'by Fixer 0 at Wed 21 Oct 09:00, allowed by the workspace setting',
    );
  });
});
