// The personal vault's sync with a git remote: the request, its tolerant reading of reports, and
// one sentence for a sync that did not succeed. Reports hold names and counts only.

import type { ControlRequester } from '../core/controlRequester';
import { MalformedReplyError } from '../core/malformedReply';
import { asObject, isFiniteNumber, isNonEmptyString, type JsonObject } from '../core/shape';

export type VaultSyncState = 'off' | 'locked' | 'idle' | 'running';
const STATES: readonly string[] = ['off', 'locked', 'idle', 'running'];

export interface VaultSyncEntry {
  kind: string;
  name: string;
  label?: string;
}
export interface VaultSyncRename {
  from: string;
  to: string;
}
export interface VaultSyncDeleteConflict extends VaultSyncEntry {
  side: string;
  renamed_from?: string;
}
export interface VaultSyncReachField {
  field: string;
  loosening: boolean;
}
export interface VaultSyncReachChange {
  host: string;
  fields: VaultSyncReachField[];
  loosening: boolean;
}
export interface VaultSyncRevokedGrant {
  host: string;
  kind: string;
}

export interface VaultSyncReport {
  at: number;
  initiator?: string;
  outcome: string;
  remote?: string;
  pushed: boolean;
  push_error?: string;
  rekeyed?: boolean;
  added: VaultSyncEntry[];
  updated: VaultSyncEntry[];
  kept_ours: VaultSyncEntry[];
  deleted: VaultSyncEntry[];
  renamed: VaultSyncRename[];
  delete_conflicts: VaultSyncDeleteConflict[];
  missing_on_remote: VaultSyncEntry[];
  rename_conflicts: string[];
  name_collisions: string[];
  restored: string[];
  dangling_refs: string[];
  clamped: string[];
  reach_changed: VaultSyncReachChange[];
  foreign_writer?: boolean;
  foreign_restored: string[];
  revoked_grants: VaultSyncRevokedGrant[];
  warnings: string[];
  detail?: string;
}

export interface VaultSyncStatus {
  state: VaultSyncState;
  remote?: string;
  locked: boolean;
  first_sync_done: boolean;
  rekey_pending: boolean;
  sync_auto: boolean;
  old_passphrase_kept?: boolean;
  last?: VaultSyncReport;
}

export interface VaultSyncDone {
  state: 'done';
  report: VaultSyncReport;
  audit_warning?: string;
}

const isText = (value: unknown): value is string => typeof value === 'string';
const isBool = (value: unknown): value is boolean => typeof value === 'boolean';

/** Absent or not a list reads as empty; an item of the wrong shape is skipped. */
function items<T>(raw: unknown, read: (o: JsonObject) => T | null): T[] {
  if (!Array.isArray(raw)) return [];
  const out: T[] = [];
  for (const item of raw) {
    const o = asObject(item);
    const value = o ? read(o) : null;
    if (value !== null) out.push(value);
  }
  return out;
}

const texts = (raw: unknown): string[] => (Array.isArray(raw) ? raw.filter(isText) : []);

function readEntry(o: JsonObject): VaultSyncEntry | null {
  if (!isText(o.kind) || !isText(o.name)) return null;
  const entry: VaultSyncEntry = { kind: o.kind, name: o.name };
  if (isNonEmptyString(o.label)) entry.label = o.label;
  return entry;
}

function readDeleteConflict(o: JsonObject): VaultSyncDeleteConflict | null {
  const entry = readEntry(o);
  if (!entry || !isText(o.side)) return null;
  const conflict: VaultSyncDeleteConflict = { ...entry, side: o.side };
  if (isNonEmptyString(o.renamed_from)) conflict.renamed_from = o.renamed_from;
  return conflict;
}

function readReachChange(o: JsonObject): VaultSyncReachChange | null {
  if (!isText(o.host) || !isBool(o.loosening)) return null;
  const fields = items(o.fields, (f) =>
    isText(f.field) && isBool(f.loosening) ? { field: f.field, loosening: f.loosening } : null,
  );
  return { host: o.host, fields, loosening: o.loosening };
}

