// Reviewing every skill and plugin that waits on one machine: each row's file list is read from
// that machine (a few at once) and verified against the field's digest and its claims before the
// row can be approved; the decisions go as batches to a daemon that takes them, else one request
// per item. Also the daemon's rule of which files are plain text and which are code.

import type { DaemonInfo } from '../core/hello';
import { ControlError } from '../core/controlError';
import { asObject } from '../core/shape';
import type { HookRead } from '../settings/hookDiff';
import { verifyManifest, type ManifestFile } from './capDigests';
import {
  hookWarned,
  isHookName,
  needsHookCommands,
  parseHookValue,
  readContentFile,
  readHookCommands,
  type ContentFileReader,
} from './capHooks';
import type { CapMember, ContentCapability, FleetCapabilityEntry } from './fleetCaps';
import { supportsFleetCapsBulk } from './fleetVersions';

export const REVIEW_READS_IN_FLIGHT = 4;
/** The most items one batch carries. */
export const BATCH_MAX = 384;

export type UpdateReason = 'adds_code' | 'other_source' | 'unknown_source' | 'off';
const UPDATE_REASONS = new Set<string>(['adds_code', 'other_source', 'unknown_source', 'off']);

export interface ReviewRow {
  /** Key and digest: a row whose digest moves is a new row. */
  id: string;
  key: string;
  name: string;
  kind: 'skill' | 'plugin';
  /** What the machine reports; an approval names it once verified. */
  digest: string;
  /** The machine approved an earlier version. */
  newVersion: boolean;
  update?: UpdateReason;
  /** "{digest}|{files}|{size}|{exec}" of the record's definition, or "none". */
  defKey: string;
  cap: ContentCapability | null;
  files: number;
  size: number;
  exec: number;
}

export type FailWhy = 'no_definition' | 'another_version' | 'unreadable' | 'digest' | 'claims';

export type Verification =
  | { state: 'verified'; defKey: string; files: ManifestFile[]; hook?: HookRead }
  | { state: 'failed'; defKey: string; why: FailWhy };

export type ReadState = Verification | { state: 'reading'; defKey: string };

export type ReadStates = ReadonlyMap<string, ReadState>;
/** The person's ticks by row id; a row without one takes its default. */
export type Choices = ReadonlyMap<string, boolean>;

export interface DecisionItem {
  key: string;
  state: 'approved' | 'declined' | 'none';
  digest?: string;
}

export type DecisionResult =
  | { key: string; ok: true }
  | { key: string; ok: false; code?: string; reason?: string; message?: string; digest?: string };

export type Send = (type: string, params: Record<string, unknown>) => Promise<unknown>;

export interface ReviewTarget {
  machineId: string;
  name: string;
  send: Send;
  /** Takes the batch forms (0.671.0). */
  bulk: boolean;
}

export interface ReviewSource {
  target: ReviewTarget;
  readManifest: (digest: string) => Promise<unknown>;
  readFile: ContentFileReader;
  /** "Take new versions without asking" (0.671.0); absent on an older daemon. */
  takeUpdates?: (take: boolean) => Promise<unknown>;
}

// ---- the plain-text rule -----------------------------------------------------------------------

const PLAIN_NAMES = new Set(['LICENSE', 'LICENCE', 'COPYING', 'NOTICE', 'README', 'CHANGELOG']);
const PLAIN_ENDINGS = ['.md', '.markdown', '.txt', '.rst', '.adoc'];
const lowerAscii = (text: string) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

/**
 * The daemon's trust rule: a file is plain text when it is not executable and its base name is
 * one of the usual notice names (exact case, no extension), or ends, with only A-Z folded, in a
 * text ending and is longer than it. Every other file is a code file.
 */
