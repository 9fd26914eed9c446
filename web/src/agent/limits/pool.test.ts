import { describe, expect, it } from 'vitest';
import type { Pane } from '../../core/types/machineState';
import type { FeedRow } from '../feedState';
import type { ProviderProfile } from '../start/startHelpers';
import {
  HOLD_HAS_SCHEDULE,
  capacityContinueOffer,
  offersContinue,
  HOLD_ONLY_TEXT,
  HOLD_TOO_LONG,
  LOGIN_POOL,
  PROFILE_UNAVAILABLE_LINE,
  heldPromptBlocker,
  heldPromptDue,
  otherVendorTargets,
  poolConfirmBody,
  poolOutLine,
  poolTargets,
  profileUnavailableIn,
  vendorConfirmBody,
} from './pool';
import { accountPickerFor, registerAccountPicker } from './accountPicker';

const NOW = Date.UTC(2026, 5, 10, 12, 0, 0);

function pane(agent: Partial<NonNullable<Pane['agent']>> = {}, extra: Partial<Pane> = {}): Pane {
  return {
    id: 'p1',
    kind: 'agent',
    title: 'a',
    status: 'running',
    agent: { vendor: 'claude', ...agent },
    ...extra,
  } as Pane;
}

function schedule(fields: Record<string, unknown>): Record<string, unknown> {
  return {
    id: 's1',
    kind: 'once',
    instruction: 'go on',
    status: 'scheduled',
    zone: 'UTC',
    runs: 0,
    max_runs: 1,
    missed: 0,
    started_at: NOW - 1000,
    expires_at: NOW + 86_400_000,
    by: 'person',
    ...fields,
  };
}

const profiles: ProviderProfile[] = [
  { id: 'work', vendor: 'claude', name: 'Work API', base_url: '' },
  { id: 'home', vendor: 'claude', name: 'Home API', base_url: '' },
  { id: 'cx', vendor: 'codex', name: 'Codex key', base_url: '' },
];

describe('poolOutLine', () => {
  const reset = NOW / 1000 + 3600;
  it.each([
    [
      'credit',
      { reason: 'credit', resets_at: reset },
      undefined,
      `${LOGIN_POOL} is out of credit.`,
    ],
    [
      'five_hour',
      { window: 'five_hour', resets_at: reset },
      undefined,
      `${LOGIN_POOL} reached its 5 hour limit.`,
    ],
    [
      'seven_day',
      { window: 'seven_day', resets_at: reset },
      undefined,
      `${LOGIN_POOL} reached its weekly limit.`,
    ],
    [
      'monthly_cap',
      { window: 'monthly_cap', resets_at: reset },
      undefined,
      `${LOGIN_POOL} reached its monthly cap limit.`,
    ],
    ['no window', { resets_at: reset }, undefined, `${LOGIN_POOL} reached its usage limit.`],
    [
      'a scheduled continuation',
      { window: 'five_hour', resets_at: reset },
      schedule({ by: 'daemon', next_due: NOW + 90 * 60_000 }),
      `${LOGIN_POOL} reached its 5 hour limit. Resumes automatically at 13:30.`,
    ],
    [
      'a pending continuation',
      { window: 'five_hour', resets_at: reset },
      schedule({ by: 'daemon', status: 'pending' }),
      `${LOGIN_POOL} reached its 5 hour limit. Resumes automatically once the session is free.`,
    ],
    [
      'a completed continuation',
      { window: 'five_hour', resets_at: reset },
      schedule({ by: 'daemon', status: 'completed', reason: 'the session was busy' }),
      `${LOGIN_POOL} reached its 5 hour limit. Not resuming automatically: the session was busy.`,
    ],
    [
      'a continuation that ran once',
      { window: 'five_hour', resets_at: reset },
      schedule({ by: 'daemon', status: 'completed', reason: 'ran once' }),
      `${LOGIN_POOL} reached its 5 hour limit.`,
    ],
    [
      'no reset',
      { window: 'five_hour' },
      undefined,
      `${LOGIN_POOL} reached its 5 hour limit. Reset time unavailable, not scheduled.`,
    ],
    [
      'no reset with a person schedule',
      { window: 'five_hour' },
      schedule({ next_due: NOW + 600_000 }),
      `${LOGIN_POOL} reached its 5 hour limit.`,
    ],
  ])('%s', (_name, poolOut, sched, line) => {
    const p = pane(
      { pool_out: poolOut },
      sched === undefined ? {} : ({ schedule: sched } as Partial<Pane>),
    );
    expect(poolOutLine(p, NOW, 'UTC')).toBe(line);
  });

  it('names the profile, and draws nothing without a pool out', () => {
    expect(
      poolOutLine(
        pane({ profile: { id: 'work', name: 'Work API' }, pool_out: { reason: 'credit' } }),
        NOW,
        'UTC',
      ),
    ).toMatch(/^Work API is out of credit\./);
    expect(poolOutLine(pane(), NOW, 'UTC')).toBeUndefined();
    expect(PROFILE_UNAVAILABLE_LINE).toBe("This session's API profile is no longer available.");
  });
});

