// The agent CLIs across every listed machine: one row per CLI with a cell per machine whose
// catalog names it, the row's dot and word from its worst live cell, the logins that need the
// person, and, for one machine alone, one block per CLI of its catalog.

import type { ProviderUpdateEvent } from '../../../core/controlEvents';
import { asObject } from '../../../core/shape';
import type { MachineState } from '../../../core/types/machineState';
import type { MachineRequests } from '../../../machines/pool';
import { compareVersions } from '../../../releases/versions';
import type { CliVersions, CliVersionSeen } from '../../../settings/cliVersions';
import { versionsInState } from '../../../settings/cliVersions';
import { FALLBACK_VENDOR, isVendorName } from '../../../settings/vendorRules';
import {
  commandLookedIn,
  readVendorCatalog,
  vendorDisplayName,
  type Catalog,
} from '../../../agent/catalog';
import { signInArgv } from '../../../agent/claudeSignIn';

export interface ProviderMachineEntry {
  id: string;
  name: string;
  conn: string;
  lastConnectedAt: number | null;
  state: MachineState;
  providerUpdate: ProviderUpdateEvent | null;
  /** An update pressed on this client has not been answered yet. */
  updatePending?: boolean;
  /** The last update's outcome is unknown: its connection went while it ran. */
  updateUncertain?: boolean;
  /** The version the last press offered. */
  updateOffered?: string;
}

export type CellDot = 'ok' | 'attention' | 'off';

export interface ProviderCell {
  machineId: string;
  machineName: string;
  reach: 'live' | 'stale';
  installed: 'yes' | 'missing' | 'unknown';
  signIn: 'in' | 'out' | 'unknown';
  account?: string;
  otherAccount: boolean;
  version?: string;
  latest?: string;
  plan?: string;
  /** Where the machine looked for a missing CLI. */
  lookedIn?: string;
  /** The machine shows the CLI it would run, so its own sign-in can be opened. */
  canSignIn?: boolean;
  dot: CellDot;
}

export interface ProviderAcrossRow {
  vendor: string;
  name: string;
  cells: ProviderCell[];
  state: CellDot;
  word: string;
  count: string;
  detail: string;
  models: number;
  permissionModes: number;
}

export interface ProvidersView {
  rows: ProviderAcrossRow[];
  /** Listed machines that never connected. */
  notConnected: number;
}

export interface ProvidersAcross {
  entries: readonly ProviderMachineEntry[];
  activeId: string | null;
  storedVersions: CliVersions;
  requests: (id: string) => MachineRequests;
  /** Runs one update through the pool, with the version the surface offered. */
  runProviderUpdate: (
    id: string,
    vendor: string,
    send: () => Promise<unknown>,
    offered?: string,
  ) => Promise<unknown>;
  /** Runs a CLI's installer on the machine in a new terminal; absent where none can run. */
  runInstaller?: (id: string, vendor: string, argv: readonly string[]) => Promise<unknown>;
  onSignIn?: (id: string, vendor: string) => Promise<unknown>;
  /** Whether Install and Sign in may run on the machine: connected and granting "terminal". */
  terminal?: (id: string) => boolean;
}

export function machineCountText(n: number): string {
  return n === 1 ? '1 machine' : `${n} machines`;
}

export function notConnectedLine(n: number): string {
  return n === 1 ? '1 machine not connected' : `${n} machines not connected`;
}

/** "latest x" when strictly newer, "up to date" when equal, else nothing. */
export function cliLatestNote(
  installed: string | null | undefined,
  latest: string | null | undefined,
): string | undefined {
  const order = compareVersions(latest, installed);
  if (order === null) return undefined;
  if (order > 0) return `latest ${latest}`;
  return order === 0 ? 'up to date' : undefined;
}

/** The vendors a catalog names, Claude first; a key that is not a plain name is ignored. */
export function namedVendors(catalog: Catalog | null | undefined): string[] {
  const names = Object.keys(catalog ?? {}).filter(isVendorName);
  const claude = names.indexOf(FALLBACK_VENDOR);
  if (claude > 0) {
    names.splice(claude, 1);
    names.unshift(FALLBACK_VENDOR);
  }
  return names;
}