export function isPlainTextFile(file: { path: string; exec: boolean }): boolean {
  if (file.exec) return false;
  const base = file.path.slice(file.path.lastIndexOf('/') + 1);
  if (PLAIN_NAMES.has(base)) return true;
  const folded = lowerAscii(base);
  return PLAIN_ENDINGS.some((end) => folded.endsWith(end) && base.length > end.length);
}

// ---- rows and their reads ----------------------------------------------------------------------

const defKeyOf = (cap: ContentCapability | null) =>
  cap === null ? 'none' : `${cap.digest}|${cap.files}|${cap.size}|${cap.exec}`;

/** Every skill or plugin the machine reports waiting for approval with a digest, in report order. */
export function reviewRows(
  entries: readonly FleetCapabilityEntry[],
  caps: readonly ContentCapability[],
): ReviewRow[] {
  return entries.flatMap((entry): ReviewRow[] => {
    if (entry.kind !== 'skill' && entry.kind !== 'plugin') return [];
    if (entry.state !== 'needs_approval' || typeof entry.digest !== 'string') return [];
    const cap = caps.find((c) => c.key === entry.key) ?? null;
    const row: ReviewRow = {
      id: `${entry.key}|${entry.digest}`,
      key: entry.key,
      name: entry.name,
      kind: entry.kind,
      digest: entry.digest,
      newVersion: typeof entry.approved_digest === 'string',
      defKey: defKeyOf(cap),
      cap,
      files: cap?.files ?? 0,
      size: cap?.size ?? 0,
      exec: cap?.exec ?? 0,
    };
    if (typeof entry.update === 'string' && UPDATE_REASONS.has(entry.update))
      row.update = entry.update as UpdateReason;
    return [row];
  });
}

/** A row's file list read and checked against the definition's digest and claims. */
export async function verifyRow(
  row: ReviewRow,
  read: (digest: string) => Promise<unknown>,
): Promise<Verification> {
  const defKey = row.defKey;
  const fail = (why: FailWhy): Verification => ({ state: 'failed', defKey, why });
  if (row.cap === null) return fail('no_definition');
  if (row.cap.digest !== row.digest) return fail('another_version');
  let reply: unknown;
  try {
    reply = await read(row.digest);
  } catch {
    return fail('unreadable');
  }
  const check = await verifyManifest(reply, row.digest);
  // Where this web view cannot hash, nothing is verified: the list reads as not readable here.
  if (!check.ok)
    return fail(
      check.why !== 'cannot hash' && Array.isArray(reply) && reply.length > 0
        ? 'digest'
        : 'unreadable',
    );
  const files = check.files;
  const size = files.reduce((n, f) => n + f.size, 0);
  const exec = files.filter((f) => f.exec).length;
  if (files.length !== row.cap.files || size !== row.cap.size || exec !== row.cap.exec)
    return fail('claims');
  return { state: 'verified', defKey, files };
}

/** A plugin shared as a hook: by its name or its field's `hook` value. */
export const rowIsHook = (row: ReviewRow): boolean =>
  row.kind === 'plugin' && (isHookName(row.name) || parseHookValue(row.cap?.hook) !== null);

const needsCommands = (row: ReviewRow, v: Verification) =>
  v.state === 'verified' && needsHookCommands(row.kind, row.name, v.files, row.cap?.hook);

/** A verified row settled again with its commands read, when it needs them; never throws. */
export async function verifyHook(
  row: ReviewRow,
  v: Verification,
  readFile: ContentFileReader | null,
): Promise<Verification> {
  if (v.state !== 'verified' || !needsCommands(row, v)) return v;
  const hook = await readHookCommands(readFile, row.digest, v.files, isHookName(row.name));
  return { ...v, hook };
}

const stateOf = (row: ReviewRow, states: ReadStates): ReadState | undefined => {
  const s = states.get(row.id);
  return s !== undefined && s.defKey === row.defKey ? s : undefined;
};

