// @vitest-environment node
import { describe, expect, it } from 'vitest';
import type { Pane, Tab, Trees, Workspace } from '../core/types/machineState';
import { cacheWindowSeconds } from '../sessions/hud';
import {
  cacheLifetimesOf,
  machineToastEvents,
  paneSnapshots,
  shouldPing,
  switchedOn,
  taskbarAttention,
  toastEvents,
  visiblePaneIdsFor,
  type AlertSwitches,
  type MachineToastEvent,
  type ToastKind,
  type ToastPane,
} from './alerts';

const NOW = 1_700_000_000_000;
const thresholds = { amberPercent: 20, rosePercent: 10 };

function agent(
  id: string,
  over: Partial<Pane> = {},
  a: Partial<NonNullable<Pane['agent']>> = {},
): Pane {
  return {
    id,
    kind: 'agent',
    title: `pane ${id}`,
    status: 'running',
    agent: { vendor: 'claude', turn: 'idle', turns: 1, ...a },
    ...over,
  };
}
function ws(panes: Pane[], tabId = 't1'): Workspace[] {
  return [{ id: 'w1', name: 'Web', cwd: '/', tabs: [{ id: tabId, name: 'Session', panes }] }];
}
const snap = (panes: Pane[], now = NOW): ToastPane[] => paneSnapshots(ws(panes), now);
const cacheAt = (secondsLeft: number) => Math.floor(NOW / 1000) + secondsLeft;

describe('transitions of one machine', () => {
  it.each<[string, Pane[], Pane[], [ToastKind, string, string][]]>([
    [
      'starts waiting for permission',
      [agent('a')],
      [agent('a', {}, { turn: 'awaiting_permission' })],
      [['permission', 'perm:a', 'asks for permission in Web']],
    ],
    [
      'a question is worded as one',
      [agent('a')],
      [agent('a', {}, { turn: 'awaiting_permission', waiting_for: 'question' })],
      [['permission', 'perm:a', 'has a question in Web']],
    ],
    [
      'still waiting is no new alert',
      [agent('a', {}, { turn: 'awaiting_permission' })],
      [agent('a', {}, { turn: 'awaiting_permission' })],
      [],
    ],
    [
      'a new pane already waiting',
      [agent('a')],
      [agent('a'), agent('b', {}, { turn: 'awaiting_permission' })],
      [['permission', 'perm:b', 'asks for permission in Web']],
    ],
    [
      'a new plugin request',
      [agent('a', {}, { pending_plugin_call: { request_id: 'r1' } })],
      [agent('a', {}, { pending_plugin_call: { request_id: 'r2' } })],
      [['waitingInput', 'input:a:r2', 'needs an answer in Web']],
    ],
    [
      'the same plugin request',
      [agent('a', {}, { pending_plugin_call: { request_id: 'r1' } })],
      [agent('a', {}, { pending_plugin_call: { request_id: 'r1' } })],
      [],
    ],
    [
      'a finished turn',
      [agent('a', {}, { turn: 'running', turns: 3 })],
      [agent('a', {}, { turn: 'idle', turns: 4 })],
      [['taskDone', 'done:a:4', 'finished a task in Web']],
    ],
    [
      'idle without a new turn',
      [agent('a', {}, { turn: 'running', turns: 3 })],
      [agent('a', {}, { turn: 'idle', turns: 3 })],
      [],
    ],
    [
      'a failed exit',
      [agent('a')],
      [agent('a', { status: 'exited', exit_code: 1 })],
      [['sessionFailed', 'exit:a', 'session exited unexpectedly in Web']],
    ],
    [
      'an exit of unknown code',
      [agent('a')],
      [agent('a', { status: 'exited' })],
      [['sessionFailed', 'exit:a', 'session exited unexpectedly in Web']],
    ],
    ['a clean exit', [agent('a')], [agent('a', { status: 'exited', exit_code: 0 })], []],
    [
      'a parked exit',
      [agent('a')],
      [agent('a', { status: 'exited', exit_code: 1, parked: true })],
      [],
    ],
    [
      'a terminal exit',
      [{ id: 't', kind: 'terminal', title: '', status: 'running' }],
      [{ id: 't', kind: 'terminal', title: '', status: 'exited', exit_code: 2 }],
      [],
    ],
    [
      'cache turns rose from warm',
      [agent('a', {}, { cache_expires_at: cacheAt(200) })],
      [agent('a', {}, { cache_expires_at: cacheAt(20) })],
      [['cache', 'cache:a', 'prompt cache window is nearly closed']],
    ],
    [
      'a pane appearing in its rose stretch',
      [agent('a')],
      [agent('a'), agent('b', {}, { cache_expires_at: cacheAt(20) })],
      [],
    ],
    [
      'codex has no cache countdown',
      [agent('a', {}, { vendor: 'codex', cache_expires_at: cacheAt(200) })],
      [agent('a', {}, { vendor: 'codex', cache_expires_at: cacheAt(20) })],
      [],
    ],
    [
      'snooze came due (daemon clock ahead)',
      [agent('a', { snoozed_until: NOW - 90_000 })],
      [agent('a', { snoozed_until: 0 })],
      [['snoozeDue', `snooze:t1:${NOW - 90_000}`, 'is back from snooze in Web']],
    ],
    [
      'an Unsnooze hours early',
      [agent('a', { snoozed_until: NOW + 3 * 3_600_000 })],
      [agent('a', { snoozed_until: 0 })],
      [],
    ],
    [
      'a settled wake',
      [agent('a', { snoozed_until: NOW })],
      [agent('a', { snoozed_until: 0, settled: true })],
      [],
    ],
    [
      'a split session wakes once',
      [agent('a', { snoozed_until: NOW }), agent('b', { snoozed_until: NOW })],
      [agent('a'), agent('b')],
      [['snoozeDue', `snooze:t1:${NOW}`, 'is back from snooze in Web']],
    ],
  ])('%s', (_name, before, after, expected) => {
    const events = toastEvents(snap(before), snap(after), thresholds, 300, NOW);
    expect(events.map((e) => [e.kind, e.tag, e.body])).toEqual(expected);
  });

  it('orders permission first and cache last', () => {
    const before = [
      agent('c', {}, { cache_expires_at: cacheAt(200) }),
      agent('d', {}, { turn: 'running', turns: 1 }),
      agent('p'),
    ];
    const after = [
      agent('c', {}, { cache_expires_at: cacheAt(20) }),
      agent('d', {}, { turn: 'idle', turns: 2 }),
      agent('p', {}, { turn: 'awaiting_permission' }),
    ];
    expect(toastEvents(snap(before), snap(after), thresholds, 300, NOW).map((e) => e.kind)).toEqual(
      ['permission', 'taskDone', 'cache'],
    );
  });

  it('names a pane by its title, else its tab', () => {
    const panes = snap([agent('a', { title: '  ' }), agent('b', { title: ' Fix it ' })]);
    expect(panes.map((p) => p.name)).toEqual(['Session', 'Fix it']);
    const plugin: Pane = { id: 'x', kind: 'plugin', title: 'p', status: 'running' };
    expect(snap([plugin])).toEqual([]);
  });
});

