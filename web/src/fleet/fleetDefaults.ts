// Fleet defaults: the "default.{setting}" fields every member starts from, read against what each
// paired machine reports (its settings and, per key, whether its own value or the fleet's is in
// force). Pure readings for the Fleet defaults tab, the sheet of every default against every
// machine, the one save outcome both use, and the source line on a machine's own page.

import type { DaemonInfo } from '../core/hello';
import { asObject } from '../core/shape';
import { hasScope } from '../core/trust';
import { daemonAtLeast } from './fleetVersions';
import type { FieldStamp } from '../records/stamps';
import type { MemberState } from '../workspaces/carrier';
import type { FleetWriteResult } from '../workspaces/fleetCarrier';
import { TOMBSTONE } from '../workspaces/fleetRecord';
import { fleetWriteOutcome, type FleetWriteOutcome } from './fleetWriteOutcome';
import {
  asLine,
  doesNotReport,
  lastConnected,
  needsScopeToChangeDefaults,
  needsScopeToUseDefault,
  notConnected,
  notConnectedNow,
  notInFleetYet,
  notInFleetYetOf,
  notKnown,
  tooOld,
  tooOldToJoin,
  usesOwnAll,
} from '../machines/fleetWords';

// ---- the settings a default can hold ---------------------------------------------------------

export const DEFAULT_GROUPS = [
  'Sessions',
  'Settling',
  'Panes',
  'Worktrees',
  'Providers',
  'Cache',
  'Babysit',
  'Machines',
  'Plugins and tools',
] as const;
export type DefaultGroup = (typeof DEFAULT_GROUPS)[number];

export interface SelectOption {
  value: string;
  label: string;
}

export type DefaultEditor =
  | { kind: 'switch' }
  | { kind: 'number'; min: number; max: number }
  | { kind: 'select'; options: readonly SelectOption[] }
  | { kind: 'readonly' };

export interface DefaultSpec {
  key: string;
  label: string;
  group: DefaultGroup;
  editor: DefaultEditor;
}

const SWITCH: DefaultEditor = Object.freeze({ kind: 'switch' });
const READONLY: DefaultEditor = Object.freeze({ kind: 'readonly' });

export const CACHE_TTL_OPTIONS: readonly SelectOption[] = Object.freeze([
  { value: 'auto', label: "Auto (from the model's usage report)" },
  { value: '5m', label: '5 minutes' },
  { value: '1h', label: '1 hour' },
]);

const made = (key: string, label: string, group: DefaultGroup, editor: DefaultEditor) =>
  Object.freeze({ key, label, group, editor });

export const DEFAULT_SPECS: readonly DefaultSpec[] = Object.freeze([
  made('auto_restart', 'Restart agent sessions that exit unexpectedly', 'Sessions', SWITCH),
  made('terminal_history', 'Keep terminal output across daemon restarts', 'Sessions', SWITCH),
  made('auto_settle', 'Automatically settle sessions', 'Settling', SWITCH),
  made('auto_settle_days', 'Days before settling', 'Settling', {
    kind: 'number',
    min: 1,
    max: 3650,
  }),
  made('settle_on_merge', 'Settle when the pull request merges', 'Settling', SWITCH),
  made('settled_retention', 'Clean up settled sessions', 'Settling', READONLY),
  made('max_panes', 'Pane limit', 'Panes', { kind: 'number', min: 8, max: 256 }),
  made('worktree_cleanup', 'Remove finished worktrees automatically', 'Worktrees', SWITCH),
  made('worktree_disposable', 'Disposable folders', 'Worktrees', READONLY),
  made('provider_profiles', 'Endpoint profiles', 'Providers', READONLY),
  made('claude_login_usage', "Read limits with the Claude CLI's /usage", 'Providers', SWITCH),
  made('cache_ttl', 'Prompt cache lifetime', 'Cache', {
    kind: 'select',
    options: CACHE_TTL_OPTIONS,
  }),
  made('babysit', 'Babysit limits', 'Babysit', READONLY),
  made(
    'cross_machine_agents',
    'Let agents on a machine reach my other machines',
    'Machines',
    SWITCH,
  ),
]);

const FIXED = new Map(DEFAULT_SPECS.map((s) => [s.key, s]));

/** The values a member's tree omits because the daemon's own default is in force. */
export const BUILT_IN_DEFAULTS: Readonly<Record<string, unknown>> = Object.freeze({
  auto_restart: true,
  terminal_history: true,
  claude_login_usage: true,
  cross_machine_agents: true,
  settle_on_merge: true,
  worktree_cleanup: true,
  auto_settle: false,
  auto_settle_days: 7,
  settled_retention: { action: 'off' },
  max_panes: 64,
  cache_ttl: 'auto',
});