/** Verified, needing its commands, and they are not read yet. */
export function hookPending(row: ReviewRow, states: ReadStates): boolean {
  const s = stateOf(row, states);
  return (
    s !== undefined &&
    needsCommands(row, s as Verification) &&
    s.state === 'verified' &&
    (s.hook === undefined || s.hook.state === 'pending')
  );
}

/** The commands read of a verified hook row mismatched or failed. */
export function rowHookBlocked(row: ReviewRow, states: ReadStates): boolean {
  const s = stateOf(row, states);
  return s?.state === 'verified' && (s.hook?.state === 'mismatch' || s.hook?.state === 'failed');
}

export function rowBlocked(row: ReviewRow, states: ReadStates): boolean {
  return stateOf(row, states)?.state === 'failed' || rowHookBlocked(row, states);
}

/** A row shown with warnings, weighed before it is ticked. */
export function rowWarned(row: ReviewRow, states: ReadStates): boolean {
  const s = stateOf(row, states);
  return s?.state === 'verified' && hookWarned(s.hook);
}

/** The unread rows to start now, leaving at most `limit` reads in flight (pending commands count). */
export function nextReads(
  rows: readonly ReviewRow[],
  states: ReadStates,
  limit = REVIEW_READS_IN_FLIGHT,
): ReviewRow[] {
  const busy = rows.filter(
    (r) => stateOf(r, states)?.state === 'reading' || hookPending(r, states),
  ).length;
  const room = Math.max(0, limit - busy);
  return rows.filter((r) => stateOf(r, states) === undefined).slice(0, room);
}

export function isTicked(row: ReviewRow, choice: Choices, states: ReadStates): boolean {
  if (rowBlocked(row, states)) return false;
  const picked = choice.get(row.id);
  return picked ?? !rowWarned(row, states);
}

/** At least one ticked row, and every ticked one verified with its commands read. */
export function readyToApprove(ticked: readonly ReviewRow[], states: ReadStates): boolean {
  return (
    ticked.length > 0 &&
    ticked.every(
      (r) =>
        stateOf(r, states)?.state === 'verified' &&
        !hookPending(r, states) &&
        !rowBlocked(r, states),
    )
  );
}

/** The code files of the verified list, else the executable count claimed. */
export function rowCodeFiles(row: ReviewRow, state: ReadState | undefined): number {
  if (state?.state === 'verified' && state.defKey === row.defKey)
    return state.files.filter((f) => !isPlainTextFile(f)).length;
  return row.exec;
}

export function filterReviewRows(
  rows: readonly ReviewRow[],
  query: string,
  onlyCode: boolean,
  codeOf: (row: ReviewRow) => number,
): ReviewRow[] {
  const q = query.trim().toLowerCase();
  return rows.filter(
    (r) => (q === '' || r.name.toLowerCase().includes(q)) && (!onlyCode || codeOf(r) > 0),
  );
}

/** The shown rows the person explicitly unticked; a blocked row is never declined. */
export function declinableRows(
  shown: readonly ReviewRow[],
  choice: Choices,
  states: ReadStates,
): ReviewRow[] {
  return shown.filter((r) => choice.get(r.id) === false && !rowBlocked(r, states));
}

/** Approvals of the ticked rows with their digests, then declines. */
export function decisionItems(
  rows: readonly ReviewRow[],
  ticked: ReadonlySet<string>,
  decline: ReadonlySet<string>,
): DecisionItem[] {
  const approvals = rows
    .filter((r) => ticked.has(r.id))
    .map((r): DecisionItem => ({ key: r.key, state: 'approved', digest: r.digest }));
  const declines = rows
    .filter((r) => decline.has(r.id) && !ticked.has(r.id))
    .map((r): DecisionItem => ({ key: r.key, state: 'declined' }));
  return [...approvals, ...declines];
}

// ---- sending -----------------------------------------------------------------------------------

const text = (v: unknown): string | undefined => (typeof v === 'string' ? v : undefined);

