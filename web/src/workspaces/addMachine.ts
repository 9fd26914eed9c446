// The rules of adding a machine to a workspace: which machines may take it, which record fields
// a carry sends, and the folder a machine already holds as a workspace.

import type { DaemonInfo } from '../core/hello';
import { hasScope } from '../core/trust';
import type { FieldStamp } from '../records/stamps';
import { writeScopeOf } from './projects';

export interface CandidateMachine {
  id: string;
  connected: boolean;
  hello: DaemonInfo | null;
}

/**
 * The machines that may take the workspace: connected, not members, granting this device the
 * "workspace" scope, and with `needsMachine` also the "machine" scope.
 */
export function addCandidates<M extends CandidateMachine>(
  machines: readonly M[],
  memberIds: ReadonlySet<string>,
  needsMachine: boolean,
): M[] {
  return machines.filter(
    (m) =>
      m.connected &&
      m.hello !== null &&
      !memberIds.has(m.id) &&
      hasScope(m.hello, 'workspace') &&
      (!needsMachine || hasScope(m.hello, 'machine')),
  );
}

/** Whether any record field is one only the machine scope may write. */
export function needsMachineScope(fields: Readonly<Record<string, FieldStamp>>): boolean {
  return Object.entries(fields).some(
    ([name, stamp]) => writeScopeOf(name, stamp.value) === 'machine',
  );
}

/**
 * The record's fields as a carry sends them, value and stamp unchanged; a field without a value,
 * with no positive `updated_at` or without a text `machine_id` is dropped.
 */
export function carriedFields(
  fields: Readonly<Record<string, unknown>>,
): Record<string, FieldStamp> {
  const out: Record<string, FieldStamp> = {};
  for (const [name, raw] of Object.entries(fields)) {
    if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) continue;
    const stamp = raw as Record<string, unknown>;
    if (!Object.hasOwn(stamp, 'value') || stamp.value === undefined) continue;
    const at = stamp.updated_at;
    if (typeof at !== 'number' || !Number.isFinite(at) || at <= 0) continue;
    if (typeof stamp.machine_id !== 'string') continue;
    Object.defineProperty(out, name, {
      value: { value: stamp.value, updated_at: at, machine_id: stamp.machine_id },
      enumerable: true,
      writable: true,
      configurable: true,
    });
  }
  return out;
}

const bare = (path: string) => path.replace(/[\\/]+$/, '');

/** The workspace whose folder is `cwd`, trailing slashes and backslashes ignored. */
export function workspaceAt<W extends { cwd: string }>(
  workspaces: readonly W[],
  cwd: string,
): W | null {
  const wanted = bare(cwd.trim());
  if (wanted === '') return null;
  return workspaces.find((w) => bare(w.cwd) === wanted) ?? null;
}