export const FLEET_DEFAULT_MIN_VERSION = '0.534.0';

const VENDOR_LABELS: Readonly<Record<string, string>> = { claude: 'Claude', codex: 'Codex' };
const vendorLabel = (vendor: string): string => VENDOR_LABELS[vendor] ?? vendor;

const COST_KEY = /^providers\.([^.]+)\.(hide_cost_footer|hide_cost_sidebar)$/;
const PLUGIN_ON = /^plugins\.([^.]+)\.enabled$/;
const PLUGIN_POLICY = /^plugins\.([^.]+)\.tools\.(.+)\.policy$/;
const CLAUDE_TOOL = /^claude_tools\.(servers|plugins)\.(.+)$/;

/** The default entry of a key: a fixed one, a keyed family, else the key itself, read-only. */
export function specFor(key: string): DefaultSpec {
  const fixed = FIXED.get(key);
  if (fixed !== undefined) return fixed;
  const cost = COST_KEY.exec(key);
  if (cost !== null) {
    const where = cost[2] === 'hide_cost_footer' ? 'composer footer' : 'sidebar';
    return made(
      key,
      `Hide cost in the ${where} (${vendorLabel(cost[1] ?? '')})`,
      'Providers',
      SWITCH,
    );
  }
  const plugin = PLUGIN_ON.exec(key);
  if (plugin !== null) return made(key, `Plugin ${plugin[1]} is on`, 'Plugins and tools', SWITCH);
  const policy = PLUGIN_POLICY.exec(key);
  if (policy !== null)
    return made(key, `Plugin ${policy[1]}: ${policy[2]} policy`, 'Plugins and tools', READONLY);
  const tool = CLAUDE_TOOL.exec(key);
  if (tool !== null) {
    const kind = tool[1] === 'servers' ? 'server' : 'plugin';
    return made(key, `Claude ${kind} ${tool[2]}`, 'Plugins and tools', READONLY);
  }
  return made(key, key, 'Plugins and tools', READONLY);
}

/** Whether a key is one a default spec names (a fixed key or a keyed family). */
export function isFleetDefaultKey(key: string): boolean {
  return (
    FIXED.has(key) ||
    COST_KEY.test(key) ||
    PLUGIN_ON.test(key) ||
    PLUGIN_POLICY.test(key) ||
    CLAUDE_TOOL.test(key)
  );
}

// ---- values and their words ----------------------------------------------------------------------

type Settings = Readonly<Record<string, unknown>>;

/** A member's value in force, from its tree; undefined when it cannot be known. */
export function memberValue(key: string, settings: Settings | undefined): unknown {
  if (settings === undefined) return undefined;
  const cost = COST_KEY.exec(key);
  if (cost !== null) {
    const provider = asObject(asObject(settings.providers)?.[cost[1] ?? '']);
    return provider?.[cost[2] ?? ''] !== false;
  }
  if (PLUGIN_ON.test(key) || PLUGIN_POLICY.test(key) || CLAUDE_TOOL.test(key)) return undefined;
  if (Object.hasOwn(settings, key) && settings[key] !== undefined && settings[key] !== null)
    return settings[key];
  return Object.hasOwn(BUILT_IN_DEFAULTS, key) ? BUILT_IN_DEFAULTS[key] : undefined;
}

const count = (n: number, one: string): string => `${n} ${one}${n === 1 ? '' : 's'}`;

/** A value as a person reads it; null when it has no short words (callers say "Set"). */
export function settingValueWords(key: string, value: unknown): string | null {
  if (typeof value === 'boolean') return value ? 'On' : 'Off';
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  if (key === 'cache_ttl' && typeof value === 'string')
    return CACHE_TTL_OPTIONS.find((o) => o.value === value)?.label ?? null;
  if (key === 'provider_profiles' && Array.isArray(value)) return count(value.length, 'profile');
  if (key === 'worktree_disposable' && Array.isArray(value)) return count(value.length, 'folder');
  if (key === 'settled_retention') {
    const policy = asObject(value);
    const days = policy?.days;
    if (policy?.action === 'off') return 'Off';
    if (typeof days !== 'number' || !Number.isInteger(days)) return null;
    if (policy?.action === 'archive') return `Archive after ${count(days, 'day')}`;
    if (policy?.action === 'delete') return `Permanently delete after ${count(days, 'day')}`;
  }
  return null;
}