describe('targets', () => {
  it.each([
    ['on the login', undefined, ['work:Work API', 'home:Home API']],
    [
      'on a profile, login first',
      { id: 'work', name: 'Work API' },
      [`:${LOGIN_POOL}`, 'home:Home API'],
    ],
  ])('poolTargets %s', (_n, profile, want) => {
    const got = poolTargets(pane({ profile }), profiles).map((t) => `${t.id}:${t.label}`);
    expect(got).toEqual(want);
  });

  it('offers nothing on the login without claude profiles', () => {
    expect(poolTargets(pane(), profiles.slice(2))).toEqual([]);
  });

  it('lists other vendors with their login first, never the own vendor', () => {
    const usable = {
      models: [{ value: 'm', label: 'M' }],
      permission_modes: [{ value: 'default', label: 'Manual' }],
    };
    const catalog = { claude: usable, codex: usable, broken: {} };
    expect(otherVendorTargets(pane(), profiles, catalog)).toEqual([
      { vendor: 'codex', label: 'Codex (your login)' },
      { vendor: 'codex', profileId: 'cx', label: 'Codex key' },
    ]);
  });

  it('adds the cost clause to a vendor confirmation only for a profile', () => {
    expect(vendorConfirmBody({ vendor: 'codex', label: 'x' })).not.toMatch(/cost money/);
    expect(vendorConfirmBody({ vendor: 'codex', profileId: 'cx', label: 'x' })).toMatch(
      /may cost money\.$/,
    );
  });
});

describe('poolConfirmBody', () => {
  const target = { id: 'home', label: 'Home API' };
  const head = 'This session restarts on Home API and resumes with its history.';
  const cost = 'Its turns from now on count against that pool, which may cost money.';
  it.each([
    ['a running turn', 'running', true, `${head} The turn in progress is interrupted. ${cost}`],
    [
      'a permission wait',
      'awaiting_permission',
      true,
      `${head} The turn in progress is interrupted. ${cost}`,
    ],
    ['an idle live CLI', 'idle', true, `${head} The running CLI is stopped first. ${cost}`],
    ['an exited CLI', 'running', false, `${head} ${cost}`],
  ] as const)('%s', (_n, turn, running, body) => {
    expect(poolConfirmBody(pane({ turn }), target, running)).toBe(body);
  });
});

describe('heldPromptDue', () => {
  it.each([
    ['a reset 30 s ago', NOW / 1000 - 30, NOW + 60_000],
    ['a reset in an hour', NOW / 1000 + 3600, NOW + 3600_000 + 60_000],
    ['367 days ahead', NOW / 1000 + 367 * 86_400, undefined],
    ['0', 0, undefined],
    ['none', undefined, undefined],
  ])('%s', (_n, reset, due) => {
    expect(heldPromptDue(reset, NOW)).toBe(due);
  });
});