function text(value: unknown): string | undefined {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : undefined;
}

export function latestOf(state: MachineState, vendor: string): string | undefined {
  const latest = state.cli_latest;
  return latest !== undefined && Object.hasOwn(latest, vendor)
    ? text(latest[vendor]?.version)
    : undefined;
}

export function planOf(state: MachineState, vendor: string): string | undefined {
  const account = state.account;
  return account !== undefined && Object.hasOwn(account, vendor)
    ? text(asObject(account[vendor])?.plan)
    : undefined;
}

function storedFor(stored: CliVersions, vendor: string, machine: string): CliVersionSeen | null {
  const seen = Object.hasOwn(stored, vendor) ? stored[vendor] : undefined;
  return seen !== undefined && seen.machineName === machine ? seen : null;
}

function cellOf(
  entry: ProviderMachineEntry,
  vendor: string,
  stored: CliVersions,
): ProviderCell | null {
  const catalog = entry.state.catalog;
  const block = readVendorCatalog(catalog, vendor);
  if (block === null) return null;
  const reach = entry.conn === 'connected' ? 'live' : 'stale';
  const command = block.command;
  const installed = command === undefined ? 'unknown' : command.missing ? 'missing' : 'yes';
  const signed = block.auth?.signed_in;
  const signIn = signed === true ? 'in' : signed === false ? 'out' : 'unknown';
  const cell: ProviderCell = {
    machineId: entry.id,
    machineName: entry.name,
    reach,
    installed,
    signIn,
    otherAccount: false,
    dot:
      reach === 'stale' ? 'off' : installed === 'missing' || signIn === 'out' ? 'attention' : 'ok',
  };
  if (signIn === 'out' && signInArgv(catalog, vendor) !== null) cell.canSignIn = true;
  const account = text(block.auth?.account);
  if (signIn === 'in' && account !== undefined) cell.account = account;
  if (installed === 'missing' && command !== undefined)
    cell.lookedIn = commandLookedIn(command, vendorDisplayName(vendor));
  if (installed !== 'missing') {
    const version =
      versionsInState(entry.state)[vendor] ?? storedFor(stored, vendor, entry.name)?.version;
    if (version !== undefined) cell.version = version;
    const latest = cliLatestNote(version, latestOf(entry.state, vendor));
    if (latest !== undefined) cell.latest = latest;
  }
  const plan = planOf(entry.state, vendor);
  if (plan !== undefined) cell.plan = plan;
  return cell;
}

/** Marks the cells signed in with another account than the row's strict majority. */
function markOtherAccounts(cells: ProviderCell[]): void {
  const counts = new Map<string, number>();
  for (const c of cells)
    if (c.account !== undefined) counts.set(c.account, (counts.get(c.account) ?? 0) + 1);
  if (counts.size < 2) return;
  const total = [...counts.values()].reduce((a, b) => a + b, 0);
  const top = [...counts].find(([, n]) => n * 2 > total);
  if (top === undefined) return;
  for (const c of cells) if (c.account !== undefined && c.account !== top[0]) c.otherAccount = true;
}

function rowWord(cells: readonly ProviderCell[]): string {
  const live = cells.filter((c) => c.reach === 'live');
  const tail = (m: string) => (cells.length === 1 ? '' : ` on ${m}`);
  const missing = live.find((c) => c.installed === 'missing');
  if (missing !== undefined) return `not found${tail(missing.machineName)}`;
  const out = live.find((c) => c.signIn === 'out');
  if (out !== undefined) return `signed out${tail(out.machineName)}`;
  if (live.length === 0) return 'not connected';
  const head = live.every((c) => c.signIn === 'in') ? 'signed in' : 'installed';
  if (cells.length === 1) return head;
  return `${head} on ${live.length === 1 ? live[0]!.machineName : machineCountText(live.length)}`;
}

function catalogCounts(entries: readonly ProviderMachineEntry[], vendor: string) {
  for (const entry of entries) {
    const block = readVendorCatalog(entry.state.catalog, vendor);
    if (block !== null)
      return { models: block.models.length, permissionModes: block.permission_modes.length };
  }
  return { models: 0, permissionModes: 0 };
}