describe('every machine against its own snapshot', () => {
  const waiting = (id: string) => agent(id, {}, { turn: 'awaiting_permission' });

  it('raises nothing on a first look, an empty previous tree, or twice', () => {
    const first = machineToastEvents(new Map(), { m1: ws([waiting('a')]) }, NOW, thresholds);
    expect(first.events).toEqual([]);
    const empty = machineToastEvents(
      new Map([['m1', []]]),
      { m1: ws([waiting('a')]) },
      NOW,
      thresholds,
    );
    expect(empty.events).toEqual([]);
    const calm = machineToastEvents(new Map(), { m1: ws([agent('a')]) }, NOW, thresholds);
    const raised = machineToastEvents(calm.snapshots, { m1: ws([waiting('a')]) }, NOW, thresholds);
    expect(raised.events.map((e) => [e.machineId, e.tag])).toEqual([['m1', 'perm:a']]);
    const again = machineToastEvents(raised.snapshots, { m1: ws([waiting('a')]) }, NOW, thresholds);
    expect(again.events).toEqual([]);
  });

  it('keeps machines apart and forgets one that left', () => {
    const trees: Trees = { m1: ws([agent('a')]), m2: ws([agent('a')]) };
    const start = machineToastEvents(new Map(), trees, NOW, thresholds);
    const both = machineToastEvents(
      start.snapshots,
      { m1: ws([waiting('a')]), m2: ws([waiting('a')]) },
      NOW,
      thresholds,
    );
    expect(both.events.map((e) => `${e.machineId}/${e.tag}`)).toEqual(['m1/perm:a', 'm2/perm:a']);
    const gone = machineToastEvents(both.snapshots, { m1: ws([waiting('a')]) }, NOW, thresholds);
    expect([...gone.snapshots.keys()]).toEqual(['m1']);
    const back = machineToastEvents(
      gone.snapshots,
      { m1: ws([waiting('a')]), m2: ws([agent('b', { status: 'exited', exit_code: 1 })]) },
      NOW,
      thresholds,
    );
    expect(back.events).toEqual([]);
  });
});

describe("each machine's cache window", () => {
  it.each<[unknown, number]>([
    ['5m', 300],
    ['1h', 3600],
    ['auto', 300],
    [undefined, 300],
    [3600, 300],
  ])('lifetime %j gives %i s', (lifetime, seconds) => {
    expect(cacheWindowSeconds(lifetime)).toBe(seconds);
  });

  // 500 s then 300 s left: amber then rose in an hour's window, warm throughout in five minutes.
  it.each<[string, number, string[]]>([
    ['an hour', 3600, ['m1/cache:a']],
    ['five minutes', 300, []],
  ])("judges a countdown by the machine's own window: %s", (_name, seconds, expected) => {
    const trees = (left: number): Trees => ({
      m1: ws([agent('a', {}, { cache_expires_at: cacheAt(left) })]),
    });
    const windowOf = () => seconds;
    const start = machineToastEvents(new Map(), trees(500), NOW, thresholds, windowOf);
    const next = machineToastEvents(start.snapshots, trees(300), NOW, thresholds, windowOf);
    expect(next.events.map((e) => `${e.machineId}/${e.tag}`)).toEqual(expected);
  });

  it("reads a listed machine's lifetime from its settings and nothing of a machine not listed", () => {
    const state = (settings?: Record<string, unknown>) => ({ state: { settings } });
    expect(
      cacheLifetimesOf([{ id: 'm1' }, { id: 'm2' }, { id: 'm3' }, { id: 'm4' }], {
        m1: state({ cache_ttl: '1h' }),
        m2: state({ cache_ttl: 3600 }),
        m3: state(),
        gone: state({ cache_ttl: '1h' }),
      }),
    ).toEqual({ m1: '1h' });
  });
});

