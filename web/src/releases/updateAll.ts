// Update everything: the agent CLIs, the daemon and the client of one machine in one confirmed
// run. A pure plan (what runs, in which order, what is skipped and why), the maintenance record
// laid over it, the words every row shows, and the run: one step at a time over an injected
// runner, independent steps going on after a failure.

import type { ProviderUpdateEvent } from '../core/controlEvents';
import type { MachineState, MaintenanceRecord } from '../core/types/machineState';
import { daemonUpdateLine, type DaemonUpdateFrame } from '../core/trust';
import {
  cliUpdateAction,
  compareVersions,
  isVersion,
  latestCliVersion,
  measuredCliVersion,
} from './versions';

export const MAINTENANCE_RESULT_WINDOW_S = 3_600;
export const PROVIDER_STEP_MS = 11 * 60_000;
export const DAEMON_STEP_MS = 10 * 60_000;
export const CLIENT_SILENCE_MS = 10 * 60_000;
export const RESUME_STEP_MS = 10 * 60_000;

export const NOT_CONNECTED_NOTE = 'Not connected. Connect to it, then update again.';
export const RESTART_LABEL = 'Restart sessions on the installed CLIs';

const CLI_NAMES: Readonly<Record<string, string>> = { claude: 'Claude CLI', codex: 'Codex CLI' };

/** A vendor's CLI as a row names it. */
export function cliName(vendor: string): string {
  return Object.hasOwn(CLI_NAMES, vendor) ? (CLI_NAMES[vendor] ?? vendor) : `${vendor} CLI`;
}

export interface MachineFacts {
  id: string;
  name: string;
  reachable: boolean;
  daemonInstalled: string | null;
  daemonLatest: string | null;
  vendors: string[];
  cliVersions: Record<string, string>;
  cliLatest: Record<string, string>;
  sessions: { vendor: string; cliVersion?: string }[];
}

export interface ClientFacts {
  installed: string | null;
  latest: string | null;
  installsInApp: boolean;
}

export type RowKind = 'provider' | 'daemon' | 'restart' | 'client' | 'machine';
export type RowStatus =
  'waiting' | 'running' | 'current' | 'skipped' | 'updated' | 'blocked' | 'failed';

export interface UpdateRow {
  id: string;
  kind: RowKind;
  machineId: string | null;
  machineName: string | null;
  label: string;
  from?: string;
  to?: string;
  vendor?: string;
  vendors?: string[];
  restartSessions?: boolean;
  runs: boolean;
  status: RowStatus;
  stage?: string;
  bytes?: { downloaded: number; total: number };
  note?: string;
  opId?: string;
}

export type StepOutcome =
  { ok: true; version?: string; note?: string } | { ok: false; blocked?: boolean; message: string };

export interface UpdateAllState {
  phase: 'idle' | 'running' | 'finished';
  rows: UpdateRow[];
  currentId: string | null;
  currentVendor: string | null;
}

export interface UpdateRunner {
  provider: (machineId: string, vendor: string, restartSessions: boolean) => Promise<StepOutcome>;
  daemon: (machineId: string) => Promise<StepOutcome>;
  client: () => Promise<StepOutcome>;
  resume: (machineId: string, opId: string) => Promise<StepOutcome>;
}

const ENDED: ReadonlySet<RowStatus> = new Set([
  'updated',
  'blocked',
  'failed',
  'current',
  'skipped',
]);

function textOf(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : null;
}

/** What the plan needs of one machine, read from its connection and tree. */
export function machineFacts(
  id: string,
  name: string,
  connected: boolean,
  state: MachineState | null,
  daemon: string | null,
  daemonLatest: string | null,
): MachineFacts {
  const cliVersions: Record<string, string> = {};
  for (const [vendor, value] of Object.entries(state?.cli_versions ?? {})) {
    const measured = measuredCliVersion(value);
    if (measured !== null) cliVersions[vendor] = measured;
  }
  const cliLatest: Record<string, string> = {};
  for (const vendor of Object.keys(state?.cli_latest ?? {})) {
    const latest = latestCliVersion(state?.cli_latest, vendor);
    if (latest !== null) cliLatest[vendor] = latest;
  }
  const vendors = ['claude'];
  for (const vendor of Object.keys(state?.catalog ?? {}))
    if (!vendors.includes(vendor)) vendors.push(vendor);
  for (const vendor of Object.keys(cliLatest)) if (!vendors.includes(vendor)) vendors.push(vendor);
  const sessions: MachineFacts['sessions'] = [];
  for (const w of state?.workspaces ?? [])
    for (const tab of w.tabs)
      for (const pane of tab.panes) {
        if (pane.status !== 'running' || pane.agent === undefined) continue;
        const cli = textOf(pane.agent.cli_version);
        sessions.push({ vendor: pane.agent.vendor, ...(cli === null ? {} : { cliVersion: cli }) });
      }
  return {
    id,
    name,
    reachable: connected,
    daemonInstalled: textOf(daemon),
    daemonLatest: textOf(daemonLatest),
    vendors,
    cliVersions,
    cliLatest,
    sessions,
  };
}