export function joinMeta(parts: readonly (string | undefined | null)[]): string {
  return parts.filter((p): p is string => typeof p === 'string' && p !== '').join(' · ');
}

export function countWords(models: number, modes: number): string[] {
  return [
    models > 0 ? `${models} model${models === 1 ? '' : 's'}` : '',
    modes > 0 ? `${modes} permission mode${modes === 1 ? '' : 's'}` : '',
  ];
}

/** A machine that is connected now or was once. */
function reached(entry: ProviderMachineEntry): boolean {
  return entry.conn === 'connected' || entry.lastConnectedAt !== null;
}

export function providersAcross(
  entries: readonly ProviderMachineEntry[],
  stored: CliVersions,
): ProvidersView {
  const seen = entries.filter(reached);
  const vendors: string[] = [];
  for (const entry of seen)
    for (const vendor of namedVendors(entry.state.catalog))
      if (!vendors.includes(vendor)) vendors.push(vendor);
  const rows: ProviderAcrossRow[] = [];
  const fallback = vendors.length === 0;
  for (const vendor of fallback ? [FALLBACK_VENDOR] : vendors) {
    const cells = fallback
      ? seen.map((entry): ProviderCell => ({
          machineId: entry.id,
          machineName: entry.name,
          reach: entry.conn === 'connected' ? 'live' : 'stale',
          installed: 'unknown',
          signIn: 'unknown',
          otherAccount: false,
          dot: entry.conn === 'connected' ? 'ok' : 'off',
        }))
      : seen.map((entry) => cellOf(entry, vendor, stored)).filter((c) => c !== null);
    markOtherAccounts(cells);
    const live = cells.filter((c) => c.reach === 'live');
    const state: CellDot = live.some((c) => c.dot === 'attention')
      ? 'attention'
      : live.length > 0
        ? 'ok'
        : 'off';
    const counts = catalogCounts(seen, vendor);
    const only = cells.length === 1 ? cells[0] : undefined;
    rows.push({
      vendor,
      name: vendorDisplayName(vendor),
      cells,
      state,
      word: rowWord(cells),
      count: machineCountText(cells.length),
      detail:
        only === undefined
          ? ''
          : joinMeta([
              only.version,
              only.latest,
              only.plan,
              ...countWords(counts.models, counts.permissionModes),
            ]),
      ...counts,
    });
  }
  return { rows, notConnected: entries.length - seen.length };
}

export function cellNeedsYou(cell: ProviderCell): boolean {
  return cell.reach === 'live' && (cell.signIn === 'out' || cell.installed === 'missing');
}

export interface LoginNeed {
  row: ProviderAcrossRow;
  cell: ProviderCell;
}

export function loginsNeedingYou(view: ProvidersView): LoginNeed[] {
  return view.rows.flatMap((row) => row.cells.filter(cellNeedsYou).map((cell) => ({ row, cell })));
}

export function loginsSummary(view: ProvidersView): string | null {
  const needs = loginsNeedingYou(view);
  if (needs.length === 0) return null;
  const list = needs.map((n) => `${n.row.name} on ${n.cell.machineName}`).join(', ');
  return needs.length === 1
    ? `1 login needs you: ${list}`
    : `${needs.length} logins need you: ${list}`;
}

/** The machines with a cell, in the order met. */
export function loginsMachines(view: ProvidersView): { id: string; name: string }[] {
  const out: { id: string; name: string }[] = [];
  for (const row of view.rows)
    for (const cell of row.cells)
      if (!out.some((m) => m.id === cell.machineId))
        out.push({ id: cell.machineId, name: cell.machineName });
  return out;
}

/** The machine a row's details open on: the first needing attention, else the active one. */
export function defaultPick(row: ProviderAcrossRow, activeId: string | null): string | null {
  const attention = row.cells.find((c) => c.dot === 'attention');
  if (attention !== undefined) return attention.machineId;
  if (row.cells.some((c) => c.machineId === activeId)) return activeId;
  return row.cells[0]?.machineId ?? null;
}