export function readSyncReport(raw: unknown): VaultSyncReport | null {
  const o = asObject(raw);
  if (!o || !isFiniteNumber(o.at) || !isNonEmptyString(o.outcome) || !isBool(o.pushed)) {
    return null;
  }
  const report: VaultSyncReport = {
    at: o.at,
    outcome: o.outcome,
    pushed: o.pushed,
    added: items(o.added, readEntry),
    updated: items(o.updated, readEntry),
    kept_ours: items(o.kept_ours, readEntry),
    deleted: items(o.deleted, readEntry),
    renamed: items(o.renamed, (r) =>
      isText(r.from) && isText(r.to) ? { from: r.from, to: r.to } : null,
    ),
    delete_conflicts: items(o.delete_conflicts, readDeleteConflict),
    missing_on_remote: items(o.missing_on_remote, readEntry),
    rename_conflicts: texts(o.rename_conflicts),
    name_collisions: texts(o.name_collisions),
    restored: texts(o.restored),
    dangling_refs: texts(o.dangling_refs),
    clamped: texts(o.clamped),
    reach_changed: items(o.reach_changed, readReachChange),
    foreign_restored: texts(o.foreign_restored),
    revoked_grants: items(o.revoked_grants, (g) =>
      isText(g.host) && isText(g.kind) ? { host: g.host, kind: g.kind } : null,
    ),
    warnings: texts(o.warnings),
  };
  if (isNonEmptyString(o.initiator)) report.initiator = o.initiator;
  if (isNonEmptyString(o.remote)) report.remote = o.remote;
  if (isNonEmptyString(o.push_error)) report.push_error = o.push_error;
  if (isBool(o.rekeyed)) report.rekeyed = o.rekeyed;
  if (isBool(o.foreign_writer)) report.foreign_writer = o.foreign_writer;
  if (isNonEmptyString(o.detail)) report.detail = o.detail;
  return report;
}

export function readSyncStatus(raw: unknown): VaultSyncStatus | null {
  const o = asObject(raw);
  if (!o || !isText(o.state)) return null;
  const { locked, first_sync_done, rekey_pending, sync_auto } = o;
  if (!isBool(locked) || !isBool(first_sync_done) || !isBool(rekey_pending) || !isBool(sync_auto)) {
    return null;
  }
  const status: VaultSyncStatus = {
    state: STATES.includes(o.state) ? (o.state as VaultSyncState) : 'idle',
    locked,
    first_sync_done,
    rekey_pending,
    sync_auto,
  };
  if (isNonEmptyString(o.remote)) status.remote = o.remote;
  if (isBool(o.old_passphrase_kept)) status.old_passphrase_kept = o.old_passphrase_kept;
  const last = readSyncReport(o.last);
  if (last) status.last = last;
  return status;
}

function readDone(raw: unknown): VaultSyncDone | null {
  const o = asObject(raw);
  const report = o?.state === 'done' ? readSyncReport(o.report) : null;
  if (!o || !report) return null;
  const done: VaultSyncDone = { state: 'done', report };
  if (isNonEmptyString(o.audit_warning)) done.audit_warning = o.audit_warning;
  return done;
}

export interface VaultSyncApi {
  status(): Promise<VaultSyncStatus>;
  sync(confirmRemote?: string): Promise<VaultSyncDone>;
  reset(): Promise<VaultSyncDone>;
  rekeyOld(confirmRemote: string): Promise<VaultSyncDone>;
}

const SYNC = 'ssh.vault.sync';

export function vaultSyncApi(request: ControlRequester): VaultSyncApi {
  const ask = async <T>(params: JsonObject, read: (raw: unknown) => T | null): Promise<T> => {
    const value = read(await request(SYNC, params));
    if (value === null) throw new MalformedReplyError(SYNC);
    return value;
  };
  return {
    status: () => ask({ action: 'status' }, readSyncStatus),
    sync: (confirmRemote) =>
      ask(
        confirmRemote === undefined
          ? { action: 'sync' }
          : { action: 'sync', confirm_remote: confirmRemote },
        readDone,
      ),
    reset: () => ask({ action: 'reset' }, readDone),
    rekeyOld: (confirmRemote) =>
      ask({ action: 'rekey_old', confirm_remote: confirmRemote }, readDone),
  };
}

const OUTCOME_TEXT: Readonly<Record<string, string>> = Object.freeze({
  confirm_remote: 'Waiting for you to confirm the remote',
  needs_review: 'Waiting for your review',
  rollback: 'Refused: the remote is older than what this machine already synced',
  passphrase_mismatch: "Refused: the remote vault does not open with this machine's passphrase",
  remote_not_tarvo: 'Refused: the repository holds files other than the vault',
  remote_invalid: 'Refused: the remote vault is damaged or too large',
  unreachable: 'Could not reach the remote',
  remote_busy: 'Busy, try again in a moment',
  busy: 'Busy, try again in a moment',
  seal_check_failed: 'Stopped: the merged vault did not check out, nothing was written',
  git_error: 'Stopped: git could not run',
  locked: 'Locked, unlock to sync',
});

/** One sentence for a sync that ended other than in success, or null for a success or an unknown outcome. */
export function syncOutcomeText(
  report: Pick<VaultSyncReport, 'outcome' | 'detail'>,
): string | null {
  if (report.outcome === 'ok' || report.outcome === 'nothing_to_do') return null;
  if (report.detail !== undefined && report.detail !== '') return report.detail;
  return Object.prototype.hasOwnProperty.call(OUTCOME_TEXT, report.outcome)
    ? (OUTCOME_TEXT[report.outcome] ?? null)
    : null;
}
