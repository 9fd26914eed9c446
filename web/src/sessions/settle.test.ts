// @vitest-environment node
import type { Tab, Workspace } from '../core/types/machineState';
import { inboxPane, inboxTab } from '../testing/inboxTabs';
import { inTimeZone } from '../testing/timeZone';
import {
  attentionWorkspaces,
  canSettle,
  listedAsSettled,
  settleSession,
  snoozePresets,
  snoozeSession,
  supportsSettle,
  supportsSnooze,
  validSnoozeTime,
  visitSession,
} from './settle';

const pane = inboxPane;
const tab = inboxTab;

describe('settle support', () => {
  it.each<[string, Tab, boolean, boolean]>([
    ['every pane reports both flags', tab('t', pane('a'), pane('b')), true, true],
    [
      'one pane lacks settled',
      tab('t', pane('a'), pane('b', { settled: undefined })),
      false,
      false,
    ],
    [
      'one pane lacks a wake time',
      tab('t', pane('a'), pane('b', { snoozed_until: undefined })),
      true,
      false,
    ],
    ['no panes', tab('t'), false, false],
  ])('%s', (_, t, settle, snooze) => {
    expect([supportsSettle(t), supportsSnooze(t)]).toEqual([settle, snooze]);
  });

  it('a pane waiting for a permission cannot be settled; an observed one can', () => {
    const asking = pane('b', { agent: { vendor: 'claude', turn: 'awaiting_permission' } });
    expect(canSettle(tab('t', pane('a'), asking))).toBe(false);
    const observed = { ...asking, agent: { ...asking.agent!, observed: true } };
    expect(canSettle(tab('t', pane('a'), observed))).toBe(true);
  });
});

describe('attentionWorkspaces', () => {
  const inbox = tab('inbox', pane('a'));
  const settled = tab('settled', pane('b', { settled: true }));
  const snoozed = tab(
    'snoozed',
    pane('c', { settled: true, snoozed_until: 50 }),
    pane('d', { settled: true, snoozed_until: 20 }),
  );
  const workspaces: Workspace[] = [
    { id: 'w', name: 'w', cwd: '/', tabs: [inbox, settled, snoozed] },
  ];
  it.each<['inbox' | 'settled' | 'snoozed', string[]]>([
    ['inbox', ['inbox']],
    ['settled', ['settled']],
    ['snoozed', ['snoozed']],
  ])('%s lists its own tabs', (view, ids) => {
    expect(attentionWorkspaces(workspaces, view)[0]?.tabs.map((t) => t.id)).toEqual(ids);
  });
  it('a snoozed tab is not listed as settled, and the tree is left as it was', () => {
    expect(listedAsSettled(snoozed)).toBe(false);
    attentionWorkspaces(workspaces, 'inbox');
    expect(workspaces[0]?.tabs).toHaveLength(3);
  });
});

describe('settle and snooze requests', () => {
  const split = tab('fix', pane('a'), pane('b'), pane('c'));
  const refusing =
    (refused: Record<string, string>) => (_type: string, params: Record<string, unknown>) => {
      const words = refused[String(params.pane_id)];
      return words === undefined ? Promise.resolve({}) : Promise.reject(new Error(words));
    };
  it.each<
    [
      string,
      (r: ReturnType<typeof refusing>, report: (m: string) => void) => Promise<boolean>,
      string,
    ]
  >([
    [
      'settling',
      (r, report) => settleSession(r, split, true, report),
      'Could not settle every pane in fix',
    ],
    [
      'unsettling',
      (r, report) => settleSession(r, split, false, report),
      'Could not Unsettle every pane in fix',
    ],
    [
      'snoozing',
      (r, report) => snoozeSession(r, split, 5, report),
      'Could not snooze every pane in fix',
    ],
  ])('%s reports the distinct reasons once and answers false', async (_, run, line) => {
    const report = vi.fn();
    const ok = await run(refusing({ a: 'busy', b: 'gone', c: 'busy' }), report);
    expect(ok).toBe(false);
    expect(report).toHaveBeenCalledWith(`${line}: busy; gone`);
  });
  it('one request per pane; true when every pane took it', async () => {
    const sent: unknown[] = [];
    const request = (type: string, params: Record<string, unknown>) => {
      sent.push([type, params]);
      return Promise.resolve({});
    };
    expect(await snoozeSession(request, split, 99, vi.fn())).toBe(true);
    expect(await visitSession(request, tab('v', pane('x')))).toBe(true);
    expect(sent).toEqual([
      ['pane.snooze', { pane_id: 'a', until: 99 }],
      ['pane.snooze', { pane_id: 'b', until: 99 }],
      ['pane.snooze', { pane_id: 'c', until: 99 }],
      // A visit names no settled field.
      ['pane.settle', { pane_id: 'x' }],
    ]);
  });
});

