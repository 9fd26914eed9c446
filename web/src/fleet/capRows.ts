// The rows of the fleet's shared tools: one per tool on Settings > Machines with how it stands on
// each member, the state phrases a machine's own page shows, the record's budget for a change, the
// select mode's values and the plan of Approve on all machines. All of it is pure; the one write
// path (`useCapFieldsSave`) is the only hook.

import { useCallback } from 'react';
import { namesAnd } from '../machines/nameLists';
import { relativeLastSeen } from '../machines/seen';
import type { FieldStamp } from '../records/stamps';
import { capUsage, type CapBudget } from '../settings/share/capBudget';
import { encodedBytes } from '../settings/share/daemonBytes';
import { formatBytes } from '../settings/share/bulkWords';
import { notConnected } from '../machines/fleetWords';
import type { FleetWriteResult } from '../workspaces/fleetCarrier';
import { fleetMembers, TOMBSTONE } from '../workspaces/fleetRecord';
import {
  allFleetCapabilities,
  capTargets,
  isHookCapability,
  reportIsCurrent,
  type CapMachines,
  type CapMember,
  type FleetCapability,
  type FleetCapabilityEntry,
  type McpCapability,
} from './fleetCaps';
import { hookItemName } from './capHooks';
import { fleetWriteOutcome } from './fleetWriteOutcome';
import { hookPhrase } from './hookRows';
import type { CurrentDefinitions } from './machinesWaiting';

type Fields = Readonly<Record<string, FieldStamp>>;

export type CapTone = 'ok' | 'warn' | 'muted';

