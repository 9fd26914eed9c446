import { describe, expect, it, vi } from 'vitest';
import type { MaintenanceRecord } from '../core/types/machineState';
import {
  NOT_CONNECTED_NOTE,
  createUpdateAllRun,
  overallProgress,
  overlayMaintenance,
  planUpdateAll,
  rowPlanText,
  summaryLine,
  type MachineFacts,
  type StepOutcome,
  type UpdateRow,
  type UpdateRunner,
} from './updateAll';

function facts(over: Partial<MachineFacts> = {}): MachineFacts {
  return {
    id: 'm1',
    name: 'box',
    reachable: true,
    daemonInstalled: '1.0.0',
    daemonLatest: '1.0.0',
    vendors: ['claude', 'codex'],
    cliVersions: { claude: '1.1.0' },
    cliLatest: { claude: '1.1.0', codex: '2.0.0' },
    sessions: [],
    ...over,
  };
}
const client = { installed: '0.8.0', latest: '0.8.0', installsInApp: true };

const view = (rows: UpdateRow[]) =>
  rows.map((r) => [r.id, r.status, r.runs, rowPlanText(r)] as const);

describe('planUpdateAll', () => {
  it.each([
    {
      name: 'an open session makes the CLI install stop and resume, the daemon restarts once more',
      machine: facts({
        cliVersions: { claude: '1.0.0' },
        daemonInstalled: '0.9.0',
        sessions: [{ vendor: 'claude', cliVersion: '1.0.0' }],
      }),
      rows: [
        ['m1/provider/claude', 'waiting', true, '1.0.0 to 1.1.0, stops and resumes idle sessions'],
        ['m1/provider/codex', 'skipped', false, 'Not installed'],
        ['m1/daemon', 'waiting', true, '0.9.0 to 1.0.0'],
        ['client', 'current', false, 'Up to date'],
      ],
    },
    {
      name: 'a current daemon with a session on an older CLI than the installed one restarts it',
      machine: facts({ sessions: [{ vendor: 'claude', cliVersion: '1.0.0' }] }),
      rows: [
        ['m1/provider/claude', 'current', false, 'Up to date'],
        ['m1/provider/codex', 'skipped', false, 'Not installed'],
        ['m1/daemon', 'current', false, 'Up to date'],
        ['m1/restart', 'waiting', true, 'Restart its sessions'],
        ['client', 'current', false, 'Up to date'],
      ],
    },
    {
      name: 'unknown versions are skipped with their reason',
      machine: facts({ daemonLatest: null, cliLatest: {} }),
      rows: [
        ['m1/provider/claude', 'skipped', false, 'The newest version is not known yet'],
        ['m1/provider/codex', 'skipped', false, 'Not installed'],
        ['m1/daemon', 'skipped', false, 'Its version or the newest one is not known'],
        ['client', 'current', false, 'Up to date'],
      ],
    },
    {
      name: 'an unreachable machine is one blocked row',
      machine: facts({ reachable: false }),
      rows: [
        ['m1/machine', 'blocked', false, NOT_CONNECTED_NOTE],
        ['client', 'current', false, 'Up to date'],
      ],
    },
  ])('$name', ({ machine, rows }) => {
    expect(view(planUpdateAll([machine], client))).toEqual(rows);
  });

  it('offers the client row only where the client installs itself, last', () => {
    const rows = planUpdateAll([facts()], {
      installed: '0.8.0',
      latest: '0.9.0',
      installsInApp: true,
    });
    expect(rows.at(-1)).toMatchObject({ id: 'client', runs: true, from: '0.8.0', to: '0.9.0' });
    expect(
      planUpdateAll([facts()], { ...client, installsInApp: false }).some(
        (r) => r.kind === 'client',
      ),
    ).toBe(false);
  });
});

describe('overlayMaintenance', () => {
  const now = 1_000_000;
  const record = (over: Partial<MaintenanceRecord>): MaintenanceRecord => ({
    op_id: 'op-1',
    kind: 'daemon',
    phase: 'running',
    started_at: now - 60,
    ...over,
  });
  const daemonBehind = planUpdateAll([facts({ daemonInstalled: '0.9.0' })], client);
  const daemonCurrent = planUpdateAll([facts()], client);
  const daemonRow = (rows: UpdateRow[]) => rows.find((r) => r.id === 'm1/daemon');

  it.each([
    {
      name: 'a running record is waited on, never sent again',
      rows: daemonCurrent,
      record: record({}),
      expected: { status: 'running', runs: true, stage: 'Already running', opId: 'op-1' },
    },
    {
      name: 'a failed record two hours old changes nothing',
      rows: daemonBehind,
      record: record({ phase: 'failed', finished_at: now - 7_200, message: 'no space' }),
      expected: { status: 'waiting', runs: true },
    },
    {
      name: 'a recent failure marks the row failed with its words',
      rows: daemonBehind,
      record: record({ phase: 'failed', finished_at: now - 60, message: 'no space' }),
      expected: { status: 'failed', note: 'no space' },
    },
    {
      name: 'a done record that moved the daemon to its version reads updated',
      rows: daemonCurrent,
      record: record({
        phase: 'done',
        finished_at: now - 60,
        version: '1.0.0',
        from_version: '0.9.0',
      }),
      expected: { status: 'updated', to: '1.0.0' },
    },
    {
      name: 'a done record that moved nothing changes nothing',
      rows: daemonCurrent,
      record: record({
        phase: 'done',
        finished_at: now - 60,
        version: '1.0.0',
        from_version: '1.0.0',
      }),
      expected: { status: 'current' },
    },
  ])('$name', ({ rows, record: r, expected }) => {
    expect(daemonRow(overlayMaintenance(rows, 'm1', r, now))).toMatchObject(expected);
  });
});

