// Which KeePass databases the listed machines have: every machine asked "keepass.database.info",
// a few at a time, the active and local machines first; the answers grouped into databases by
// file name and size; the serving copy of each; and the pick remembered on this device.

import { ControlError, isUnsupportedRefusal } from '../core/controlError';
import { relativeAge } from '../core/text';
import { MachineNotReached, type ListedMachine, type MachineAccess } from '../machines/access';
import { readDatabaseInfo } from './api';
import type { DatabaseInfo, DatabaseState } from './records';

export type UnaskedReason = 'offline' | 'unsupported' | 'forbidden' | 'unconfirmed';
export type MachineAnswer = DatabaseInfo | UnaskedReason;

export interface MachineResult {
  machineId: string;
  name: string;
  isLocal: boolean;
  result: MachineAnswer;
}

export interface DatabaseCopy {
  machineId: string;
  name: string;
  isLocal: boolean;
  state: DatabaseState;
  file: string;
  size?: number;
  modified?: number;
}

export interface DatabaseGroup {
  key: string;
  file: string;
  other: boolean;
  copies: DatabaseCopy[];
  serving: DatabaseCopy | null;
  newer: DatabaseCopy | null;
}

export interface UnaskedMachine {
  machineId: string;
  name: string;
  isLocal: boolean;
  reason: UnaskedReason;
}

export interface WithoutDatabase {
  machineId: string;
  name: string;
  isLocal: boolean;
  state: 'none' | 'missing';
}

export interface DatabaseSources {
  groups: DatabaseGroup[];
  unasked: UnaskedMachine[];
  without: WithoutDatabase[];
}

export interface DatabasePick {
  file: string;
  other: boolean;
}

export const DISCOVERY_CONCURRENCY = 4;
export const NEWER_AFTER_MS = 60_000;
export const LAST_DATABASE_KEY = 'tarvo.keepass.lastDatabase';

/** Why a machine could not be asked. Only a missing request type is an older daemon. */
export function unaskedReason(error: unknown): UnaskedReason {
  if (error instanceof MachineNotReached) return error.reason;
  if (error instanceof ControlError && error.code === 'forbidden') return 'forbidden';
  if (isUnsupportedRefusal(error)) return 'unsupported';
  return 'offline';
}

/** The active machine first, then the local ones, then the rest, each in list order. */
export function askingOrder(
  machines: readonly ListedMachine[],
  activeId: string | null,
): ListedMachine[] {
  const active = machines.filter((m) => m.id === activeId);
  const local = machines.filter((m) => m.id !== activeId && m.isLocal === true);
  const rest = machines.filter((m) => m.id !== activeId && m.isLocal !== true);
  return [...active, ...local, ...rest];
}

/** Every machine's answer, in machine-list order whatever order they came in. Never rejects. */
export async function discoverDatabases(
  access: MachineAccess,
  signal?: AbortSignal,
  onAnswer?: (result: MachineResult) => void,
): Promise<MachineResult[]> {
  const queue = askingOrder(access.machines, access.activeId);
  const answers = new Map<string, MachineResult>();
  const worker = async (): Promise<void> => {
    for (;;) {
      const machine = queue.shift();
      if (machine === undefined) return;
      const base = { machineId: machine.id, name: machine.name, isLocal: machine.isLocal === true };
      let result: MachineAnswer = 'offline';
      if (signal?.aborted !== true) {
        try {
          const info = readDatabaseInfo(
            await access.ask(machine.id, 'keepass.database.info', {}, signal),
          );
          result = info ?? 'offline';
        } catch (error) {
          result = unaskedReason(error);
        }
      }
      const answer = { ...base, result };
      answers.set(machine.id, answer);
      if (signal?.aborted !== true) onAnswer?.(answer);
    }
  };
  await Promise.all(Array.from({ length: DISCOVERY_CONCURRENCY }, worker));
  return access.machines.flatMap((m) => {
    const a = answers.get(m.id);
    return a === undefined ? [] : [a];
  });
}

export function usable(copy: DatabaseCopy): boolean {
  return copy.state === 'locked' || copy.state === 'unlocked';
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1
    ? (sorted[mid] ?? 0)
    : ((sorted[mid - 1] ?? 0) + (sorted[mid] ?? 0)) / 2;
}

export function servingCopy(copies: readonly DatabaseCopy[]): DatabaseCopy | null {
  return (
    copies.find((c) => c.state === 'unlocked') ?? copies.find((c) => c.state === 'locked') ?? null
  );
}

export function newerCopy(
  copies: readonly DatabaseCopy[],
  serving: DatabaseCopy | null,
): DatabaseCopy | null {
  if (serving === null || serving.modified === undefined) return null;
  const at = serving.modified;
  return (
    copies.find(
      (c) =>
        c.machineId !== serving.machineId &&
        usable(c) &&
        c.modified !== undefined &&
        c.modified - at > NEWER_AFTER_MS,
    ) ?? null
  );
}

function groupOf(key: string, other: boolean, copies: DatabaseCopy[]): DatabaseGroup {
  const serving = servingCopy(copies);
  return {
    key,
    file: (serving ?? copies[0])?.file ?? '',
    other,
    copies,
    serving,
    newer: newerCopy(copies, serving),
  };
}