/** The words a cell shows: "not known" for no value, the value's words, else "Set". */
export function cellWords(key: string, value: unknown): string {
  if (value === undefined) return notKnown();
  return settingValueWords(key, value) ?? 'Set';
}

export const DEFAULT_FIELD_PREFIX = 'default.';
type Fields = Readonly<Record<string, FieldStamp>>;

/** The record's live default for a key, or undefined (absent or tombstoned). */
export function fleetDefaultValue(key: string, fields: Fields | null | undefined): unknown {
  const stamp = fields?.[`${DEFAULT_FIELD_PREFIX}${key}`];
  if (stamp === undefined || stamp.value === TOMBSTONE || stamp.value === undefined)
    return undefined;
  return stamp.value;
}

export function fleetDefaultWords(key: string, fields: Fields | null | undefined): string | null {
  const value = fleetDefaultValue(key, fields);
  return value === undefined ? null : settingValueWords(key, value);
}

// ---- the machines read ---------------------------------------------------------------------------

export interface OutsideLine {
  text: string;
  tone: 'muted' | 'warn';
}

export interface DefaultsMember {
  name: string;
  /** The tree's settings; undefined before a tree arrived. */
  settings: Settings | undefined;
  /** Its `settings_source`. */
  source: Readonly<Record<string, unknown>> | undefined;
  id: string;
  thisComputer: boolean;
  /** Absent reads as a member. */
  inFleet?: boolean;
  /** Absent reads as connected. */
  connected?: boolean;
  lastConnectedAt?: number | null;
  tooOld?: boolean;
  outside?: { lines: OutsideLine[]; sentence: string };
  useFleetDefault?: (key: string) => Promise<unknown>;
  /** Why Use fleet default is greyed; null when offered. */
  useBlocked?: string | null;
}

const inFleetOf = (m: DefaultsMember): boolean => m.inFleet !== false;
const connectedOf = (m: DefaultsMember): boolean => m.connected !== false;
const ownSource = (m: DefaultsMember, key: string): boolean =>
  m.settings !== undefined && m.source?.[key] === 'machine';

export interface OwnValue {
  machine: string;
  id: string;
  value: string | null;
}

export interface DefaultRow {
  spec: DefaultSpec;
  /** The fleet's value. */
  value: unknown;
  own: OwnValue[];
}

export interface DefaultsGroup {
  group: DefaultGroup;
  rows: DefaultRow[];
}

export interface DefaultsView {
  groups: DefaultsGroup[];
  total: number;
  overridden: number;
}

const byText = (a: string, b: string): number => (a < b ? -1 : a > b ? 1 : 0);

function grouped<T extends { spec: DefaultSpec }>(rows: T[]): { group: DefaultGroup; rows: T[] }[] {
  const sorted = [...rows].sort((a, b) => byText(a.spec.label, b.spec.label));
  return DEFAULT_GROUPS.flatMap((group) => {
    const in_ = sorted.filter((r) => r.spec.group === group);
    return in_.length === 0 ? [] : [{ group, rows: in_ }];
  });
}

/** Every live default with the members that keep their own value for it. */
export function fleetDefaultsView(
  fields: Fields | null | undefined,
  members: readonly DefaultsMember[],
): DefaultsView {
  const rows: DefaultRow[] = [];
  for (const field of Object.keys(fields ?? {})) {
    if (!field.startsWith(DEFAULT_FIELD_PREFIX)) continue;
    const key = field.slice(DEFAULT_FIELD_PREFIX.length);
    const value = fleetDefaultValue(key, fields);
    if (value === undefined) continue;
    const own = members
      .filter((m) => inFleetOf(m) && ownSource(m, key))
      .map((m) => {
        const mine = memberValue(key, m.settings);
        return {
          machine: m.name,
          id: m.id,
          value: mine === undefined ? null : settingValueWords(key, mine),
        };
      });
    rows.push({ spec: specFor(key), value, own });
  }
  return {
    groups: grouped(rows),
    total: rows.length,
    overridden: rows.filter((r) => r.own.length > 0).length,
  };
}

/** "{machine} uses its own: {value}", joined by ", ". */
export function ownLine(row: DefaultRow): string {
  return usesOwnAll(
    row.own.map((o) =>
      o.value === null ? { machine: o.machine } : { machine: o.machine, value: o.value },
    ),
  );
}

// ---- the save outcome ----------------------------------------------------------------------------