function newer(latest: string | null | undefined, installed: string | null | undefined): boolean {
  const order = compareVersions(latest, installed);
  return order !== null && order > 0;
}

/** The rows for About's machine, then the client. */
export function planUpdateAll(machines: readonly MachineFacts[], client: ClientFacts): UpdateRow[] {
  const rows: UpdateRow[] = [];
  for (const m of machines) {
    const base = { machineId: m.id, machineName: m.name };
    if (!m.reachable) {
      rows.push({
        ...base,
        id: `${m.id}/machine`,
        kind: 'machine',
        label: m.name,
        runs: false,
        status: 'blocked',
        note: NOT_CONNECTED_NOTE,
      });
      continue;
    }
    const stale: string[] = [];
    for (const vendor of m.vendors) {
      const row: UpdateRow = {
        ...base,
        id: `${m.id}/provider/${vendor}`,
        kind: 'provider',
        label: cliName(vendor),
        vendor,
        runs: false,
        status: 'skipped',
      };
      const installed = Object.hasOwn(m.cliVersions, vendor) ? m.cliVersions[vendor] : undefined;
      const latest = Object.hasOwn(m.cliLatest, vendor) ? m.cliLatest[vendor] : undefined;
      const open = m.sessions.filter((s) => s.vendor === vendor);
      if (installed === undefined) row.note = 'Not installed';
      else if (latest === undefined) row.note = 'The newest version is not known yet';
      else if (newer(latest, installed)) {
        Object.assign(row, {
          runs: true,
          status: 'waiting',
          from: installed,
          to: latest,
          restartSessions: open.length > 0,
        });
      } else {
        Object.assign(row, { status: 'current', from: installed, to: latest });
        if (open.some((s) => cliUpdateAction(installed, s.cliVersion, installed) === 'restart'))
          stale.push(vendor);
      }
      rows.push(row);
    }
    const daemon: UpdateRow = {
      ...base,
      id: `${m.id}/daemon`,
      kind: 'daemon',
      label: 'Daemon',
      runs: false,
      status: 'skipped',
      ...(m.daemonInstalled === null ? {} : { from: m.daemonInstalled }),
      ...(m.daemonLatest === null ? {} : { to: m.daemonLatest }),
    };
    if (newer(m.daemonLatest, m.daemonInstalled))
      Object.assign(daemon, { runs: true, status: 'waiting' });
    else if (isVersion(m.daemonInstalled) && isVersion(m.daemonLatest)) daemon.status = 'current';
    else daemon.note = 'Its version or the newest one is not known';
    rows.push(daemon);
    if (!daemon.runs && stale.length > 0)
      rows.push({
        ...base,
        id: `${m.id}/restart`,
        kind: 'restart',
        label: RESTART_LABEL,
        vendors: stale,
        runs: true,
        status: 'waiting',
      });
  }
  if (client.installsInApp) {
    const row: UpdateRow = {
      id: 'client',
      kind: 'client',
      machineId: null,
      machineName: null,
      label: 'Tarvo client',
      runs: false,
      status: 'skipped',
      ...(client.installed === null ? {} : { from: client.installed }),
      ...(client.latest === null ? {} : { to: client.latest }),
    };
    if (newer(client.latest, client.installed))
      Object.assign(row, { runs: true, status: 'waiting' });
    else if (isVersion(client.installed) && isVersion(client.latest)) row.status = 'current';
    else row.note = 'The newest version is not known yet';
    rows.push(row);
  }
  return rows;
}

