import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { ZERO_TOKENS, type TurnRecord } from '../sessions/hud';
import {
  FEED_POSITIONS_KEY,
  forgetFeedPosition,
  readFeedPosition,
  reloadFeedPositionsForTests,
  saveFeedPosition,
} from './feedPositions';
import { limitClockText } from './limitClock';
import {
  clockLabel,
  dayLabel,
  fullClockLabel,
  isNewDay,
  isSlowFirstReply,
  localDate,
  spanLabel,
  stampLabel,
  stepClock,
  stepStampLabel,
  thinkingDuration,
  turnEnds,
  wakeLabel,
  weekdayLabel,
} from './timeLabels';
import type { FeedRow } from './feedState';
import {
  agentElapsed,
  defaultPhase,
  foldWorkflow,
  phaseTabs,
  totalLine,
  workflowAgentOutcome,
} from './workflow';
import { ev } from './feedTestkit';

// Every label is in the reader's local time: these run in a zone with a daylight-saving change.
const zone = process.env.TZ;
beforeAll(() => {
  process.env.TZ = 'Europe/Berlin';
});
afterAll(() => {
  process.env.TZ = zone;
});

describe('time labels', () => {
  it.each([
    [999, '<1s'],
    [-5, '<1s'],
    [42_000, '42s'],
    [2_013_000, '33m 33s'],
    [600_000, '10m'],
    [3_600_000, '1h'],
    [3_780_000, '1h 3m'],
  ])('a span of %i ms reads %s', (ms, text) => expect(spanLabel(ms)).toBe(text));

  it('labels nothing for a time of 0', () => {
    const labels = [
      clockLabel,
      stepClock,
      localDate,
      weekdayLabel,
      dayLabel,
      wakeLabel,
      fullClockLabel,
    ];
    expect(labels.map((label) => label(0))).toEqual(['', '', '', '', '', '', '']);
    expect([
      stampLabel(0, '2026-03-29'),
      stepStampLabel(Number.NaN, ''),
      isNewDay(0, Date.now()),
    ]).toEqual(['', '', false]);
  });

  it.each([
    // Spring forward: 02:00 local is 03:00 on the last Sunday of March.
    ['2026-03-29T00:30:00Z', '01:30', 'Sun 29 Mar', 'Sun 29 Mar 2026, 01:30:00'],
    ['2026-03-29T01:30:00Z', '03:30', 'Sun 29 Mar', 'Sun 29 Mar 2026, 03:30:00'],
    // Fall back: 03:00 local is 02:00 again on the last Sunday of October.
    ['2026-10-25T00:30:00Z', '02:30', 'Sun 25 Oct', 'Sun 25 Oct 2026, 02:30:00'],
    ['2026-10-25T01:30:00Z', '02:30', 'Sun 25 Oct', 'Sun 25 Oct 2026, 02:30:00'],
    ['2026-09-03T12:02:19Z', '14:02', 'Thu 3 Sep', 'Thu 3 Sep 2026, 14:02:19'],
  ])('%s reads %s on %s', (iso, clock, day, full) => {
    const at = Date.parse(iso);
    expect([clockLabel(at), dayLabel(at), fullClockLabel(at), wakeLabel(at)]).toEqual([
      clock,
      day,
      full,
      `${day}, ${clock}`,
    ]);
  });

  it('tells a new day by the local calendar, and stamps other days with their date', () => {
    const before = Date.parse('2026-03-28T22:59:00Z'); // 23:59 on the 28th
    const after = Date.parse('2026-03-28T23:01:00Z'); // 00:01 on the 29th
    expect([isNewDay(before, after), localDate(after)]).toEqual([true, '2026-03-29']);
    expect([stampLabel(after, '2026-03-29'), stampLabel(before, '2026-03-29')]).toEqual([
      '00:01',
      '2026-03-28 23:59',
    ]);
    expect(stepStampLabel(before, '2026-03-28')).toBe('23:59:00');
  });

  it('says how long a thinking row thought', () => {
    const row = (at: number) => ({ kind: 'note', id: 'r', at, text: '' }) as FeedRow;
    expect(
      [1_000, 2_500, 61_000, -1].map((gap) => thinkingDuration(row(10_000), row(10_000 + gap))),
    ).toEqual(['1 second', '2 seconds', '1m 1s', '']);
    expect(thinkingDuration(row(10_000), undefined)).toBe('');
  });
});

describe('turn durations', () => {
  const turn = (
    n: number,
    startedAt: number | null,
    finishedAt: number | null,
    firstOutputMs?: number,
  ): TurnRecord => ({
    turn: n,
    startedAt,
    finishedAt,
    stopReason: null,
    isError: false,
    tokens: { ...ZERO_TOKENS },
    costUsd: null,
    ...(firstOutputMs !== undefined ? { firstOutputMs } : {}),
  });

  it('puts each finished turn’s duration on its last item', () => {
    const items = [5, 12, 18, 25, 31, 40].map((at, i) => ({ key: `i${i}`, at }));
    const ends = turnEnds(
      [turn(2, 20, 30, 61_000), turn(1, 10, 19), turn(3, 35, null), turn(4, 50, 49)],
      items,
    );
    expect([...ends.entries()]).toEqual([
      ['i2', { turn: 1, ms: 9 }],
      ['i3', { turn: 2, ms: 10, firstOutputMs: 61_000 }],
    ]);
    expect(isSlowFirstReply(ends.get('i3')!)).toBe(true);
    expect(isSlowFirstReply(ends.get('i2')!)).toBe(false);
  });
});

