// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ControlError } from '../core/controlError';
import { diagnostics, resetDiagnosticsForTests } from '../core/diagnostics';
import type { DaemonInfo } from '../core/hello';
import { EMPTY_STATE } from '../core/types/machineState';
import {
  buildMachinesReport,
  canReport,
  clashingMachineIds,
  hasUnsafeChars,
  MachinesReporter,
  PoolReporters,
  reportableName,
  reportSourceOf,
  safeAgentText,
  type ReportedMachine,
  type ReportTimers,
} from './machinesReport';
import { NO_CONNECTION } from './pool';

const mid = (n: number) => `m_${n.toString(16).padStart(32, '0')}`;
const OWN = mid(999);
const hello = (extra: Partial<DaemonInfo> = {}): DaemonInfo => ({
  name: 'tarvod',
  protocol: 2,
  build: null,
  machineId: OWN,
  ...extra,
});

const timers: ReportTimers = {
  setTimer: (cb, ms) => setTimeout(cb, ms) as unknown as number,
  clearTimer: (h) => clearTimeout(h),
};

describe('text rules', () => {
  it.each([
    ['office', 'office'],
    ['  office  ', 'office'],
    ['\u200b\u200d\u2060', null],
    ['\u3164\u115f\u2800', null],
    ['a\u202eb\u0007c\ufe0fd\u{e0100}e', 'abcde'],
    ['x'.repeat(70), 'x'.repeat(64)],
    [`${'x'.repeat(63)} tail`, 'x'.repeat(63)],
    ['😀'.repeat(65), '😀'.repeat(64)],
  ])('reportableName(%j) is %j', (name, want) => {
    expect(reportableName(name)).toBe(want);
  });

  it('hasUnsafeChars and safeAgentText', () => {
    expect(hasUnsafeChars('plain text')).toBe(false);
    expect(hasUnsafeChars('bidi\u202e')).toBe(true);
    expect(hasUnsafeChars('line\u2028')).toBe(true);
    expect(safeAgentText('é'.repeat(2000))).toBe('é'.repeat(512));
    expect(safeAgentText(`${'a'.repeat(1023)}€`)).toBe('a'.repeat(1023));
    expect(safeAgentText('a\u200bb')).toBe('ab');
  });
});

describe('report content', () => {
  const machines = Array.from({ length: 70 }, (_, i) => ({ id: `c${i}`, name: `machine ${i}` }));
  const ids = Object.fromEntries(machines.map((m, i) => [m.id, mid(i)]));

  it('70 reportable machines send the first 64 in list order, never the connection itself', () => {
    const report = buildMachinesReport(machines, 'c3', ids, OWN);
    expect(report).toHaveLength(64);
    expect(report[0]).toEqual({ machine_id: mid(0), name: 'machine 0' });
    expect(report.map((r) => r.name)).not.toContain('machine 3');
    expect(report[63]?.name).toBe('machine 64');
  });

  it('leaves out clashes, the daemon own id, machines without a trusted id or a reportable name', () => {
    const list = [
      { id: 'me', name: 'me' },
      { id: 'a', name: 'alpha' },
      { id: 'b', name: 'beta' },
      { id: 'c', name: 'gamma' },
      { id: 'd', name: 'delta' },
      { id: 'e', name: '' },
      { id: 'f', name: '\u200b' },
      { id: 'g', name: 'no id' },
      { id: 'h', name: 'h'.repeat(70) },
    ];
    const map = {
      me: mid(1),
      a: mid(2),
      b: mid(2),
      c: mid(3),
      d: OWN,
      e: mid(4),
      f: mid(5),
      h: mid(6),
      x: mid(3),
    };
    expect(clashingMachineIds(list, map)).toEqual(new Set([mid(2)]));
    expect(buildMachinesReport(list, 'me', map, OWN)).toEqual([
      { machine_id: mid(3), name: 'gamma' },
      { machine_id: mid(6), name: 'h'.repeat(64) },
    ]);
  });

  it.each([
    ['a full-trust hello', hello(), undefined, true],
    ['no machine id', hello({ machineId: undefined }), undefined, false],
    ['scopes without "agent"', hello({ scopes: ['view', 'workspace'] }), undefined, false],
    ['scopes with "agent"', hello({ scopes: ['agent'] }), undefined, true],
    ['the hello switch off', hello({ crossMachineAgents: false }), undefined, false],
    ['the hello off but the tree on', hello({ crossMachineAgents: false }), true, true],
    ['the tree off', hello(), false, false],
  ])('canReport: %s', (_name, h, live, want) => {
    expect(canReport(h, live)).toBe(want);
  });

  it('reads the live switch from the tree, unknown until a tree arrived', () => {
    expect(reportSourceOf({ ...NO_CONNECTION }).liveSwitch).toBeUndefined();
    expect(
      reportSourceOf({ ...NO_CONNECTION, state: { ...EMPTY_STATE, workspaces: [] } }).liveSwitch,
    ).toBe(true);
    expect(
      reportSourceOf({
        ...NO_CONNECTION,
        state: { workspaces: [], settings: { cross_machine_agents: false } },
      }).liveSwitch,
    ).toBe(false);
  });
});