/** The maintenance record of a connected machine laid over its rows. */
export function overlayMaintenance(
  rows: readonly UpdateRow[],
  machineId: string,
  record: MaintenanceRecord | null | undefined,
  nowS: number,
): UpdateRow[] {
  if (record === null || record === undefined) return [...rows];
  const id =
    record.kind === 'daemon'
      ? `${machineId}/daemon`
      : record.vendor === undefined
        ? null
        : `${machineId}/provider/${record.vendor}`;
  return rows.map((row) => {
    if (row.id !== id) return row;
    if (record.phase === 'running')
      return {
        ...row,
        runs: true,
        status: 'running',
        stage: 'Already running',
        opId: record.op_id,
      };
    const ended = record.finished_at ?? record.started_at;
    if (nowS - ended > MAINTENANCE_RESULT_WINDOW_S) return row;
    if (row.runs) {
      if (record.phase === 'done') return row;
      return { ...row, status: 'failed', note: record.message ?? 'The last update did not finish' };
    }
    if (record.phase !== 'done' || record.version === undefined) return row;
    if (record.from_version !== undefined && record.from_version === record.version) return row;
    if (row.from !== undefined && compareVersions(row.from, record.version) !== 0) return row;
    const rest = { ...row };
    delete rest.note;
    return { ...rest, status: 'updated', to: record.version };
  });
}

/** A finished record as a step's outcome. */
export function recordOutcome(record: MaintenanceRecord): StepOutcome {
  if (record.phase === 'done')
    return { ok: true, ...(record.version === undefined ? {} : { version: record.version }) };
  return { ok: false, message: record.message ?? 'The update did not finish' };
}

export function newMaintenanceOpId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function')
    return crypto.randomUUID();
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function isRunnable(row: UpdateRow): boolean {
  return (
    row.runs &&
    (row.status === 'waiting' ||
      row.status === 'failed' ||
      (row.status === 'running' && row.opId !== undefined))
  );
}

export function hasWork(rows: readonly UpdateRow[]): boolean {
  return rows.some((r) => r.runs && (r.status === 'waiting' || r.status === 'failed'));
}

export function overallProgress(rows: readonly UpdateRow[]): {
  done: number;
  total: number;
  fraction: number;
} {
  const steps = rows.filter((r) => r.runs);
  const done = steps.filter((r) => ENDED.has(r.status)).length;
  if (steps.length === 0) return { done, total: 0, fraction: 1 };
  const running = steps.find((r) => r.status === 'running');
  const part =
    running?.bytes !== undefined && running.bytes.total > 0
      ? Math.min(1, running.bytes.downloaded / running.bytes.total)
      : 0;
  return { done, total: steps.length, fraction: Math.min(1, (done + part) / steps.length) };
}

export function rowStatusText(row: UpdateRow): string {
  switch (row.status) {
    case 'waiting':
      return 'Waiting';
    case 'running':
      return row.stage ?? 'Starting';
    case 'current':
      return 'Up to date';
    case 'updated':
      return row.note ?? (row.to !== undefined ? `Updated to ${row.to}` : 'Updated');
    case 'skipped':
      return row.note ?? 'Skipped';
    case 'blocked':
      return row.note ?? 'Blocked';
    case 'failed':
      return row.note ?? 'Failed';
  }
}

export function rowPlanText(row: UpdateRow): string {
  if (row.status !== 'waiting') return rowStatusText(row);
  if (row.kind === 'restart')
    return (row.vendors?.length ?? 0) === 1 ? 'Restart its sessions' : 'Restart their sessions';
  const span =
    row.from !== undefined && row.to !== undefined ? `${row.from} to ${row.to}` : 'Update';
  return row.kind === 'provider' && row.restartSessions === true
    ? `${span}, stops and resumes idle sessions`
    : span;
}

export function summaryLine(state: UpdateAllState): string | null {
  if (state.phase !== 'finished') return null;
  if (state.rows.some((r) => r.status === 'failed' || r.status === 'blocked'))
    return 'Some updates failed';
  if (state.rows.some((r) => r.status === 'updated')) return 'All updated';
  return 'Everything is up to date';
}

/** A provider update frame's stage on a provider or restart row. */
export function providerStage(kind: RowKind, event: ProviderUpdateEvent): string | null {
  if (event.phase !== 'running') return null;
  return kind === 'restart' ? 'Restarting sessions' : 'Installing';
}

export function daemonStage(event: DaemonUpdateFrame): string {
  return daemonUpdateLine(event) ?? 'Updating';
}

export interface UpdateAllRun {
  state: () => UpdateAllState;
  subscribe: (listener: () => void) => () => void;
  /** Null when a run is going: a second press is ignored. */
  start: (plan: UpdateRow[], runner: UpdateRunner) => Promise<void> | null;
  noteProviderEvent: (machineId: string, event: ProviderUpdateEvent) => void;
  noteDaemonEvent: (machineId: string, event: DaemonUpdateFrame) => void;
  noteClientStage: (stage: string, bytes?: { downloaded: number; total: number }) => void;
}