describe('the usage-limit clock', () => {
  it.each([
    [
      "You've hit your limit · resets 5:50pm (Europe/Berlin)",
      "You've hit your limit · resets 17:50 (Europe/Berlin)",
    ],
    [
      'You’ve hit your weekly usage limit · resets Oct 3, 12am (UTC)',
      'You’ve hit your weekly usage limit · resets Oct 3, 00:00 (UTC)',
    ],
    ["You've hit your Opus limit · resets 12 p.m.", "You've hit your Opus limit · resets 12:00"],
    ["You've hit your limit · resets 9am.", "You've hit your limit · resets 09:00."],
    ["You've hit your limit · resets 15pm", "You've hit your limit · resets 15pm"],
    ['The limit resets at 5pm', 'The limit resets at 5pm'],
    [
      `You've hit your limit · resets 5pm ${'x'.repeat(200)}`,
      `You've hit your limit · resets 5pm ${'x'.repeat(200)}`,
    ],
  ])('%j reads %j', (text, shown) => expect(limitClockText(text)).toBe(shown));
});

describe('workflow readings', () => {
  const run = foldWorkflow(
    undefined,
    ev({
      type: 'workflow.updated',
      at: 1000,
      task_id: 'a1',
      status: 'running',
      phases: [{ index: 1, title: 'Plan' }, { index: 2 }],
      agents: [
        ...Array.from({ length: 11 }, (_, i) => ({
          index: i,
          phase: 1,
          state: 'done',
          tokens: 100_000,
        })),
        ...Array.from({ length: 7 }, (_, i) => ({
          index: 11 + i,
          phase: 2,
          state: 'running',
          tokens: 57_000,
        })),
        { index: 18, phase: 9, state: 'queued' },
      ],
    }),
  );

  it('tallies the run in one line and opens the phase with a running agent', () => {
    expect(totalLine({ ...run, agents: run.agents.slice(0, 18) }, 2_067_000)).toBe(
      '11 of 18 agents finished, 7 running, 1.5M tokens, 34m 27s',
    );
    expect(phaseTabs(run).map((t) => [t.key, t.title, t.done, t.total, t.running])).toEqual([
      ['1', 'Plan', 11, 11, 0],
      ['2', 'Phase 2', 0, 7, 7],
      ['none', 'No phase', 0, 1, 0],
    ]);
    expect(defaultPhase(run)).toBe('2');
  });

  it('stamps when each agent was first seen running, and keeps it across pictures', () => {
    const later = foldWorkflow(
      run,
      ev({
        type: 'workflow.updated',
        at: 9000,
        task_id: 'a1',
        status: 'completed',
        agents: [
          { index: 11, state: 'done' },
          { index: 18, state: 'running' },
        ],
      }),
    );
    expect(later.agents.map((a) => a.runningSince)).toEqual([1000, 9000]);
    expect(run.agents[18]!.runningSince).toBeUndefined();
    expect(workflowAgentOutcome(later.agents[1]!, later.status)).toBe('stopped');
    expect(agentElapsed(run.agents[11]!, 'running', 4000)).toBe(3000);
    expect(agentElapsed({ ...run.agents[0]!, duration_ms: 70 }, 'finished', 4000)).toBe(70);
  });
});

describe('reading positions', () => {
  const key = (pane: number) => JSON.stringify(['m1', `p${pane}`]);
  const at = (id: string) => ({ following: false as const, id, offset: 12.5, after: ['r9'] });
  afterEach(() => {
    localStorage.clear();
    vi.restoreAllMocks();
    reloadFeedPositionsForTests();
  });

  it('evicts the least recently saved with the 201st, and reads back what was written', () => {
    for (let i = 0; i <= 200; i++) saveFeedPosition(key(i), at(`r${i}`));
    saveFeedPosition(key(1), { following: true });
    expect(readFeedPosition(key(0))).toBeNull();
    reloadFeedPositionsForTests();
    expect([readFeedPosition(key(1)), readFeedPosition(key(2))]).toEqual([
      { following: true },
      at('r2'),
    ]);
    const stored = JSON.parse(localStorage.getItem(FEED_POSITIONS_KEY)!) as {
      v: number;
      entries: [string][];
    };
    expect([stored.v, stored.entries.length, stored.entries.at(-1)![0]]).toEqual([1, 200, key(1)]);
    forgetFeedPosition(key(1));
    reloadFeedPositionsForTests();
    expect(readFeedPosition(key(1))).toBeNull();
  });

  it('skips unreadable entries, and keeps positions for the run when storage refuses', () => {
    localStorage.setItem(
      FEED_POSITIONS_KEY,
      JSON.stringify({
        v: 1,
        entries: [
          [key(1), { following: false, id: 'r1', offset: 'far', after: [] }],
          [key(2), at('r2')],
          'junk',
        ],
      }),
    );
    expect([readFeedPosition(key(1)), readFeedPosition(key(2))]).toEqual([null, at('r2')]);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    saveFeedPosition(key(3), at('r3'));
    expect(readFeedPosition(key(3))).toEqual(at('r3'));
  });
});
