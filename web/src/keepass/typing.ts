// The one read of a KeePass value for typing on another machine: which database serves it, the
// audit texts that go with the read, and the words the typing card says. The value read goes back
// to the caller only: it is never logged, stored or put in an error.

import { ControlError } from '../core/controlError';
import { MachineNotReached, type MachineAccess } from '../machines/access';
import { routedRequester } from '../machines/routedRequester';
import { typingReveal } from './api';
import {
  type DatabasePick,
  type MachineResult,
  discoverDatabases,
  groupDatabases,
  resolveDatabasePick,
} from './sources';

export interface TypingTarget {
  file: string;
  machineId: string;
  machineName: string;
}

export type TypingSource =
  | ({ kind: 'unlocked' | 'locked' | 'older' } & TypingTarget)
  | { kind: 'none' }
  | { kind: 'no_scope' };

export const NO_SOURCE_LINE = 'No connected machine has a KeePass database this device can read';
export const FINDING_LINE = 'Looking for the KeePass database to read from';
export const MOVED_LINE = 'The KeePass database to read from changed. Check From and allow again.';
export const ENDED_LINE = 'The card was already answered or has ended.';
export const lockedLine = (machine: string) => `KeePass on ${machine} is locked`;
export const olderLine = (machine: string) =>
  `${machine} runs an older Tarvo daemon; update it to type from its KeePass database`;
export const timedOutLine = (machine: string) =>
  `${machine === '' ? 'The machine' : machine} did not answer in time; it may have taken the allow. Allow again to check.`;

export function typingSourceOf(
  results: readonly MachineResult[],
  remembered: DatabasePick | null,
): TypingSource {
  const sources = groupDatabases(results);
  const servable = sources.groups.filter((g) => g.serving !== null);
  const group = resolveDatabasePick(servable, remembered, null);
  if (group === null || group.serving === null)
    return { kind: sources.unasked.some((u) => u.reason === 'forbidden') ? 'no_scope' : 'none' };
  const serving = group.serving;
  const target = { file: group.file, machineId: serving.machineId, machineName: serving.name };
  const answer = results.find((r) => r.machineId === serving.machineId)?.result;
  if (typeof answer !== 'object' || answer.type_reveal !== true)
    return { kind: 'older', ...target };
  return { kind: serving.state === 'unlocked' ? 'unlocked' : 'locked', ...target };
}

export async function resolveTypingSource(
  access: MachineAccess,
  remembered: DatabasePick | null,
  signal?: AbortSignal,
): Promise<TypingSource> {
  return typingSourceOf(await discoverDatabases(access, signal), remembered);
}

// Control and format characters, and those that draw as blank space.
const CONTROL_OR_FORMAT = /[\p{Cc}\p{Cf}]/u;
const BLANK_RANGES: readonly [number, number][] = [
  [0x115f, 0x1160],
  [0x3164, 0x3164],
  [0xffa0, 0xffa0],
  [0x2800, 0x2800],
  [0x034f, 0x034f],
  [0x17b4, 0x17b5],
  [0x180b, 0x180d],
  [0x180f, 0x180f],
  [0xfe00, 0xfe0f],
  [0xe0100, 0xe01ef],
];
const invisible = (ch: string) => {
  const code = ch.codePointAt(0) ?? 0;
  return CONTROL_OR_FORMAT.test(ch) || BLANK_RANGES.some(([lo, hi]) => code >= lo && code <= hi);
};
export const AUDIT_MAX = 64;

export function auditText(value: string): string {
  const kept = [...value].filter((ch) => !invisible(ch)).join('');
  return [...kept.trim()].slice(0, AUDIT_MAX).join('');
}

/** A refusal of the serving machine, in its words. */
export class TypingReadRefused extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'TypingReadRefused';
  }
}

export async function readForTyping(
  access: MachineAccess,
  target: TypingTarget,
  read: { entry: string; field: string; forMachine: string; forRequest: string },
): Promise<string> {
  const holder = access.requestFor(target.machineId);
  try {
    const reply = await typingReveal(routedRequester(holder), {
      entry: read.entry,
      field: read.field,
      purpose: 'type',
      for_machine: auditText(read.forMachine),
      for_request: auditText(read.forRequest),
    });
    if (reply === null) throw new TypingReadRefused(olderLine(target.machineName));
    return reply.value;
  } catch (error) {
    if (error instanceof TypingReadRefused) throw error;
    if (error instanceof ControlError)
      throw new TypingReadRefused(
        error.message === '' ? olderLine(target.machineName) : error.message,
      );
    if (error instanceof MachineNotReached) throw new Error(error.message, { cause: error });
    const message = error instanceof Error && error.message !== '' ? error.message : 'no answer';
    throw new Error(`Could not read from ${target.machineName}: ${message}`, { cause: error });
  } finally {
    holder.release();
  }
}

export function sourceHold(source: TypingSource): string | null {
  switch (source.kind) {
    case 'unlocked':
      return null;
    case 'locked':
      return lockedLine(source.machineName);
    case 'older':
      return olderLine(source.machineName);
    default:
      return NO_SOURCE_LINE;
  }
}

export function sameTarget(a: TypingSource, b: TypingSource): boolean {
  if (!('file' in a) || !('file' in b)) return a.kind === b.kind;
  return a.file === b.file && a.machineId === b.machineId;
}

export function fieldWhat(field: string): string {
  if (field === 'password') return 'password';
  if (field === 'username') return 'user name';
  return `field "${field}"`;
}

export const fromText = (target: TypingTarget) => `${target.file} on ${target.machineName}`;
