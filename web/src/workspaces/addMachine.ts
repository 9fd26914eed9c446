// Adding a machine to a workspace: which machines may take it, which record fields a carry sends,
// the folder a machine already holds as a workspace, and one add itself, which leaves the
// workspace as it was when any step fails.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { DaemonInfo } from '../core/hello';
import type { RequestType } from '../core/protocol';
import { asObject } from '../core/shape';
import { hasScope } from '../core/trust';
import type { Workspace } from '../core/types/machineState';
import { createdId, type WorkspaceCloneEvent } from '../core/workspaceClone';
import type { MachineAccess } from '../machines/access';
import type { FieldStamp } from '../records/stamps';
import { joinReview, mintedPreview, readLocalPermissions } from './joinReview';
import { originQuestion } from './originKey';
import { isProjectId, projectIdOf, writeScopeOf } from './projects';
import { moveProjectPrefsBack, moveWorkspacePrefs } from './workspacePrefs';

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

export interface AddChoice {
  kind: 'clone' | 'folder';
  folder: string;
  /** The target's workspace at the folder, which joins as it, keeping its sessions. */
  join?: string;
  /** The gone member this add replaces on its own machine. */
  replace?: string;
  /** Told the share as soon as it stands, for its left-out and refused lines. */
  onShared?: (shared: ShareResult) => void;
  /** Told once the clone is under way. */
  onCloning?: () => void;
  /** Aborted when the dialog goes: its clone subscription goes with it. */
  signal?: AbortSignal;
}

export interface ShareResult {
  id: string;
  minted: boolean;
  permissionsLeftOut: boolean;
  refused: string[];
}

export const NOT_SHARED = 'The machine did not share the workspace.';

/**
 * The source's project: its own, or minted now by an empty set that stamps its values; no field is
 * sent, so a tree a few seconds old never reverts a change made elsewhere. The workspace's client
 * preferences move to the project key.
 */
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
  moveWorkspacePrefs(source.workspace.id, id);
  const unstamped = Array.isArray(answer?.unstamped) ? answer.unstamped : [];
  const refused = Array.isArray(answer?.refused)
    ? answer.refused.filter((f): f is string => typeof f === 'string')
    : [];
  return { id, minted: true, permissionsLeftOut: unstamped.includes('permissions'), refused };
}

