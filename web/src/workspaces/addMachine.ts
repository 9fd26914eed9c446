// Adding a machine to a workspace: which machines may take it, which record fields a carry sends,
// the folder a machine already holds as a workspace, and one add itself, which leaves the
// workspace as it was when any step fails.

import type { DaemonInfo } from '../core/hello';
import type { RequestType } from '../core/protocol';
import { asObject } from '../core/shape';
import { hasScope } from '../core/trust';
import type { WorkspaceCloneEvent } from '../core/workspaceClone';
import type { FieldStamp } from '../records/stamps';
import { isProjectId, writeScopeOf } from './projects';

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

// ---- one add ---------------------------------------------------------------------------------

export type Requester = (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;

export interface AddSource {
  projectId?: string;
  machineName: string;
  workspace: { id: string; name: string; originUrl?: string };
  request: Requester;
}

export interface AddTarget {
  name: string;
  request: Requester;
  /** The target's clone frames from now on; answers the unsubscribe. */
  subscribeClone: (listener: (event: WorkspaceCloneEvent) => void) => () => void;
  /** Tells once the target's connection went; answers the unsubscribe. */
  onLost: (listener: () => void) => () => void;
}

export interface ShareResult {
  id: string;
  minted: boolean;
  permissionsLeftOut: boolean;
  refused: string[];
}

export const NOT_SHARED = 'The machine did not share the workspace.';

/** The source's project: its own, or minted now by an empty set that stamps its values. */
export async function shareSource(source: AddSource): Promise<ShareResult> {
  if (source.projectId !== undefined)
    return { id: source.projectId, minted: false, permissionsLeftOut: false, refused: [] };
  const answer = asObject(
    await source.request('workspace.project.set', {
      workspace_id: source.workspace.id,
      project: { fields: {} },
    }),
  );
  const id = asObject(answer?.project)?.id;
  if (!isProjectId(id)) throw new Error(NOT_SHARED);
  const unstamped = Array.isArray(answer?.unstamped) ? answer.unstamped : [];
  const refused = Array.isArray(answer?.refused)
    ? answer.refused.filter((f): f is string => typeof f === 'string')
    : [];
  return { id, minted: true, permissionsLeftOut: unstamped.includes('permissions'), refused };
}

/** The source's record as the daemon holds it now. */
export async function readRecord(
  request: Requester,
  workspaceId: string,
): Promise<{ id: string; fields: Record<string, FieldStamp> } | null> {
  const project = asObject(
    asObject(await request('workspace.project.get', { workspace_id: workspaceId }))?.project,
  );
  if (project === null || !isProjectId(project.id)) return null;
  const fields = asObject(project.fields);
  return { id: project.id, fields: fields === null ? {} : carriedFields(fields) };
}

export const cloneLostText = (machine: string) =>
  `Lost ${machine} while cloning; the clone may still finish there.`;

/** Waits for the end of one clone, keeping frames that came before its id was known. */
function cloneEnd(
  target: AddTarget,
  early: WorkspaceCloneEvent[],
  listen: (listener: (event: WorkspaceCloneEvent) => void) => void,
  cloneId: string,
  offs: (() => void)[],
): Promise<string> {
  return new Promise((resolve, reject) => {
    const settle = (event: WorkspaceCloneEvent) => {
      if (event.clone_id !== cloneId || event.state === 'running') return false;
      if (event.state === 'done') {
        if (event.workspace_id !== undefined) resolve(event.workspace_id);
        else reject(new Error('Cloned, but the machine did not report the workspace.'));
      } else
        reject(
          new Error(
            event.error !== undefined && event.error !== '' ? event.error : 'The clone failed.',
          ),
        );
      return true;
    };
    for (const event of early) if (settle(event)) return;
    listen((event) => {
      settle(event);
    });
    offs.push(target.onLost(() => reject(new Error(cloneLostText(target.name)))));
  });
}

/**
 * One add of the target to the source's workspace: share the source when it is not shared yet,
 * read the record back, and create the member on the target with the record in the same request.
 * A failure after the share takes it back and says so after the error's own words.
 */
export async function addMachine(
  source: AddSource,
  target: AddTarget,
  choice: { kind: 'clone' | 'folder'; folder: string },
): Promise<string> {
  const workspace = source.workspace.name;
  let shared: ShareResult | null = null;
  const offs: (() => void)[] = [];
  try {
    shared = await shareSource(source);
    const record = await readRecord(source.request, source.workspace.id);
    if (record === null || record.id !== shared.id)
      throw new Error(`${workspace} is no longer shared on ${source.machineName}.`);
    const recordName = record.fields.name?.value;
    if (typeof recordName !== 'string')
      throw new Error(`${source.machineName} did not report the workspace's rules.`);
    const project = { id: record.id, fields: record.fields };
    if (choice.kind === 'folder') {
      const made = asObject(
        asObject(
          await target.request('workspace.create', {
            name: recordName,
            cwd: choice.folder,
            project,
          }),
        )?.workspace,
      )?.id;
      if (typeof made !== 'string' || made === '')
        throw new Error(`${target.name} did not report the workspace.`);
      return made;
    }
    const url = source.workspace.originUrl;
    if (url === undefined) throw new Error('This workspace has no origin to clone.');
    // Subscribed before the request: a frame may come ahead of the reply.
    const early: WorkspaceCloneEvent[] = [];
    let later: ((event: WorkspaceCloneEvent) => void) | null = null;
    offs.push(
      target.subscribeClone((event) => {
        if (later === null) early.push(event);
        else later(event);
      }),
    );
    let lost = false;
    offs.push(
      target.onLost(() => {
        lost = true;
      }),
    );
    const reply = asObject(
      await target.request('workspace.create', {
        name: recordName,
        cwd: choice.folder,
        clone: { url },
        project,
      }),
    );
    const cloneId = reply?.clone_id;
    if (typeof cloneId !== 'string' || cloneId === '')
      throw new Error(`${target.name} did not start the clone.`);
    if (lost) throw new Error(cloneLostText(target.name));
    return await cloneEnd(target, early, (listener) => (later = listener), cloneId, offs);
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    if (shared?.minted !== true) throw error;
    let undone: string;
    try {
      await source.request('workspace.project.detach', { workspace_id: source.workspace.id });
      undone = `${workspace} is not shared, as before.`;
    } catch {
      undone = `${workspace} stays shared, with ${source.machineName} alone.`;
    }
    throw new Error(`${message} ${undone}`, { cause: error });
  } finally {
    for (const off of offs) off();
  }
}