function failureOf(key: string, error: unknown): DecisionResult {
  if (error instanceof ControlError) {
    const data = asObject(error.data);
    const out: DecisionResult = { key, ok: false, code: error.code, message: error.message };
    const reason = text(data?.reason);
    const digest = text(data?.digest);
    if (reason !== undefined) out.reason = reason;
    if (digest !== undefined) out.digest = digest;
    return out;
  }
  return { key, ok: false, message: error instanceof Error ? error.message : String(error) };
}

function answerOf(key: string, raw: unknown): DecisionResult {
  const a = asObject(raw);
  if (a === null) return { key, ok: false, message: 'no answer for this item' };
  if (a.ok === true) return { key, ok: true };
  const out: DecisionResult = { key, ok: false };
  for (const k of ['code', 'reason', 'message', 'digest'] as const) {
    const v = text(a[k]);
    if (v !== undefined) out[k] = v;
  }
  return out;
}

/**
 * Sends the decisions: as "fleet.capability.approval" batches of at most 384 items on a daemon
 * that takes them, each item's result read from the reply by key (one it leaves unanswered has
 * failed; a refused batch fails every item in it), else one request per item.
 */
export async function sendDecisions(
  target: ReviewTarget,
  items: readonly DecisionItem[],
): Promise<DecisionResult[]> {
  if (!target.bulk) {
    const out: DecisionResult[] = [];
    for (const item of items) {
      try {
        await target.send('fleet.capability.approval', { ...item });
        out.push({ key: item.key, ok: true });
      } catch (error) {
        out.push(failureOf(item.key, error));
      }
    }
    return out;
  }
  const out: DecisionResult[] = [];
  for (let at = 0; at < items.length; at += BATCH_MAX) {
    const chunk = items.slice(at, at + BATCH_MAX);
    try {
      const reply = asObject(
        await target.send('fleet.capability.approval', { items: chunk.map((i) => ({ ...i })) }),
      );
      const answers = Array.isArray(reply?.items) ? reply.items : [];
      const byKey = new Map<string, unknown>();
      for (const a of answers) {
        const key = text(asObject(a)?.key);
        if (key !== undefined && !byKey.has(key)) byKey.set(key, a);
      }
      for (const item of chunk) out.push(answerOf(item.key, byKey.get(item.key)));
    } catch (error) {
      for (const item of chunk) out.push(failureOf(item.key, error));
    }
  }
  return out;
}

/** The tree's `fleet_capability_updates.take`, when it is a boolean. */
export function parseTakeUpdates(raw: unknown): boolean | undefined {
  const take = asObject(raw)?.take;
  return typeof take === 'boolean' ? take : undefined;
}

/** What waits on one machine: new items, new versions, and the kinds among them. */
export function machineWaiting(rows: readonly ReviewRow[]): {
  fresh: number;
  versions: number;
  kinds: ('skill' | 'plugin')[];
} {
  const kinds = (['skill', 'plugin'] as const).filter((k) => rows.some((r) => r.kind === k));
  const versions = rows.filter((r) => r.newVersion).length;
  return { fresh: rows.length - versions, versions, kinds };
}

/**
 * A member's review source: only for one that can be approved on and has a request path (its
 * own connection); the take-new-versions switch only from 0.671.0.
 */
export function reviewSourceOf(
  member: Pick<CapMember, 'machineId' | 'name' | 'canApprove'>,
  send: Send | null,
  hello: DaemonInfo | null,
): ReviewSource | null {
  if (!member.canApprove || send === null) return null;
  const bulk = supportsFleetCapsBulk(hello);
  const source: ReviewSource = {
    target: { machineId: member.machineId, name: member.name, send, bulk },
    readManifest: async (digest) =>
      asObject(await send('fleet.content.manifest', { digest }))?.files,
    readFile: (digest, path, size) =>
      readContentFile((type, params) => send(type, params), digest, path, size),
  };
  if (bulk) source.takeUpdates = (take) => send('fleet.capability.updates', { take });
  return source;
}