export function groupDatabases(results: readonly MachineResult[]): DatabaseSources {
  const unasked: UnaskedMachine[] = [];
  const without: WithoutDatabase[] = [];
  const byName = new Map<string, DatabaseCopy[]>();
  for (const r of results) {
    const base = { machineId: r.machineId, name: r.name, isLocal: r.isLocal };
    if (typeof r.result === 'string') {
      unasked.push({ ...base, reason: r.result });
      continue;
    }
    const info = r.result;
    if (info.state === 'none' || info.state === 'missing') {
      without.push({ ...base, state: info.state });
      continue;
    }
    if (info.file === undefined || info.file === '') continue;
    const copy: DatabaseCopy = { ...base, state: info.state, file: info.file };
    if (info.size !== undefined) copy.size = info.size;
    if (info.modified !== undefined) copy.modified = info.modified;
    const name = info.file.toLowerCase();
    const list = byName.get(name);
    if (list === undefined) byName.set(name, [copy]);
    else list.push(copy);
  }
  const groups: DatabaseGroup[] = [];
  for (const [name, copies] of byName) {
    const sizes = copies.flatMap((c) => (c.size === undefined ? [] : [c.size]));
    const mid = sizes.length > 0 ? median(sizes) : 0;
    const far = (c: DatabaseCopy) =>
      c.size !== undefined && sizes.length > 0 && (c.size < mid / 2 || c.size > mid * 2);
    const main = copies.filter((c) => !far(c));
    const others = copies.filter(far);
    if (main.length > 0) groups.push(groupOf(`main:${name}`, false, main));
    if (others.length > 0) groups.push(groupOf(`other:${name}`, true, others));
  }
  return { groups, unasked, without };
}

/** The group served by that machine when it has a usable copy there, else unchanged. */
export function serveFrom(group: DatabaseGroup, machineId: string): DatabaseGroup {
  const copy = group.copies.find((c) => c.machineId === machineId && usable(c));
  if (copy === undefined) return group;
  return { ...group, file: copy.file, serving: copy, newer: newerCopy(group.copies, copy) };
}

/** A locked copy there never wins over an unlocked one elsewhere. */
export function preferServing(group: DatabaseGroup, preferId: string): DatabaseGroup {
  const copy = group.copies.find((c) => c.machineId === preferId);
  if (copy === undefined) return group;
  if (copy.state === 'unlocked') return serveFrom(group, preferId);
  if (copy.state === 'locked' && !group.copies.some((c) => c.state === 'unlocked'))
    return serveFrom(group, preferId);
  return group;
}

// ---- The remembered pick -------------------------------------------------------------------

export function readLastDatabase(storage?: Storage | null): DatabasePick | null {
  try {
    const store = storage === undefined ? window.localStorage : storage;
    const text = store?.getItem(LAST_DATABASE_KEY);
    if (text === null || text === undefined) return null;
    const o: unknown = JSON.parse(text);
    if (typeof o !== 'object' || o === null || Array.isArray(o)) return null;
    const { file, other } = o as Record<string, unknown>;
    if (typeof file !== 'string' || file === '' || typeof other !== 'boolean') return null;
    return { file, other };
  } catch {
    return null;
  }
}

export function writeLastDatabase(pick: DatabasePick, storage?: Storage | null): void {
  try {
    const store = storage === undefined ? window.localStorage : storage;
    store?.setItem(LAST_DATABASE_KEY, JSON.stringify({ file: pick.file, other: pick.other }));
  } catch {
    // the pick still applies to this window
  }
}

export function pickOf(group: DatabaseGroup): DatabasePick {
  return { file: group.file, other: group.other };
}

function matchesPick(group: DatabaseGroup, pick: DatabasePick): boolean {
  return group.other === pick.other && group.file.toLowerCase() === pick.file.toLowerCase();
}

export function resolveDatabasePick(
  groups: readonly DatabaseGroup[],
  remembered: DatabasePick | null,
  ownMachineId: string | null,
): DatabaseGroup | null {
  if (remembered !== null) {
    const found = groups.find((g) => matchesPick(g, remembered));
    if (found !== undefined) return found;
  }
  return (
    groups.find((g) => g.copies.some((c) => c.machineId === ownMachineId)) ?? groups[0] ?? null
  );
}

export function ownMachineOf(
  machines: readonly ListedMachine[],
  activeId: string | null,
): string | null {
  return machines.find((m) => m.isLocal === true)?.id ?? activeId;
}

/** Whether the window may open on what has been heard so far. */
export function pickReady(
  groups: readonly DatabaseGroup[],
  remembered: DatabasePick | null,
  ownId: string | null,
  answered: ReadonlySet<string>,
  allAnswered: boolean,
  preferId?: string,
): boolean {
  if (allAnswered) return true;
  if (preferId !== undefined && !answered.has(preferId)) return false;
  if (remembered !== null) return groups.some((g) => matchesPick(g, remembered));
  return (
    ownId !== null &&
    answered.has(ownId) &&
    groups.some((g) => g.copies.some((c) => c.machineId === ownId))
  );
}