describe('heldPromptBlocker', () => {
  const emoji = '😀';
  it.each([
    ['attachments', pane(), 'hi', true, HOLD_ONLY_TEXT],
    ['2,001 emoji', pane(), emoji.repeat(2001), false, HOLD_TOO_LONG],
    ['2,000 emoji', pane(), emoji.repeat(2000), false, undefined],
    [
      'a person schedule',
      pane({}, { schedule: schedule({}) } as Partial<Pane>),
      'hi',
      false,
      HOLD_HAS_SCHEDULE,
    ],
    [
      'an ended person schedule',
      pane({}, { schedule: schedule({ status: 'cancelled' }) } as Partial<Pane>),
      'hi',
      false,
      undefined,
    ],
    [
      'a daemon continuation',
      pane({}, { schedule: schedule({ by: 'daemon' }) } as Partial<Pane>),
      'hi',
      false,
      undefined,
    ],
  ])('%s', (_n, p, text, attachments, want) => {
    expect(heldPromptBlocker(p, text, attachments)).toBe(want);
  });
});

describe('profileUnavailableIn', () => {
  const err = (reason?: string) =>
    ({ kind: 'error', id: 'e', at: 1, message: 'x', fatal: false, reason }) as FeedRow;
  const assistant = {
    kind: 'assistant',
    id: 'a',
    at: 2,
    groupId: 'g',
    text: 'ok',
    streaming: false,
  } as FeedRow;
  const note = { kind: 'note', id: 'n', at: 3 } as unknown as FeedRow;
  it.each([
    ['the newest error says so', [assistant, err('profile_unavailable')], true],
    ['a note after the error', [err('profile_unavailable'), note], true],
    ['an assistant row after it', [err('profile_unavailable'), assistant], false],
    ['another reason', [err('cli_silent')], false],
    ['no reason (older daemon)', [err()], false],
    ['no rows', [], false],
  ])('%s', (_n, rows, want) => {
    expect(profileUnavailableIn(rows as FeedRow[])).toBe(want);
  });
});

describe('account picker registry', () => {
  it('replaces a second registration and removes only its own', () => {
    const first = () => undefined;
    const second = () => undefined;
    const removeFirst = registerAccountPicker('m1', 'p1', first);
    const removeSecond = registerAccountPicker('m1', 'p1', second);
    expect(accountPickerFor('m1', 'p1')).toBe(second);
    removeFirst();
    expect(accountPickerFor('m1', 'p1')).toBe(second);
    removeSecond();
    expect(accountPickerFor('m1', 'p1')).toBeUndefined();
  });

  it('keeps one pane id on two machines apart', () => {
    const onA = () => undefined;
    const onB = () => undefined;
    const removeA = registerAccountPicker('a', 'p7', onA);
    const removeB = registerAccountPicker('b', 'p7', onB);
    expect(accountPickerFor('a', 'p7')).toBe(onA);
    expect(accountPickerFor('b', 'p7')).toBe(onB);
    removeA();
    expect(accountPickerFor('a', 'p7')).toBeUndefined();
    expect(accountPickerFor('b', 'p7')).toBe(onB);
    removeB();
  });
});

describe('capacity continue', () => {
  const send = (id: string) => Promise.resolve(id);
  const errorRow = (capacityRecoveryId?: string) =>
    ({
      kind: 'error',
      id: 'e',
      at: 1,
      message: 'busy',
      fatal: false,
      capacityRecoveryId,
    }) as FeedRow;

  it.each([
    ['eligible, matching row', { id: 'rc1', state: 'eligible' }, errorRow('rc1'), true],
    ['eligible, another row', { id: 'rc1', state: 'eligible' }, errorRow('rc2'), false],
    ['eligible, a row without an id', { id: 'rc1', state: 'eligible' }, errorRow(), false],
    ['not eligible', { id: 'rc1', state: 'used' }, errorRow('rc1'), false],
    ['no recovery', undefined, errorRow('rc1'), false],
  ])('%s', (_n, recovery, row, offered) => {
    expect(offersContinue(row, capacityContinueOffer(recovery, send))).toBe(offered);
  });

  it('sends the recovery id', async () => {
    await expect(
      capacityContinueOffer({ id: 'rc1', state: 'eligible' }, send)?.send(),
    ).resolves.toBe('rc1');
  });
});