export const DEFAULT_STALE = 'Another device changed this at the same moment. Try again.';
export const DEFAULT_NO_REACH = 'This device may not change the fleet on any connected machine.';
export const DEFAULT_SAVE_FAILED = 'Could not save the fleet default.';
export const USE_DEFAULT_FAILED = 'Could not go back to the fleet default.';

export type DefaultWriteOutcome = FleetWriteOutcome;

/** One member saving is enough: the carrier brings the write to the others. */
export const defaultWriteOutcome = (
  results: readonly FleetWriteResult[],
  nameOf: (machineId: string) => string,
): DefaultWriteOutcome =>
  fleetWriteOutcome(results, nameOf, {
    stale: DEFAULT_STALE,
    noReach: DEFAULT_NO_REACH,
    lacksScope: asLine(needsScopeToChangeDefaults('machine')),
  });

// ---- Use fleet default -----------------------------------------------------------------------------

/** Whether a daemon takes "settings.use_fleet_default"; a version that is not x.y.z, or none, does. */
export function supportsUseFleetDefault(hello: DaemonInfo | null | undefined): boolean {
  return (
    typeof hello?.build?.version !== 'string' || daemonAtLeast(hello, FLEET_DEFAULT_MIN_VERSION)
  );
}

export const PAGE_NOT_CONNECTED = 'Connect to this machine to use the fleet default.';
export const PAGE_NEEDS_SCOPE = 'Needs the machine scope on this machine.';
export const PAGE_TOO_OLD = `Update this machine's Tarvo to ${FLEET_DEFAULT_MIN_VERSION} or later to use the fleet default.`;

/** Why a machine's own page cannot send it back to the fleet default; null when it can. */
export function pageBlockedReason(hello: DaemonInfo | null, connected: boolean): string | null {
  if (!connected || hello === null) return PAGE_NOT_CONNECTED;
  if (!supportsUseFleetDefault(hello)) return PAGE_TOO_OLD;
  if (!hasScope(hello, 'machine')) return PAGE_NEEDS_SCOPE;
  return null;
}

/** What the tab and the sheet read of one paired machine. */
export interface DefaultsMachineRow {
  id: string;
  name: string;
  thisComputer?: boolean;
  lastConnectedAt?: number | null;
}

/** One live reading of a machine: its connection, what its tree said and its sender. */
export interface DefaultsLive {
  connected?: boolean;
  settings?: Settings;
  sources?: Readonly<Record<string, unknown>>;
  useFleetDefault?: (key: string) => Promise<unknown>;
}

/** A fleet card (the fleet page's), as far as the defaults read it. */
export interface DefaultsCard {
  kind: 'member' | 'too-old' | 'not-member' | 'unconfirmed' | 'unreachable';
  line: string;
  tone: 'ok' | 'warn' | 'muted';
}

export function defaultsMemberOf(
  row: DefaultsMachineRow,
  state: MemberState | undefined,
  hello: DaemonInfo | null,
  live: DefaultsLive | null,
  card?: DefaultsCard,
): DefaultsMember {
  const listed = state !== undefined && state.state !== 'too_old';
  const inFleet = listed && (card === undefined || card.kind === 'member');
  const tooOldHere =
    !listed && (state?.state === 'too_old' || (hello !== null && hello.fleet === undefined));
  const connected =
    live?.connected ??
    (live !== null &&
      hello !== null &&
      !(state?.state === 'behind' && state.reason === 'not_connected'));
  const member: DefaultsMember = {
    name: row.name,
    settings: live?.settings,
    source: live?.sources,
    id: row.id,
    thisComputer: row.thisComputer === true,
    inFleet,
    connected,
    lastConnectedAt: row.lastConnectedAt ?? null,
    tooOld: tooOldHere,
  };
  if (inFleet) {
    const send = live?.useFleetDefault;
    let blocked: string | null = null;
    if (!connected || send === undefined) blocked = notConnected(row.name);
    else if (!supportsUseFleetDefault(hello)) blocked = tooOld(row.name);
    else if (hello === null || !hasScope(hello, 'machine'))
      blocked = needsScopeToUseDefault(row.name, 'machine');
    member.useBlocked = blocked;
    if (blocked === null && send !== undefined) member.useFleetDefault = send;
  } else if (card !== undefined && (card.kind === 'unconfirmed' || card.kind === 'unreachable')) {
    const line = card.line;
    member.outside = {
      lines: [{ text: asLine(line), tone: card.tone === 'warn' ? 'warn' : 'muted' }],
      sentence: asLine(line),
    };
  }
  return member;
}