describe('one reporter', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    resetDiagnosticsForTests();
  });
  afterEach(() => vi.useRealTimers());

  const r = (n: number): ReportedMachine[] => [{ machine_id: mid(n), name: `m${n}` }];

  function reporter(answer: (report: ReportedMachine[]) => Promise<unknown> = async () => ({})) {
    const sent: ReportedMachine[][] = [];
    const rep = new MachinesReporter((report) => {
      sent.push(report);
      return answer(report);
    }, timers);
    return { rep, sent };
  }

  it('ten changes within 400 ms send once; the same report after a success is not sent again', async () => {
    const { rep, sent } = reporter();
    const h = hello();
    for (let i = 0; i < 10; i++) {
      rep.update(h, r(i), undefined);
      await vi.advanceTimersByTimeAsync(30);
    }
    // Renders with an unchanged report do not push the waiting send back.
    for (let i = 0; i < 5; i++) {
      rep.update(h, r(9), undefined);
      await vi.advanceTimersByTimeAsync(80);
    }
    expect(sent).toEqual([r(9)]);
    expect(rep.accepted()).toEqual({ ownMachineId: OWN, machineIds: new Set([mid(9)]) });
    rep.update(h, r(9), undefined);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sent).toHaveLength(1);
    // A new hello is a new connection: sent again, and nothing is accepted until it answers.
    rep.update(hello(), r(9), undefined);
    expect(rep.accepted()).toBeNull();
    await vi.advanceTimersByTimeAsync(400);
    expect(sent).toHaveLength(2);
  });

  it('"forbidden" is neither resent nor diagnosed twice, and leaves the earlier accepted report', async () => {
    let refuse = false;
    const { rep, sent } = reporter(async () => {
      if (refuse) throw new ControlError('forbidden', 'this device may not');
      return {};
    });
    const h = hello();
    rep.update(h, r(1), undefined);
    await vi.advanceTimersByTimeAsync(400);
    refuse = true;
    rep.update(h, r(2), undefined);
    await vi.advanceTimersByTimeAsync(400);
    rep.update(h, r(2), undefined);
    await vi.advanceTimersByTimeAsync(400);
    expect(sent).toEqual([r(1), r(2)]);
    expect(rep.accepted()?.machineIds).toEqual(new Set([mid(1)]));
    rep.update(h, r(3), undefined);
    await vi.advanceTimersByTimeAsync(400);
    expect(sent).toHaveLength(3);
    const refused = diagnostics().filter((d) => d.request === 'client.machines.report');
    expect(refused).toHaveLength(1);
    expect(refused[0]).toMatchObject({ code: 'request_refused', reason: 'forbidden' });
  });

  it('a lost connection or a timeout may try again on the next update', async () => {
    let fail = true;
    const { rep, sent } = reporter(async () => {
      if (fail) throw new Error('control connection closed');
      return {};
    });
    const h = hello();
    rep.update(h, r(1), undefined);
    await vi.advanceTimersByTimeAsync(400);
    fail = false;
    rep.update(h, r(1), undefined);
    await vi.advanceTimersByTimeAsync(400);
    expect(sent).toEqual([r(1), r(1)]);
    expect(diagnostics()).toEqual([]);
  });

  it('the switch off cancels a waiting report; on again sends it even unchanged', async () => {
    const { rep, sent } = reporter();
    const h = hello();
    rep.update(h, r(1), true);
    await vi.advanceTimersByTimeAsync(400);
    rep.update(h, r(2), true);
    rep.update(h, r(2), false);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sent).toEqual([r(1)]);
    expect(rep.accepted()).toBeNull();
    rep.update(h, r(2), true);
    await vi.advanceTimersByTimeAsync(400);
    expect(sent).toEqual([r(1), r(2)]);
  });

  it('a daemon without a machine id, or one that answers after the session changed, changes nothing', async () => {
    let release: () => void = () => {};
    const { rep, sent } = reporter(() => new Promise((resolve) => (release = () => resolve({}))));
    rep.update(hello({ machineId: undefined }), r(1), undefined);
    await vi.advanceTimersByTimeAsync(1_000);
    expect(sent).toEqual([]);
    rep.update(hello(), r(1), undefined);
    await vi.advanceTimersByTimeAsync(400);
    rep.dispose();
    release();
    await vi.advanceTimersByTimeAsync(0);
    expect(rep.accepted()).toBeNull();
  });
});

describe('pool reporters', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('one report per connected source, none while not connected, forgotten when the source goes', async () => {
    const sends: [string, ReportedMachine[]][] = [];
    const pool = new PoolReporters(async (id, report) => {
      sends.push([id, report]);
    }, timers);
    const machines = [
      { id: 'a', name: 'alpha' },
      { id: 'b', name: 'beta' },
    ];
    const ids = { a: mid(1), b: mid(2) };
    const ha = hello({ machineId: mid(1) });
    const hb = hello({ machineId: mid(2) });
    pool.update(machines, ids, {
      a: { conn: 'connected', daemon: ha, liveSwitch: true },
      b: { conn: 'reconnecting', daemon: hb, liveSwitch: true },
    });
    await vi.advanceTimersByTimeAsync(400);
    expect(sends).toEqual([['a', [{ machine_id: mid(2), name: 'beta' }]]]);
    expect(pool.accepted('a')?.ownMachineId).toBe(mid(1));
    expect(pool.accepted('b')).toBeNull();
    expect(pool.allowed('a')).toBe(true);
    expect(pool.allowed('constructor')).toBe(false);
    expect(pool.allowed(null)).toBe(false);
    pool.update(machines, ids, { b: { conn: 'connected', daemon: hb, liveSwitch: false } });
    await vi.advanceTimersByTimeAsync(400);
    expect(sends).toHaveLength(1);
    expect(pool.accepted('a')).toBeNull();
    expect(pool.allowed('a')).toBe(false);
    expect(pool.allowed('b')).toBe(false);
    pool.dispose();
  });
});