/** Takes a first share back, its preferences too. */
export async function unshareSource(source: AddSource, projectId: string): Promise<void> {
  await source.request('workspace.project.detach', { workspace_id: source.workspace.id });
  moveProjectPrefsBack(projectId, source.workspace.id);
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

/** The record's fields, or a first share's preview of them, without sharing anything. */
export async function previewFields(
  source: AddSource & { workspaceTree: Workspace },
  stampsPermissions: boolean,
): Promise<Record<string, FieldStamp>> {
  if (source.projectId !== undefined)
    return (await readRecord(source.request, source.workspace.id))?.fields ?? {};
  const local = stampsPermissions
    ? await readLocalPermissions(source.request, source.workspace.id)
    : null;
  return mintedPreview(source.workspaceTree, local);
}

/** The workspace of the project at that folder in the machine's tree, or null. */
export async function memberAt(
  request: Requester,
  projectId: string,
  cwd: string,
): Promise<string | null> {
  const state = asObject(asObject(await request('state.get'))?.state);
  const list = Array.isArray(state?.workspaces) ? (state.workspaces as unknown[]) : [];
  const workspaces = list.filter(
    (w): w is Workspace =>
      asObject(w) !== null &&
      typeof asObject(w)!.id === 'string' &&
      typeof asObject(w)!.cwd === 'string',
  );
  const found = workspaceAt(workspaces, cwd);
  return found !== null && projectIdOf(found) === projectId ? found.id : null;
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

async function cloneOnTarget(
  target: AddTarget,
  body: Record<string, unknown>,
  offs: (() => void)[],
  onCloning: (() => void) | undefined,
): Promise<string> {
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
  const reply = asObject(await target.request('workspace.create', body));
  const cloneId = reply?.clone_id;
  if (typeof cloneId !== 'string' || cloneId === '')
    throw new Error(`${target.name} did not start the clone.`);
  if (lost) throw new Error(cloneLostText(target.name));
  onCloning?.();
  return cloneEnd(target, early, (listener) => (later = listener), cloneId, offs);
}

/**
 * One add of the target to the source's workspace: share the source when it is not shared yet,
 * read the record back, and create the member on the target with the record in the same request
 * (or join the target's workspace at the folder, or replace a gone member). A failure takes back
 * whatever the add changed and says so after the error's own words.
 */
export async function addMachine(
  source: AddSource,
  target: AddTarget,
  choice: AddChoice,
): Promise<string> {
  const workspace = source.workspace.name;
  let shared: ShareResult | null = null;
  let project: { id: string; fields: Record<string, FieldStamp> } | null = null;
  let detached = false;
  const offs: (() => void)[] = [];
  choice.signal?.addEventListener('abort', () => {
    for (const off of offs.splice(0)) off();
  });
  try {
    shared = await shareSource(source);
    choice.onShared?.(shared);
    const record = await readRecord(source.request, source.workspace.id);
    if (record === null || record.id !== shared.id)
      throw new Error(`${workspace} is no longer shared on ${source.machineName}.`);
    const recordName = record.fields.name?.value;
    if (typeof recordName !== 'string')
      throw new Error(`${source.machineName} did not report the workspace's rules.`);
    project = { id: record.id, fields: record.fields };
    if (choice.replace !== undefined) {
      await target.request('workspace.project.detach', { workspace_id: choice.replace });
      detached = true;
    }
    if (choice.join !== undefined) {
      await target.request('workspace.project.set', { workspace_id: choice.join, project });
      return choice.join;
    }
    const body = { name: recordName, cwd: choice.folder, project };
    if (choice.kind === 'clone') {
      const url = source.workspace.originUrl;
      if (url === undefined) throw new Error(NO_ORIGIN);
      return await cloneOnTarget(target, { ...body, clone: { url } }, offs, choice.onCloning);
    }
    const made =
      createdId(await target.request('workspace.create', body)) ??
      (await memberAt(target.request, record.id, choice.folder).catch(() => null));
    if (made === null) throw new Error(`${target.name} did not report the workspace.`);
    return made;
  } catch (error) {
    const message = error instanceof Error ? error.message : String(error);
    const notes: string[] = [];
    if (detached && choice.replace !== undefined && project !== null) {
      try {
        await target.request('workspace.project.set', { workspace_id: choice.replace, project });
        notes.push(`${target.name} is back in the workspace as it was.`);
      } catch {
        notes.push(
          `${target.name} is no longer in this workspace; add it again from the Machines section.`,
        );
      }
    }
    if (shared?.minted === true) {
      try {
        await unshareSource(source, shared.id);
        notes.push(`${workspace} is not shared, as before.`);
      } catch {
        notes.push(`${workspace} stays shared, with ${source.machineName} alone.`);
      }
    }
    if (notes.length === 0) throw error;
    // The error's own words end as a sentence before what the undo did.
    const head = /[.!?…]$/.test(message) ? message : `${message}.`;
    throw new Error([head, ...notes].join(' '), { cause: error });
  } finally {
    for (const off of offs) off();
  }
}

// ---- the folder's questions ------------------------------------------------------------------

export const NO_ORIGIN = 'This workspace has no origin to clone.';

export type FolderStep =
  | { kind: 'question'; text: string }
  | { kind: 'review'; name: string; lines: string[]; join: string }
  | { kind: 'go'; join?: string };

/**
 * What opening a folder asks before the add: whether its origin differs from the workspace's
 * (once), and, for a folder that is a workspace already, the review of what the record replaces.
 * A workspace there shared with another project is refused here, before anything is shared.
 */
export async function openFolder(
  source: AddSource & { workspaceTree: Workspace; stampsPermissions: boolean },
  target: AddTarget & { workspaces: readonly Workspace[] },
  folder: string,
  answered: { origin: boolean; review: boolean },
  replace?: string,
): Promise<FolderStep> {
  if (!answered.origin) {
    let remote: unknown;
    try {
      remote = asObject(
        asObject(await target.request('workspace.inspect', { cwd: folder }))?.git,
      )?.remote;
    } catch {
      throw new Error(`Could not read that folder on ${target.name}.`);
    }
    const question = originQuestion(
      typeof remote === 'string' ? remote : null,
      source.workspaceTree.origin_url ?? null,
    );
    if (question !== null) return { kind: 'question', text: question };
  }
  const there = workspaceAt(target.workspaces, folder);
  if (there === null || there.id === replace) return { kind: 'go' };
  const theirs = projectIdOf(there);
  if (theirs !== null && theirs !== source.projectId)
    throw new Error(
      `${there.name} on ${target.name} is shared with other machines already. Stop sharing it there first.`,
    );
  if (theirs !== null) return { kind: 'go', join: there.id };
  if (answered.review) return { kind: 'go', join: there.id };
  const [fields, local] = await Promise.all([
    previewFields(source, source.stampsPermissions),
    readLocalPermissions(target.request, there.id),
  ]);
  return {
    kind: 'review',
    name: there.name,
    lines: joinReview(there, fields, local),
    join: there.id,
  };
}

// ---- what the dialog is given ----------------------------------------------------------------

export interface AddMachineSource {
  /** Absent while the workspace is not shared. */
  projectId?: string;
  machineName: string;
  workspace: Workspace;
  request: Requester;
  /** Whether this device holds the machine scope there; absent reads as yes. */
  canWritePermissions?: boolean;
}

export interface AddMachineTarget {
  id: string;
  name: string;
  request: Requester;
  /** Absent: "machine.info" is asked once the machine is picked. */
  projectsRoot?: string;
  /** Its own workspaces, so a folder that is one joins as it. */
  workspaces: readonly Workspace[];
  subscribeClone?: (listener: (event: WorkspaceCloneEvent) => void) => () => void;
  /** Tells once the machine's connection went. */
  onLost?: (listener: () => void) => () => void;
  /** False: offered only while the record holds no permission field. */
  canWritePermissions: boolean;
}

export interface AddMachineSetup {
  source: AddMachineSource;
  targets: readonly AddMachineTarget[];
  workspacesOf?: (machineId: string) => readonly Workspace[];
}

/** One machine as the setup reads it. */
export interface SetupMachine {
  id: string;
  name: string;
  connected: boolean;
  hello: DaemonInfo | null;
  /** Its requester while connected. */
  request: Requester | null;
  workspaces: readonly Workspace[];
  projectsRoot?: string;
  subscribeClone?: (listener: (event: WorkspaceCloneEvent) => void) => () => void;
  onLost?: (listener: () => void) => () => void;
}

export interface SetupInput {
  sourceId: string;
  workspace: Workspace;
  machines: readonly SetupMachine[];
  /** The machines holding a member of the workspace's project already. */
  memberIds: ReadonlySet<string>;
}

const asTarget = (m: SetupMachine, request: Requester): AddMachineTarget => ({
  id: m.id,
  name: m.name,
  request,
  workspaces: m.workspaces,
  canWritePermissions: hasScope(m.hello, 'machine'),
  ...(m.projectsRoot !== undefined ? { projectsRoot: m.projectsRoot } : {}),
  ...(m.subscribeClone !== undefined ? { subscribeClone: m.subscribeClone } : {}),
  ...(m.onLost !== undefined ? { onLost: m.onLost } : {}),
});

/** The source and the machines that may take the workspace, or null when none may. */
function setupParts(input: SetupInput) {
  const source = input.machines.find((m) => m.id === input.sourceId);
  if (source === undefined || !source.connected || source.request === null) return null;
  if (!hasScope(source.hello, 'workspace')) return null;
  const members = new Set(input.memberIds);
  members.add(source.id);
  const targets = addCandidates(input.machines, members, false).flatMap((m) =>
    m.request === null ? [] : [{ machine: m, request: m.request }],
  );
  return targets.length === 0 ? null : { source, request: source.request, targets };
}

/** Whether the dialog has anything to add, without making its setup. */
export function canAddMachine(input: SetupInput): boolean {
  return setupParts(input) !== null;
}

/** The dialog's setup, or null when there is nothing to add: one machine stays as it was. */
export function addMachineSetup(input: SetupInput): AddMachineSetup | null {
  const parts = setupParts(input);
  if (parts === null) return null;
  const { source, request } = parts;
  const targets = parts.targets.map((t) => asTarget(t.machine, t.request));
  const projectId = projectIdOf(input.workspace);
  return {
    source: {
      ...(projectId !== null ? { projectId } : {}),
      machineName: source.name,
      workspace: input.workspace,
      request,
      canWritePermissions: hasScope(source.hello, 'machine'),
    },
    targets,
    workspacesOf: (id) => input.machines.find((m) => m.id === id)?.workspaces ?? [],
  };
}

// ---- from the Continue dialog ----------------------------------------------------------------

export interface ContinueSource {
  machineId: string;
  /** The workspace the session lives in, or null when it is not known. */
  workspace: Workspace | null;
}

export interface ContinueTarget {
  id: string;
  name?: string;
  /** Its workspaces as known from the peers list. */
  workspaces: readonly Workspace[];
}

export interface ContinueAddMachine {
  setup: AddMachineSetup | null;
  canAdd: (target: ContinueTarget) => boolean;
  open: (target: ContinueTarget) => void;
  close: () => void;
}

/**
 * Adding the Continue dialog's target machine to the session's workspace: the requesters of the
 * source and the target are held while the dialog is open and let go when it closes or the
 * Continue dialog goes.
 */
export function useContinueAddMachine(
  access: MachineAccess | null,
  source: ContinueSource,
  daemonOf: (machineId: string) => DaemonInfo | null,
): ContinueAddMachine {
  const [opened, setOpened] = useState<{
    access: MachineAccess;
    setup: AddMachineSetup;
  } | null>(null);
  // A setup made over another access (another list or active machine) is gone.
  const setup = opened !== null && opened.access === access ? opened.setup : null;
  const held = useRef<(() => void) | null>(null);
  const letGo = useCallback(() => {
    held.current?.();
    held.current = null;
  }, []);
  // A new access (another list or active machine) asks the holders to hold again.
  useEffect(() => letGo, [access, letGo]);

  const workspace = source.workspace;
  const projectId = workspace === null ? null : projectIdOf(workspace);
  const canAdd = useCallback(
    (target: ContinueTarget) =>
      access !== null &&
      workspace !== null &&
      target.id !== source.machineId &&
      !target.workspaces.some((w) => projectId !== null && projectIdOf(w) === projectId) &&
      hasScope(daemonOf(source.machineId), 'workspace') &&
      hasScope(daemonOf(target.id), 'workspace'),
    [access, workspace, projectId, source.machineId, daemonOf],
  );

  const open = useCallback(
    (target: ContinueTarget) => {
      if (access === null || workspace === null || !canAdd(target)) return;
      letGo();
      const from = access.requestFor(source.machineId);
      const to = access.requestFor(target.id);
      held.current = () => {
        from.release();
        to.release();
      };
      const nameOf = (id: string, fallback?: string) =>
        access.machines.find((m) => m.id === id)?.name ?? fallback ?? id;
      const subscribe = access.subscribeCloneOn;
      setOpened({
        access,
        setup: {
          source: {
            ...(projectId !== null ? { projectId } : {}),
            machineName: nameOf(source.machineId),
            workspace,
            request: (type, params) => from.request(type, params),
            canWritePermissions: hasScope(daemonOf(source.machineId), 'machine'),
          },
          targets: [
            {
              id: target.id,
              name: nameOf(target.id, target.name),
              request: (type, params) => to.request(type, params),
              workspaces: target.workspaces,
              canWritePermissions: hasScope(daemonOf(target.id), 'machine'),
              ...(subscribe !== undefined
                ? { subscribeClone: (listener) => subscribe(target.id, listener) }
                : {}),
            },
          ],
        },
      });
    },
    [access, workspace, projectId, source.machineId, daemonOf, canAdd, letGo],
  );

  const close = useCallback(() => {
    letGo();
    setOpened(null);
  }, [letGo]);

  return useMemo(() => ({ setup, canAdd, open, close }), [setup, canAdd, open, close]);
}