function messageOf(error: unknown): string {
  if (error instanceof Error && error.message !== '') return error.message;
  if (typeof error === 'string' && error !== '') return error;
  return 'The update failed';
}

async function takeStep(
  row: UpdateRow,
  runner: UpdateRunner,
  setVendor: (v: string) => void,
): Promise<StepOutcome> {
  if (row.opId !== undefined && row.machineId !== null)
    return runner.resume(row.machineId, row.opId);
  if (row.kind === 'provider' && row.machineId !== null && row.vendor !== undefined)
    return runner.provider(row.machineId, row.vendor, row.restartSessions === true);
  if (row.kind === 'daemon' && row.machineId !== null) return runner.daemon(row.machineId);
  if (row.kind === 'client') return runner.client();
  if (row.kind === 'restart' && row.machineId !== null) {
    let first: StepOutcome | null = null;
    for (const vendor of row.vendors ?? []) {
      setVendor(vendor);
      const outcome = await runner
        .provider(row.machineId, vendor, true)
        .catch((error: unknown): StepOutcome => ({ ok: false, message: messageOf(error) }));
      if (!outcome.ok && first === null)
        first = { ...outcome, message: `${cliName(vendor)}: ${outcome.message}` };
    }
    return first ?? { ok: true, note: 'Sessions restarted' };
  }
  return { ok: false, message: 'Nothing to run' };
}

export function createUpdateAllRun(): UpdateAllRun {
  let state: UpdateAllState = { phase: 'idle', rows: [], currentId: null, currentVendor: null };
  const listeners = new Set<() => void>();
  const set = (next: UpdateAllState) => {
    state = next;
    for (const l of [...listeners]) l();
  };
  const patchRow = (id: string, patch: (row: UpdateRow) => UpdateRow) =>
    set({ ...state, rows: state.rows.map((r) => (r.id === id ? patch(r) : r)) });
  const current = () => state.rows.find((r) => r.id === state.currentId) ?? null;
  return {
    state: () => state,
    subscribe: (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    start: (plan, runner) => {
      if (state.phase === 'running') return null;
      set({
        phase: 'running',
        rows: plan.map((r) => ({ ...r })),
        currentId: null,
        currentVendor: null,
      });
      return (async () => {
        for (const planned of plan) {
          if (!isRunnable(planned)) continue;
          set({ ...state, currentId: planned.id, currentVendor: planned.vendor ?? null });
          patchRow(planned.id, (r) => ({ ...r, status: 'running' }));
          const row = current() ?? planned;
          let outcome: StepOutcome;
          try {
            outcome = await takeStep(row, runner, (vendor) =>
              set({ ...state, currentVendor: vendor }),
            );
          } catch (error) {
            outcome = { ok: false, message: messageOf(error) };
          }
          patchRow(planned.id, (r) => {
            const rest = { ...r };
            delete rest.stage;
            delete rest.bytes;
            delete rest.note;
            delete rest.opId;
            if (outcome.ok) {
              const to = outcome.version ?? r.to;
              return {
                ...rest,
                status: 'updated',
                ...(to === undefined ? {} : { to }),
                ...(outcome.note === undefined ? {} : { note: outcome.note }),
              };
            }
            return {
              ...rest,
              status: outcome.blocked === true ? 'blocked' : 'failed',
              note: outcome.message,
            };
          });
        }
        set({ ...state, phase: 'finished', currentId: null, currentVendor: null });
      })();
    },
    noteProviderEvent: (machineId, event) => {
      const row = current();
      if (row === null || row.machineId !== machineId || event.vendor !== state.currentVendor)
        return;
      if (row.kind !== 'provider' && row.kind !== 'restart') return;
      const stage = providerStage(row.kind, event);
      if (stage !== null) patchRow(row.id, (r) => ({ ...r, stage }));
    },
    noteDaemonEvent: (machineId, event) => {
      const row = current();
      if (row === null || row.machineId !== machineId || row.kind !== 'daemon') return;
      const bytes =
        event.phase === 'downloading' && event.downloaded !== undefined && event.total !== undefined
          ? { downloaded: event.downloaded, total: event.total }
          : undefined;
      // Bytes count toward the overall bar only while they arrive.
      patchRow(row.id, (r) => {
        const next = { ...r, stage: daemonStage(event) };
        if (bytes === undefined) delete next.bytes;
        else next.bytes = bytes;
        return next;
      });
    },
    noteClientStage: (stage, bytes) => {
      const row = current();
      if (row === null || row.kind !== 'client') return;
      patchRow(row.id, (r) => ({ ...r, stage, ...(bytes === undefined ? {} : { bytes }) }));
    },
  };
}