describe('panes on screen', () => {
  const tab: Tab = { id: 't', name: 'T', panes: [agent('a'), agent('b')] };
  const empty: Tab = { id: 'e', name: 'E', panes: [] };
  it.each<[string, boolean, boolean, boolean, string | null, Tab | null, string[] | null]>([
    ['Settings covers the sessions', true, false, false, null, tab, null],
    ['no tab selected', false, false, false, null, null, null],
    ['wide: every pane of the tab', false, false, false, 'b', tab, ['a', 'b']],
    ['compact, on the list', false, true, false, 'b', tab, null],
    ['compact, the chosen pane', false, true, true, 'b', tab, ['b']],
    ['compact, none chosen: the first', false, true, true, null, tab, ['a']],
    ['compact, a chosen pane that is gone: the first', false, true, true, 'x', tab, ['a']],
    ['compact, a tab without panes', false, true, true, null, empty, null],
  ])('%s', (_name, settings, compact, shown, chosen, selected, expected) => {
    expect(visiblePaneIdsFor(settings, compact, shown, chosen, selected)).toEqual(expected);
  });
});

const off: AlertSwitches = {
  notifyTaskDone: false,
  notifyWaitingInput: false,
  notifyPermission: false,
  notifySessionFailed: false,
  notifyCacheRose: false,
  notifySnoozeDue: false,
};
const ev = (kind: ToastKind, paneId = 'a', machineId = 'm1'): MachineToastEvent => ({
  kind,
  paneId,
  machineId,
  tag: kind,
  title: '',
  body: '',
});

describe('switches, ping and flash', () => {
  it('lets a permission request through either of its two switches', () => {
    expect(switchedOn('permission', { ...off, notifyWaitingInput: true })).toBe(true);
    expect(switchedOn('permission', { ...off, notifyPermission: true })).toBe(true);
    expect(switchedOn('permission', off)).toBe(false);
    expect(switchedOn('waitingInput', { ...off, notifyPermission: true })).toBe(false);
  });

  it.each<
    [
      string,
      MachineToastEvent[],
      Partial<AlertSwitches>,
      string,
      boolean,
      { machineId: string; paneId: string }[] | null,
      boolean,
    ]
  >([
    ['sound off', [ev('taskDone')], { notifyTaskDone: true }, 'off', false, null, false],
    ['behind the window', [ev('taskDone')], { notifyTaskDone: true }, 'ping', false, [], true],
    [
      'focused, pane on screen',
      [ev('taskDone')],
      { notifyTaskDone: true },
      'ping',
      true,
      [{ machineId: 'm1', paneId: 'a' }],
      false,
    ],
    [
      'focused, same pane id on another machine',
      [ev('taskDone')],
      { notifyTaskDone: true },
      'ping',
      true,
      [{ machineId: 'm2', paneId: 'a' }],
      true,
    ],
    [
      'focused, nothing known on screen',
      [ev('taskDone')],
      { notifyTaskDone: true },
      'ping',
      true,
      null,
      true,
    ],
    ['cache never pings', [ev('cache')], { notifyCacheRose: true }, 'ping', false, null, false],
    ['switched off', [ev('taskDone')], {}, 'ping', false, null, false],
  ])('ping: %s', (_name, events, sw, sound, focused, onScreen, ping) => {
    expect(
      shouldPing(events, { ...off, ...sw, notifySound: sound as 'off' }, focused, onScreen),
    ).toBe(ping);
  });

  it.each<[string, ToastKind[], boolean, boolean, boolean, string | null]>([
    ['flash off', ['permission'], false, true, false, null],
    ['focused', ['permission'], true, true, true, null],
    ['permission is critical', ['taskDone', 'permission'], true, true, false, 'critical'],
    ['failure is informational', ['sessionFailed'], true, false, false, 'informational'],
    ['task done only with its switch', ['taskDone'], true, false, false, null],
    ['task done with its switch', ['taskDone'], true, true, false, 'informational'],
    ['cache and snooze never flash', ['cache', 'snoozeDue'], true, true, false, null],
  ])('flash: %s', (_name, kinds, flash, done, focused, level) => {
    expect(
      taskbarAttention(
        kinds.map((k) => ev(k)),
        { flashTaskbar: flash, notifyTaskDone: done },
        focused,
      ),
    ).toBe(level);
  });
});