// ---- the sheet ----------------------------------------------------------------------------------

export interface MatrixColumn {
  id: string;
  name: string;
  thisComputer: boolean;
  inFleet: boolean;
  connected: boolean;
  lines: OutsideLine[];
  /** What an unknown cell of this column says; null: "{m} does not report this". */
  sentence: string | null;
  member: DefaultsMember;
}

export interface MatrixCell {
  kind: 'follows' | 'own' | 'unknown' | 'outside';
  words: string;
  stale: boolean;
  column: MatrixColumn;
}

export interface MatrixRow {
  row: DefaultRow;
  own: OwnValue[];
  cells: MatrixCell[];
}

export interface MatrixGroup {
  group: DefaultGroup;
  rows: MatrixRow[];
}

export type MatrixFilter = 'all' | 'overridden';

/** This computer first, then the members by name, then the machines outside the fleet by name. */
export function matrixColumns(members: readonly DefaultsMember[], now: number): MatrixColumn[] {
  const byName = (a: DefaultsMember, b: DefaultsMember) =>
    byText(a.name, b.name) || byText(a.id, b.id);
  const mine = members.filter((m) => m.thisComputer);
  const inside = members.filter((m) => !m.thisComputer && inFleetOf(m)).sort(byName);
  const outside = members.filter((m) => !m.thisComputer && !inFleetOf(m)).sort(byName);
  return [...mine, ...inside, ...outside].map((member) => {
    const inFleet = inFleetOf(member);
    const connected = connectedOf(member);
    let lines: OutsideLine[] = [];
    let sentence: string | null = null;
    if (!inFleet) {
      if (member.outside !== undefined) {
        lines = member.outside.lines;
        sentence = member.outside.sentence;
      } else {
        lines = [{ text: notInFleetYet(), tone: 'muted' }];
        if (member.tooOld === true) lines.push({ text: tooOldToJoin(member.name), tone: 'warn' });
        sentence = notInFleetYetOf(member.name);
      }
    } else if (!connected) {
      const at = member.lastConnectedAt;
      lines = [{ text: notConnectedNow(), tone: 'muted' }];
      if (typeof at === 'number') lines.push({ text: lastConnected(at, now), tone: 'muted' });
      sentence = notConnected(member.name, at, now);
    }
    return {
      id: member.id,
      name: member.name,
      thisComputer: member.thisComputer,
      inFleet,
      connected,
      lines,
      sentence,
      member,
    };
  });
}

/** One rule for a cell, the row's count and the filter. */
export function matrixCell(row: DefaultRow, column: MatrixColumn): MatrixCell {
  const key = row.spec.key;
  const m = column.member;
  const cell = (kind: MatrixCell['kind'], words: string, stale = false): MatrixCell => ({
    kind,
    words,
    stale,
    column,
  });
  if (m.settings === undefined) return cell('unknown', notKnown());
  if (!column.inFleet) return cell('outside', cellWords(key, memberValue(key, m.settings)));
  if (ownSource(m, key))
    return cell('own', cellWords(key, memberValue(key, m.settings)), !column.connected);
  if (!column.connected) return cell('unknown', notKnown());
  return cell('follows', cellWords(key, row.value));
}

export function fleetMatrix(
  view: DefaultsView,
  members: readonly DefaultsMember[],
  now: number,
): { columns: MatrixColumn[]; groups: MatrixGroup[] } {
  const columns = matrixColumns(members, now);
  return {
    columns,
    groups: view.groups.map((g) => ({
      group: g.group,
      rows: g.rows.map((row) => ({
        row,
        own: row.own,
        cells: columns.map((c) => matrixCell(row, c)),
      })),
    })),
  };
}

export const NO_OVERRIDES = 'No machine uses its own value.';

/** The rows the filter keeps, and the line shown when it keeps none. */
export function filterMatrix(
  groups: readonly MatrixGroup[],
  filter: MatrixFilter,
): { groups: MatrixGroup[]; empty: string | null } {
  if (filter === 'all') return { groups: [...groups], empty: null };
  const kept = groups.flatMap((g) => {
    const rows = g.rows.filter((r) => r.own.length > 0);
    return rows.length === 0 ? [] : [{ group: g.group, rows }];
  });
  return { groups: kept, empty: kept.length === 0 ? NO_OVERRIDES : null };
}

/** What a phone line says for an unknown cell. */
export function unknownCellLine(column: MatrixColumn): string {
  return column.sentence ?? doesNotReport(column.name);
}