export interface CapLine {
  text: string;
  tone: CapTone;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** A word of a command line, quoted as a JSON string when empty or holding a space, quote or backslash. */
const shellWord = (word: string): string =>
  word === '' || /[\s"\\]/.test(word) ? JSON.stringify(word) : word;

/** What a server runs (stdio: command and args) or where it connects (http, sse: the URL). */
export function commandLine(cap: McpCapability): string {
  if (cap.transport !== 'stdio') return cap.url ?? '';
  return [cap.command ?? '', ...cap.args].map(shellWord).join(' ');
}

/** The plain values as "NAME=value", by name. */
export const plainValues = (cap: McpCapability): string[] =>
  Object.keys(cap.env)
    .sort()
    .map((k) => `${k}=${cap.env[k] ?? ''}`);

const secretsLine = (secrets: readonly string[]): string =>
  secrets.length === 0
    ? ''
    : ` · ${secrets.length === 1 ? 'secret' : 'secrets'} ${secrets.join(', ')}`;

/** "with {values} and {secrets} from {where}", or null with neither. */
export function valuesLine(cap: McpCapability, where: string): string | null {
  const values = plainValues(cap);
  const parts = [
    ...(values.length > 0 ? [values.join(' ')] : []),
    ...(cap.secrets.length > 0 ? [namesAnd(cap.secrets)] : []),
  ];
  if (parts.length === 0) return null;
  return cap.secrets.length > 0
    ? `with ${parts.join(' and ')} from ${where}`
    : `with ${parts.join(' and ')}`;
}

// ---- state phrases -------------------------------------------------------------------------------

const secretsWords = (missing: readonly string[] | undefined): string =>
  missing === undefined || missing.length === 0 ? 'a key' : namesAnd(missing);

/**
 * How a reported state reads. `own` is for the machine's own page, where the phrase names it less
 * and a label raises its first letter; a phrase that names the machine says so in `named`.
 */
export function statePhrase(
  entry: FleetCapabilityEntry,
  machine: string,
  own: boolean,
): CapLine & { named?: true } {
  const missing = entry.missing ?? [];
  switch (entry.state) {
    case 'loaded':
      return { text: 'loaded', tone: 'ok' };
    case 'needs_approval':
      if (entry.approved_digest !== undefined)
        return { text: 'changed since you approved it', tone: 'warn' };
      if (own)
        return {
          text: missing.length > 0 ? 'two steps before it loads here' : 'needs your approval',
          tone: 'warn',
        };
      return {
        text:
          missing.length > 0
            ? `waits for approval and ${secretsWords(missing)}`
            : 'waits for approval',
        tone: 'warn',
      };
    case 'content_pending':
      return own
        ? { text: `copying files to ${machine}`, tone: 'warn', named: true }
        : { text: 'copying files', tone: 'warn' };
    case 'missing_secret':
      return { text: `needs ${secretsWords(missing)}`, tone: 'warn' };
    case 'missing_program':
      return {
        text: `program not found: ${entry.program ?? 'the program'} is not on ${machine}'s PATH`,
        tone: 'warn',
        named: true,
      };
    case 'not_targeted':
      return { text: 'not for this machine', tone: 'muted' };
    case 'own_item':
      return { text: `uses its own ${entry.name}`, tone: 'ok' };
    case 'declined':
      return { text: 'kept off this machine', tone: 'muted' };
    default:
      return { text: 'its daemon cannot use this definition', tone: 'warn' };
  }
}

/** A phrase as a label: its first letter raised. */
export const asLabel = (text: string): string => text.charAt(0).toUpperCase() + text.slice(1);

// ---- the Machines page rows ----------------------------------------------------------------------

export interface CapWaiting {
  member: CapMember;
  /** The digest the member reports waiting for. */
  digest: string | undefined;
}

export interface CapRow {
  key: string;
  cap: FleetCapability;
  name: string;
  badge: string;
  line: string;
  chip: string;
  lines: CapLine[];
  waiting: CapWaiting[];
  needsKeys: CapMember[];
}

/** "All machines", "{m} only", or the names, in member order. */
export function chipLabel(machines: CapMachines, members: readonly CapMember[]): string {
  if (machines === 'all') return 'All machines';
  const names = members.filter((m) => machines.includes(m.machineId)).map((m) => m.name);
  const unknown = machines.filter((id) => !members.some((m) => m.machineId === id));
  const all = [...names, ...unknown];
  return all.length === 1 ? `${all[0] ?? ''} only` : all.join(', ');
}

function badgeOf(cap: FleetCapability): string {
  if (cap.kind === 'mcp') return `MCP · ${cap.transport}`;
  if (isHookCapability(cap)) return 'Hook';
  return cap.kind === 'skill' ? 'Skill' : 'Plugin';
}

function lineOf(cap: FleetCapability): string {
  if (cap.kind === 'mcp') return commandLine(cap) + secretsLine(cap.secrets);
  return [
    plural(cap.files, 'file', 'files'),
    formatBytes(cap.size),
    `${cap.exec} executable`,
    ...(cap.source !== undefined ? [cap.source] : []),
    ...(cap.version !== undefined ? [`version ${cap.version}`] : []),
  ].join(' · ');
}

/** A hook plugin is shown by its item name. */
const nameOf = (cap: FleetCapability): string =>
  isHookCapability(cap) ? hookItemName(cap.name) : cap.name;

/** A member's phrase for a tool: a hook's own phrases first, then the general ones. */
function rowPhrase(
  cap: FleetCapability,
  entry: FleetCapabilityEntry,
  m: CapMember,
  members: readonly CapMember[],
): CapLine & { named?: true } {
  const source = members.find((x) => x.machineId === cap.sharedFrom)?.name ?? null;
  const hook =
    cap.kind === 'plugin' && isHookCapability(cap)
      ? hookPhrase({ entry, hook: cap.hook, machine: m.name, source, hookChecks: m.hooks })
      : null;
  // The plain-plugin note belongs to the machine's own page.
  if (hook === null || hook.text.startsWith('Shared as')) return statePhrase(entry, m.name, false);
  return entry.state === 'missing_program' ? { ...hook, named: true } : hook;
}

export const entryFor = (member: CapMember, key: string): FleetCapabilityEntry | undefined =>
  member.entries?.find((e) => e.key === key);

function rowOf(
  cap: FleetCapability,
  members: readonly CapMember[],
  current: CurrentDefinitions,
): CapRow {
  const lines: CapLine[] = [];
  const loaded: string[] = [];
  const waiting: CapWaiting[] = [];
  const needsKeys: CapMember[] = [];
  for (const m of members) {
    if (m.tooOld) continue;
    if (cap.kind !== 'mcp' && m.contentTooOld) {
      lines.push({ text: `Update ${m.name} to load shared skills and plugins`, tone: 'muted' });
      continue;
    }
    if (!capTargets(cap.machines, m.machineId)) {
      lines.push({ text: `${m.name}: not for this machine`, tone: 'muted' });
      continue;
    }
    if (m.entries === undefined) {
      if (!m.connected) lines.push({ text: notConnected(m.name), tone: 'muted' });
      continue;
    }
    const entry = entryFor(m, cap.key);
    if (entry === undefined) {
      lines.push({ text: `${m.name}: not reported yet`, tone: 'muted' });
      continue;
    }
    if (!reportIsCurrent(cap, entry, current[cap.key])) {
      lines.push({ text: `${m.name}: has not caught up yet`, tone: 'muted' });
      // Still listed as waiting, so Approve on all machines names it rather than passing it by.
      if (entry.state === 'needs_approval') waiting.push({ member: m, digest: entry.digest });
      continue;
    }
    if (entry.state === 'loaded') {
      loaded.push(m.name);
      continue;
    }
    const phrase = rowPhrase(cap, entry, m, members);
    lines.push({
      text: phrase.named ? phrase.text : `${m.name}: ${phrase.text}`,
      tone: phrase.tone,
    });
    if (entry.state === 'needs_approval') waiting.push({ member: m, digest: entry.digest });
    if (entry.state === 'missing_secret' || (entry.missing ?? []).length > 0) needsKeys.push(m);
  }
  if (loaded.length > 0) lines.unshift({ text: `Loaded on ${namesAnd(loaded)}`, tone: 'ok' });
  return {
    key: cap.key,
    cap,
    name: nameOf(cap),
    badge: badgeOf(cap),
    line: lineOf(cap),
    chip: chipLabel(cap.machines, members),
    lines,
    waiting,
    needsKeys,
  };
}

/** One row per shared tool, by field. */
export function fleetCapabilityRows(
  record: { fields: Fields } | null,
  members: readonly CapMember[],
  current: CurrentDefinitions,
): CapRow[] {
  if (record === null) return [];
  return allFleetCapabilities(record.fields).map((cap) => rowOf(cap, members, current));
}

/** The one line above the list naming every member too old for fleet tools. */
export function tooOldLine(members: readonly CapMember[]): string | null {
  const old = members.filter((m) => m.tooOld).map((m) => m.name);
  return old.length === 0 ? null : `Update ${namesAnd(old)} to use fleet tools`;
}

// ---- a machine's own page ---------------------------------------------------------------------------

export interface MachineCapRow {
  entry: FleetCapabilityEntry;
  cap: FleetCapability | undefined;
  label: string;
  tone: CapTone;
}

/** One row per entry of a member's report, settings entries left to their own rows. */
export function machineCapabilityRows(
  entries: readonly FleetCapabilityEntry[],
  caps: readonly FleetCapability[],
  machine: string,
  members: readonly CapMember[],
): MachineCapRow[] {
  return entries
    .filter((e) => e.kind !== 'settings')
    .map((entry) => {
      const cap = caps.find((c) => c.key === entry.key);
      const phrase = statePhrase(entry, machine, true);
      const label =
        entry.state === 'not_targeted' && cap !== undefined
          ? `Not for this machine · ${chipLabel(cap.machines, members)}`
          : phrase.named
            ? phrase.text
            : asLabel(phrase.text);
      return { entry, cap, label, tone: phrase.tone };
    });
}

const SETTLED = new Set(['loaded', 'not_targeted', 'own_item', 'declined']);

/** "{n} loaded · {n} need(s) you · {n} not for this machine · {n} use(s) its own · {n} kept off". */
export function machineCapabilitySummary(rows: readonly MachineCapRow[]): string {
  const count = (f: (s: string) => boolean) => rows.filter((r) => f(r.entry.state)).length;
  const loaded = count((s) => s === 'loaded');
  const needs = count((s) => !SETTLED.has(s));
  const off = count((s) => s === 'not_targeted');
  const own = count((s) => s === 'own_item');
  const kept = count((s) => s === 'declined');
  return [
    loaded > 0 ? `${loaded} loaded` : '',
    needs > 0 ? `${needs} ${needs === 1 ? 'needs' : 'need'} you` : '',
    off > 0 ? `${off} not for this machine` : '',
    own > 0 ? `${own} ${own === 1 ? 'uses' : 'use'} its own` : '',
    kept > 0 ? `${kept} kept off` : '',
  ]
    .filter((p) => p !== '')
    .join(' · ');
}

// ---- the budget of a change ---------------------------------------------------------------------------

/**
 * Whether writing `next` (field -> value, "none" removing) keeps the tools within the budget; a
 * change that grows neither the count nor the bytes always fits, so a full record can be trimmed.
 */
export function capWriteFits(
  fields: Fields,
  next: Readonly<Record<string, unknown>>,
  budget: CapBudget,
): boolean {
  const before = capUsage(fields);
  const after = new Map(before);
  for (const [field, value] of Object.entries(next)) {
    if (!/^cap\.(mcp|skill|plugin)\./.test(field)) continue;
    if (value === TOMBSTONE) after.delete(field);
    else after.set(field, encodedBytes(value));
  }
  const sum = (m: ReadonlyMap<string, number>) => [...m.values()].reduce((a, b) => a + b, 0);
  if (after.size <= before.size && sum(after) <= sum(before)) return true;
  return after.size <= budget.fields && sum(after) <= budget.bytes;
}

export const budgetRefusal = (budget: CapBudget): string =>
  `Not saved: the fleet holds at most ${budget.fields} shared tools, or this change would make them too large. Stop sharing some first.`;

// ---- select mode and head lines ------------------------------------------------------------------------

/** Rows whose name or kind holds the text, any case. */
export function filterCapRows(rows: readonly CapRow[], text: string): CapRow[] {
  const t = text.trim().toLowerCase();
  if (t === '') return [...rows];
  return rows.filter(
    (r) =>
      r.name.toLowerCase().includes(t) ||
      r.badge.toLowerCase().includes(t) ||
      r.cap.kind.includes(t),
  );
}

/** The machines in the record's member order, so one set always writes one value. */
export function orderedMachines(machines: CapMachines, fields: Fields): CapMachines {
  if (machines === 'all') return 'all';
  const order = fleetMembers(fields).map((m) => m.machineId);
  return order.filter((id) => machines.includes(id));
}

/** Each row's stored value whole with `machines` replaced. */
export function machinesValues(
  rows: readonly CapRow[],
  machines: CapMachines,
): Record<string, unknown> {
  return Object.fromEntries(rows.map((r) => [r.key, { ...r.cap.raw, machines }]));
}

/** Each row removed from the fleet. */
export const stopValues = (rows: readonly CapRow[]): Record<string, unknown> =>
  Object.fromEntries(rows.map((r) => [r.key, TOMBSTONE]));

/** "{n} MCP server(s) · {n} skill(s) · {n} plugin(s) · room for {k} more". */
export function headLineOf(fields: Fields, budget: CapBudget): string {
  const caps = allFleetCapabilities(fields);
  const n = (kind: string) => caps.filter((c) => c.kind === kind).length;
  const room = budget.fields - capUsage(fields).size;
  return [
    plural(n('mcp'), 'MCP server', 'MCP servers'),
    plural(n('skill'), 'skill', 'skills'),
    plural(n('plugin'), 'plugin', 'plugins'),
    room > 0 ? `room for ${room} more` : 'no room for more',
  ].join(' · ');
}

/** "updated {time}", with who took the field's digest. */
export function capUpdatedLine(row: CapRow, members: readonly CapMember[], now: number): string {
  const base = `updated ${relativeLastSeen(row.cap.updatedAt, now)}`;
  if (row.cap.kind === 'mcp') return base;
  const digest = row.cap.digest;
  const targeted = members.filter((m) => capTargets(row.cap.machines, m.machineId) && !m.tooOld);
  const took = targeted.filter((m) => {
    const e = entryFor(m, row.key);
    return e?.state === 'loaded' && e.digest === digest;
  });
  if (targeted.length === 2 && took.length === 2) return `${base}, both took it`;
  return took.length > 0 ? `${base}, taken on ${namesAnd(took.map((m) => m.name))}` : base;
}

// ---- Approve on all machines ------------------------------------------------------------------------------

export interface ApprovePlan {
  eligible: CapMember[];
  notes: string[];
}

/**
 * Who Approve on all machines sends to: members waiting, able to approve and reporting exactly the
 * digest shown; the others are named with why not.
 */
export function approveAllPlan(row: CapRow, shown: string | null): ApprovePlan {
  const eligible: CapMember[] = [];
  const notes: string[] = [];
  for (const { member, digest } of row.waiting) {
    if (!member.canApprove)
      notes.push(`Not approved on ${member.name}: ${member.approveBlocked ?? 'not reported yet'}.`);
    else if (shown === null || digest !== shown)
      notes.push(`Not approved on ${member.name}: holds another version.`);
    else eligible.push(member);
  }
  return { eligible, notes };
}

export const approveBanner = (row: CapRow): string =>
  `${row.name} waits for approval on ${namesAnd(row.waiting.map((w) => w.member.name))}. ` +
  (row.cap.kind === 'mcp'
    ? 'It runs a command, so each machine approves it once.'
    : 'It can hold scripts, so each machine approves it once.');

// ---- the one write path ---------------------------------------------------------------------------------

export type CapSaveOutcome =
  { saved: true; notice: string | null } | { saved: false; problem: string };

export const CAP_STALE = 'Another device changed this at the same moment. Try again.';
export const CAP_NO_REACH = 'This device may not change the fleet on any connected machine.';

/** A fleet write read the way a fleet default's is: one member saving is enough. */
export function capWriteOutcome(
  results: readonly FleetWriteResult[],
  nameOf: (machineId: string) => string,
): CapSaveOutcome {
  const got = fleetWriteOutcome(results, nameOf, { stale: CAP_STALE, noReach: CAP_NO_REACH });
  return got.ok ? { saved: true, notice: got.notice } : { saved: false, problem: got.error };
}

export type CapWrite = (values: Record<string, unknown>) => Promise<FleetWriteResult[]>;

/** The "cap." fields' one write: the guard's refusal, else all values in one fleet write. */
export function useCapFieldsSave(
  write: CapWrite,
  nameOf: (machineId: string) => string,
  guard: (values: Record<string, unknown>) => string | null,
): (values: Record<string, unknown>) => Promise<CapSaveOutcome> {
  return useCallback(
    async (values) => {
      const refused = guard(values);
      if (refused !== null) return { saved: false, problem: refused };
      try {
        return capWriteOutcome(await write(values), nameOf);
      } catch (error) {
        return { saved: false, problem: error instanceof Error ? error.message : String(error) };
      }
    },
    [write, nameOf, guard],
  );
}