// ---- Words ---------------------------------------------------------------------------------

export function sizeText(bytes: number): string {
  if (bytes < 1024) return bytes === 1 ? '1 byte' : `${bytes} bytes`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const shown = value >= 10 ? String(Math.round(value)) : String(Math.round(value * 10) / 10);
  return `${shown} ${units[unit]}`;
}

export function databaseLabel(group: DatabaseGroup): string {
  return group.other ? `${group.file}, other copy` : group.file;
}

export function viaText(group: DatabaseGroup, ownId: string | null): string | null {
  const s = group.serving;
  return s === null || s.machineId === ownId ? null : `via ${s.name}`;
}

export function sourceButtonLabel(group: DatabaseGroup, listState: DatabaseState | null): string {
  let label = databaseLabel(group);
  if (group.serving !== null) label += `, served by ${group.serving.name}`;
  const state = listState ?? group.serving?.state ?? null;
  if (state === 'locked' || state === 'unlocked') label += `, ${state}`;
  return `${label}. Choose another database`;
}

export function exactTime(ms: number): string {
  return new Date(ms).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

export function updatedText(modified: number, now: number): string {
  return `File updated ${relativeAge(modified, now)}`;
}

export function updatedTitle(file: string, machine: string, modified: number): string {
  return `${file} on ${machine} was last changed ${exactTime(modified)}`;
}

export function readText(at: number, now: number): string {
  return `Read ${exactTime(at)} (${relativeAge(at, now)})`;
}

export function refreshLabel(file: string, machine: string): string {
  return `Refresh: read ${file} from ${machine} again`;
}

function mainSize(groups: readonly DatabaseGroup[], group: DatabaseGroup): number | undefined {
  const main = groups.find((g) => !g.other && g.file.toLowerCase() === group.file.toLowerCase());
  return main?.serving?.size ?? main?.copies.find((c) => c.size !== undefined)?.size;
}

/** An option's second line: the serving machine (drawn bold), then the rest. */
export function optionDetail(
  group: DatabaseGroup,
  groups: readonly DatabaseGroup[],
  ownId: string | null,
  now: number,
): { on: string; rest: string } | null {
  const s = group.serving;
  if (s === null) return null;
  const on = s.machineId === ownId ? `${s.name} (this machine)` : s.name;
  const others = group.copies.filter((c) => c.machineId !== s.machineId).map((c) => c.name);
  let rest = others.length > 0 ? `, ${others.join(', ')}` : '';
  const main = group.other ? mainSize(groups, group) : undefined;
  if (group.other && s.size !== undefined && main !== undefined)
    rest += `. ${sizeText(s.size)}, while the other copies are ${sizeText(main)}, so it is listed on its own.`;
  else if (s.modified !== undefined) rest += `. Updated ${relativeAge(s.modified, now)}`;
  return { on, rest };
}

export function newerLine(group: DatabaseGroup, now: number): string | null {
  const { serving, newer } = group;
  if (serving === null || newer === null) return null;
  const when = newer.modified === undefined ? '' : ` updated ${relativeAge(newer.modified, now)}`;
  return `${serving.name}'s copy may be behind: ${newer.name} has a copy${when}.`;
}

export const readFromLabel = (machine: string) => `Read from ${machine} instead`;
export const lockedOnLine = (file: string, machine: string) => `${file} is locked on ${machine}.`;
export const unreadableLine = (file: string, machine: string) =>
  `${file} cannot be read on ${machine}.`;
export const unlockNote = (machine: string) =>
  `The password goes only to ${machine}, which unlocks its copy. Nothing is stored on this machine.`;
export const servedNote = (machine: string) =>
  `Read from ${machine}. Edits are saved there and reach the other copies through your file sync.`;

export function unaskedLine(m: UnaskedMachine): string {
  switch (m.reason) {
    case 'offline':
      return `${m.name} is offline, so its database is not listed.`;
    case 'unconfirmed':
      return `${m.name} has not been confirmed yet. Open it in Tarvo once, then Refresh.`;
    default:
      return `${m.name} cannot share its database (update Tarvo there, or pair this device with the Machine scope).`;
  }
}

export function withoutLine(m: WithoutDatabase): string {
  return m.state === 'none'
    ? `${m.name} has no KeePass database set.`
    : `${m.name} has a database set, but its file is missing.`;
}

export const PICKER_NAME = 'KeePass database';
export const ASKING_LINE = 'Asking your other machines';
export const PICKER_FOOTER =
  'Tarvo reads from the machine in bold: the first on your machine list that has the database. Copies on other machines are kept in step by your file sync. Agents on this machine cannot use a database served by another machine.';
export const DISCOVERING_LINE = 'Looking for your KeePass databases.';
export const NONE_LOADED = 'None of your connected machines has a KeePass database loaded.';
export const NONE_LOADED_HINT =
  'Choose one in Settings > Tools > KeePass on a machine that has the .kdbx file. Once it is open there, it shows up here too.';
export const NO_DATABASE_HERE =
  'There is no KeePass database to open: none is chosen, or its file is not there. Choose one in Settings > Tools > KeePass.';
