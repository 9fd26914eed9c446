// The words of the SSH vault's sync rows on the Tools page: the Status line, the lists of the
// last result and its warnings. The daemon owns every fact; these only word them.

import { relativeAge } from '../../core/text';
import {
  syncOutcomeText,
  type VaultSyncEntry,
  type VaultSyncReport,
  type VaultSyncStatus,
} from '../../ssh/vaultSync';

export const REKEY_PENDING_LINE =
  'The next sync re-encrypts the remote copy with the new passphrase.';
export const UNKNOWN_OUTCOME =
  'Last sync stopped for a reason this version of Tarvo does not know; update Tarvo to see it.';
export const UNKNOWN_WARNING =
  'The last sync reported a warning this version of Tarvo does not know; update Tarvo to see it.';
export const FOREIGN_WRITER_LINE =
  "The vault was last saved by another tool that drops Tarvo's own fields. Stop using that tool on the machines that sync.";

const WARNINGS: Readonly<Record<string, string>> = {
  remote_older: 'The remote is older than the last vault this machine merged.',
  hosts_missing_on_remote: 'Some hosts are missing on the remote; they were kept here.',
  foreign_writer: FOREIGN_WRITER_LINE,
};

// Outcomes this build words itself; any other stops with the unknown sentence.
const KNOWN_STOPS = new Set([
  'confirm_remote',
  'passphrase_mismatch',
  'rollback',
  'remote_not_tarvo',
  'remote_invalid',
  'unreachable',
  'remote_busy',
  'busy',
  'seal_check_failed',
  'git_error',
  'locked',
]);

export interface StatusLine {
  text: string;
  tone?: 'warn';
  /** The second line while a re-key waits for the next sync. */
  rekey?: string;
}

/** Hosts the last sync would make reachable more widely, once each. */
function loosenedHosts(report: VaultSyncReport): string[] {
  return [...new Set(report.reach_changed.filter((r) => r.loosening).map((r) => r.host))];
}

/** The Status line of a status read, or of the failure of the last read. */
export function statusLine(read: VaultSyncStatus | { error: string }, now: number): StatusLine {
  if ('error' in read) return { text: read.error };
  const line = lineOf(read, now);
  return read.rekey_pending ? { ...line, rekey: REKEY_PENDING_LINE } : line;
}

function lineOf(status: VaultSyncStatus, now: number): StatusLine {
  if (status.state === 'locked' || status.locked) return { text: 'Locked, unlock to sync' };
  if (status.state === 'running') return { text: 'Syncing' };
  const last = status.last;
  if (last === undefined) return { text: 'Not synced yet' };
  const when = relativeAge(last.at, now);
  if (last.outcome === 'nothing_to_do') return { text: `Already in sync, ${when}` };
  if (last.outcome === 'ok') {
    const push = last.pushed
      ? ', pushed'
      : last.push_error !== undefined
        ? `, not pushed: ${last.push_error}`
        : ', not pushed';
    return { text: `Synced ${when}${push}` };
  }
  if (last.outcome === 'needs_review') {
    const n = loosenedHosts(last).length;
    const hosts = n === 1 ? '1 host would' : `${n} hosts would`;
    return { text: `Waiting for your review: ${hosts} be reachable more widely`, tone: 'warn' };
  }
  if (last.detail === undefined && !KNOWN_STOPS.has(last.outcome)) return { text: UNKNOWN_OUTCOME };
  return { text: `Last sync stopped: ${syncOutcomeText(last) ?? last.outcome}` };
}

export interface DetailList {
  title: string;
  items: string[];
  tone?: 'warn';
}

const entryName = (e: VaultSyncEntry) =>
  (e.kind === 'group' || e.kind === 'machine') && e.label !== undefined ? e.label : e.name;

/** The lists of the last result, in order, only those not empty. */
export function detailLists(report: VaultSyncReport): DetailList[] {
  const reach = report.reach_changed
    .filter((r) => r.loosening)
    .map((r) => {
      const fields = r.fields.filter((f) => f.loosening).map((f) => f.field);
      return fields.length === 0 ? r.host : `${r.host} (${fields.join(', ')})`;
    });
  const conflicts = (side: string) =>
    report.delete_conflicts.filter((c) => c.side === side).map(entryName);
  const lists: DetailList[] = [
    { title: 'Reachable more widely', items: reach, tone: 'warn' },
    { title: 'Deleted on another machine, copy here dropped', items: conflicts('theirs') },
    { title: 'Deleted here, copy elsewhere dropped', items: conflicts('ours') },
    {
      title: 'Approvals asked again',
      items: [...new Set(report.revoked_grants.map((g) => g.host))],
    },
    { title: 'Updated from the remote', items: report.updated.map(entryName) },
    { title: 'Added', items: report.added.map(entryName) },
    { title: 'Deleted', items: report.deleted.map(entryName) },
    { title: 'Renamed', items: report.renamed.map((r) => `${r.from} to ${r.to}`) },
    { title: 'Kept, missing on the remote', items: report.missing_on_remote.map(entryName) },
    { title: 'Restored', items: report.restored },
  ];
  return lists
    .filter((l) => l.items.length > 0)
    .map((l) => (l.tone === undefined ? { title: l.title, items: l.items } : l));
}

/** The warnings of the last result, one line each and once each. */
export function warningLines(report: VaultSyncReport): string[] {
  const codes =
    report.foreign_writer === true ? [...report.warnings, 'foreign_writer'] : report.warnings;
  const lines = codes.map((code) =>
    Object.hasOwn(WARNINGS, code) ? WARNINGS[code]! : UNKNOWN_WARNING,
  );
  return [...new Set(lines)];
}

/** Whether the last result has anything to show under "Show details". */
export function hasDetails(report: VaultSyncReport): boolean {
  return detailLists(report).length > 0 || warningLines(report).length > 0;
}