describe('snoozePresets in Berlin', () => {
  inTimeZone('Europe/Berlin');
  const at = (y: number, m: number, d: number, h: number, min = 0) =>
    new Date(y, m - 1, d, h, min).getTime();
  const HOUR = 3_600_000;

  it.each<[string, number, number, Partial<ReturnType<typeof snoozePresets>>]>([
    [
      'at 02:00 the morning is still today',
      at(2026, 6, 16, 2),
      7,
      { tomorrowMorning: at(2026, 6, 16, 7), afterLunch: at(2026, 6, 16, 12, 30) },
    ],
    [
      'at 13:00 lunch has passed',
      at(2026, 6, 16, 13),
      7,
      { afterLunch: null, tomorrowMorning: at(2026, 6, 17, 7), inTwoHours: at(2026, 6, 16, 15) },
    ],
    [
      'on a Monday next Monday is seven days on',
      at(2026, 6, 15, 10),
      7,
      { nextMonday: at(2026, 6, 22, 7) },
    ],
    [
      'on a Sunday next Monday is tomorrow',
      at(2026, 6, 21, 10),
      9,
      { nextMonday: at(2026, 6, 22, 9) },
    ],
    [
      'the night the clocks go forward keeps the wall-clock hour',
      at(2026, 3, 28, 20),
      7,
      {
        tomorrowMorning: at(2026, 3, 29, 7),
        nextMonday: at(2026, 3, 30, 7),
        inOneHour: at(2026, 3, 28, 21),
      },
    ],
    [
      'a morning hour of 30 is clamped to 23',
      at(2026, 6, 16, 10),
      30,
      { tomorrowMorning: at(2026, 6, 17, 23) },
    ],
    [
      'an unusable morning hour reads 7',
      at(2026, 6, 16, 10),
      Number.NaN,
      { tomorrowMorning: at(2026, 6, 17, 7) },
    ],
    [
      'a morning hour of 8.9 is 8',
      at(2026, 6, 16, 10),
      8.9,
      { tomorrowMorning: at(2026, 6, 17, 8) },
    ],
  ])('%s', (_, now, hour, expected) => {
    expect(snoozePresets(now, hour)).toMatchObject(expected);
  });

  it('the spring-forward morning is 23 hours after the evening before, not 24', () => {
    const evening = at(2026, 3, 28, 8);
    expect(snoozePresets(evening, 8).tomorrowMorning - evening).toBe(23 * HOUR);
  });
});

describe('validSnoozeTime', () => {
  const now = 1_800_000_000_000;
  const DAY = 86_400_000;
  it.each<[string, number, boolean]>([
    ['one millisecond ahead', now + 1, true],
    ['now itself', now, false],
    ['exactly 366 days ahead', now + 366 * DAY, true],
    ['366 days and 1 ms ahead', now + 366 * DAY + 1, false],
    ['not a number', Number.NaN, false],
  ])('%s', (_, until, valid) => {
    expect(validSnoozeTime(until, now)).toBe(valid);
  });
});