function runner(over: Partial<UpdateRunner> = {}): UpdateRunner {
  const ok = (): Promise<StepOutcome> => Promise.resolve({ ok: true });
  return {
    provider: vi.fn(ok),
    daemon: vi.fn(ok),
    client: vi.fn(ok),
    resume: vi.fn(ok),
    ...over,
  };
}

describe('the run', () => {
  const plan = planUpdateAll(
    [facts({ cliVersions: { claude: '1.0.0' }, daemonInstalled: '0.9.0' })],
    { installed: '0.8.0', latest: '0.9.0', installsInApp: true },
  );

  it('goes on after a refused CLI step and never reads "All updated" with a failure', async () => {
    const steps = runner({
      provider: vi.fn(() =>
        Promise.resolve<StepOutcome>({ ok: false, blocked: true, message: 'a session is busy' }),
      ),
      daemon: vi.fn(() => Promise.resolve<StepOutcome>({ ok: true, version: '1.0.0' })),
    });
    const run = createUpdateAllRun();
    await run.start(plan, steps);
    const state = run.state();
    expect(state.rows.map((r) => [r.id, r.status, r.note ?? r.to])).toEqual([
      ['m1/provider/claude', 'blocked', 'a session is busy'],
      ['m1/provider/codex', 'skipped', 'Not installed'],
      ['m1/daemon', 'updated', '1.0.0'],
      ['client', 'updated', '0.9.0'],
    ]);
    expect(vi.mocked(steps.daemon)).toHaveBeenCalledWith('m1');
    expect(summaryLine(state)).toBe('Some updates failed');
    expect(overallProgress(state.rows)).toMatchObject({ done: 3, total: 3, fraction: 1 });
  });

  it('resumes a step the daemon is already running instead of sending it again', async () => {
    const resumed = overlayMaintenance(
      planUpdateAll([facts()], client),
      'm1',
      { op_id: 'op-7', kind: 'daemon', phase: 'running', started_at: 1 },
      2,
    );
    const steps = runner();
    const run = createUpdateAllRun();
    await run.start(resumed, steps);
    expect(vi.mocked(steps.resume)).toHaveBeenCalledWith('m1', 'op-7');
    expect(vi.mocked(steps.daemon)).not.toHaveBeenCalled();
    expect(summaryLine(run.state())).toBe('All updated');
  });

  it('ignores a second press while running and names the first failure of a restart', async () => {
    const restart = planUpdateAll(
      [
        facts({
          cliVersions: { claude: '1.1.0', codex: '2.0.0' },
          sessions: [
            { vendor: 'claude', cliVersion: '1.0.0' },
            { vendor: 'codex', cliVersion: '1.9.0' },
          ],
        }),
      ],
      client,
    );
    const steps = runner({
      provider: vi.fn((_m: string, vendor: string) =>
        Promise.resolve<StepOutcome>(
          vendor === 'codex' ? { ok: false, message: 'did not stop' } : { ok: true },
        ),
      ),
    });
    const run = createUpdateAllRun();
    const first = run.start(restart, steps);
    expect(run.start(restart, steps)).toBeNull();
    await first;
    expect(vi.mocked(steps.provider).mock.calls).toEqual([
      ['m1', 'claude', true],
      ['m1', 'codex', true],
    ]);
    expect(run.state().rows.find((r) => r.kind === 'restart')).toMatchObject({
      status: 'failed',
      note: 'Codex CLI: did not stop',
    });
  });

  it('counts the daemon download toward the bar only while it arrives', async () => {
    let finish: (o: StepOutcome) => void = () => undefined;
    const daemonOnly = planUpdateAll([facts({ daemonInstalled: '0.9.0' })], client);
    const run = createUpdateAllRun();
    const done = run.start(daemonOnly, runner({ daemon: () => new Promise((r) => (finish = r)) }));
    await Promise.resolve();
    run.noteDaemonEvent('m1', { phase: 'downloading', downloaded: 50, total: 100 });
    expect(overallProgress(run.state().rows).fraction).toBe(0.5);
    expect(run.state().rows.find((r) => r.kind === 'daemon')?.stage).toBe(
      'Downloading 0.0 of 0.0 MB',
    );
    run.noteDaemonEvent('m2', { phase: 'verifying' });
    run.noteDaemonEvent('m1', { phase: 'verifying' });
    expect(overallProgress(run.state().rows).fraction).toBe(0);
    expect(run.state().rows.find((r) => r.kind === 'daemon')?.stage).toBe('Verifying signature');
    finish({ ok: true, version: '1.0.0' });
    await done;
    expect(summaryLine(run.state())).toBe('All updated');
  });
});
