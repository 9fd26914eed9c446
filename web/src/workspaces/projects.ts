// Shared workspaces ("projects"): one member workspace per machine, grouped by the project id
// each member's tree names, and the rules of the project's stamped record that the record
// carrier applies: which fields exist, which scope writes them, how stamps rank, what a refusal
// takes out of a pass, and which daemon builds know which fields.

import type { DaemonInfo } from '../core/hello';
import type { Scope } from '../core/trust';
import type { Workspace } from '../core/types/machineState';
import { compareVersions } from '../releases/versions';
import {
  canonicalJson,
  compareBytes,
  plainNumbers,
  type FieldStamp,
  type RecordRank,
} from '../records/stamps';
import { refusedField as namedField } from './carrier';

const PROJECT_ID = /^p_[0-9a-f]{32}$/;

export function isProjectId(value: unknown): value is string {
  return typeof value === 'string' && PROJECT_ID.test(value);
}

/** The project a workspace belongs to, when its tree names a well-formed one. */
export function projectIdOf(workspace: Pick<Workspace, 'project'>): string | null {
  const id = workspace.project?.id;
  return isProjectId(id) ? id : null;
}

export interface ProjectMember {
  /** The client id of the member's machine. */
  machineId: string;
  workspaceId: string;
  digest: string;
}

export interface SharedProject {
  id: string;
  members: ProjectMember[];
}

export interface ProjectSlice {
  machineId: string;
  workspaces: readonly Workspace[];
}

const twiceLogged = new Set<string>();

/** Every project across the machines' trees, one member per machine, sorted by id. */
export function sharedProjects(slices: readonly ProjectSlice[]): SharedProject[] {
  const byId = new Map<string, Map<string, ProjectMember>>();
  for (const slice of slices) {
    for (const ws of slice.workspaces) {
      const id = projectIdOf(ws);
      if (id === null) continue;
      let members = byId.get(id);
      if (members === undefined) byId.set(id, (members = new Map()));
      if (members.has(slice.machineId)) {
        const key = JSON.stringify([slice.machineId, id]);
        if (!twiceLogged.has(key)) {
          twiceLogged.add(key);
          console.warn(
            `tarvo: machine ${slice.machineId} lists two workspaces of project ${id}; only the first is shared`,
          );
        }
        continue;
      }
      members.set(slice.machineId, {
        machineId: slice.machineId,
        workspaceId: ws.id,
        digest: ws.project?.digest ?? '',
      });
    }
  }
  const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  return [...byId.keys()].sort(byCodeUnits).map((id) => ({
    id,
    members: [...(byId.get(id)?.values() ?? [])].sort((a, b) =>
      byCodeUnits(a.machineId, b.machineId),
    ),
  }));
}

// ---- the record's fields -----------------------------------------------------------------

export const MAX_FIELDS = 600;
export const MAX_FIELD_NAME = 256;
export const MAX_VALUE_BYTES = 4_096;

const PLAIN_FIELDS = new Set([
  'name',
  'quillet',
  'needs_gpu',
  'needs_windows_chrome',
  'fixed_machine',
  'artifacts_no_upload',
]);
const FIELD_FAMILY =
  /^(?:tool_access|approval|claude\.server|claude\.plugin|grant\.login|grant\.read_only|grant\.host)\.\S/;

export function knownField(name: string): boolean {
  return PLAIN_FIELDS.has(name) || FIELD_FAMILY.test(name);
}

export const PROJECT_FIELD_RULES = Object.freeze({
  knownField,
  /** JSON null is a value (the tombstone) only for the fixed machine. */
  allowsNull: (name: string) => name === 'fixed_machine',
  maxFields: MAX_FIELDS,
  maxFieldName: MAX_FIELD_NAME,
  maxValueBytes: MAX_VALUE_BYTES,
});

const WORKSPACE_FIELDS = new Set([
  'name',
  'quillet',
  'needs_gpu',
  'needs_windows_chrome',
  'fixed_machine',
]);

/**
 * The scope a write of one field needs. Stopping uploads is a workspace matter; turning them
 * back on, and every permission or unknown field, needs the stricter machine scope.
 */
export function writeScopeOf(field: string, value: unknown): Scope {
  if (WORKSPACE_FIELDS.has(field)) return 'workspace';
  if (field === 'artifacts_no_upload') return value === true ? 'workspace' : 'machine';
  return 'machine';
}

/** Every write of the project record needs the workspace scope on top of each field's own. */
export const PROJECT_SET_SCOPE: Scope = 'workspace';

/**
 * What a refusal naming `field` takes out of the rest of a pass. A permission travels whole: a
 * refused machine-scoped field drops every machine-scoped field sent (uploads apart), so a
 * refused revoke never lets a grant beside it through.
 */
export function dropFor(field: string, sent: Readonly<Record<string, FieldStamp>>): string[] {
  const refused = Object.hasOwn(sent, field) ? sent[field] : undefined;
  if (field === 'artifacts_no_upload' || writeScopeOf(field, refused?.value) === 'workspace')
    return [field];
  return Object.keys(sent).filter(
    (name) =>
      name === field ||
      (name !== 'artifacts_no_upload' && writeScopeOf(name, sent[name]?.value) === 'machine'),
  );
}

function sameStamp(a: FieldStamp, b: FieldStamp): boolean {
  return a.updated_at === b.updated_at && a.machine_id === b.machine_id;
}

/** An exact tie the client cannot rank: a value holds a number the daemon may write otherwise. */
function unrankable(a: FieldStamp, b: FieldStamp): boolean {
  return !plainNumbers(a.value) || !plainNumbers(b.value);
}

export const PROJECT_RANK: RecordRank = Object.freeze({
  wins(_field: string, a: FieldStamp, b: FieldStamp): boolean {
    if (a.updated_at !== b.updated_at) return a.updated_at > b.updated_at;
    if (a.machine_id !== b.machine_id) return a.machine_id > b.machine_id;
    if (unrankable(a, b)) return false;
    return compareBytes(canonicalJson(a.value), canonicalJson(b.value)) > 0;
  },
  holds(_field: string, held: FieldStamp, winner: FieldStamp): boolean {
    if (!sameStamp(held, winner)) return false;
    return unrankable(held, winner) || canonicalJson(held.value) === canonicalJson(winner.value);
  },
});

/** Which field a daemon's `bad_request` names among those sent, in the project record's words. */
export function refusedField(
  message: string,
  sent: readonly string[],
  data?: unknown,
): string | null {
  return namedField(message, sent, data, 'project');
}

// ---- fields by daemon build ----------------------------------------------------------------

export const FIXED_MACHINE_SINCE = '0.537.0';
export const ARTIFACTS_NO_UPLOAD_SINCE = '0.634.0';
export const NEEDS_WINDOWS_CHROME_SINCE = '0.762.0';

const ADDED_FIELDS: Readonly<Record<string, string>> = Object.freeze({
  fixed_machine: FIXED_MACHINE_SINCE,
  artifacts_no_upload: ARTIFACTS_NO_UPLOAD_SINCE,
  needs_windows_chrome: NEEDS_WINDOWS_CHROME_SINCE,
});

/** Whether a member's daemon knows a field; a build it cannot be compared by knows none added. */
export function knows(hello: Pick<DaemonInfo, 'build'> | null | undefined, field: string): boolean {
  if (!Object.hasOwn(ADDED_FIELDS, field)) return true;
  const since = ADDED_FIELDS[field];
  const order = compareVersions(hello?.build?.version, since);
  return order !== null && order >= 0;
}
