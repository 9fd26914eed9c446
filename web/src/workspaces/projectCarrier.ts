// The shared workspace record on the record carrier: the adapter that reads and writes a
// project's record on each member workspace, the one mounted reconciler with its member states,
// and the waits a caller uses before acting on a project (carry before a session starts).

import { useEffect, useRef, useSyncExternalStore } from 'react';
import type { ControlError } from '../core/controlError';
import { asObject } from '../core/shape';
import type { LiveSource, MachineIds } from '../machines/identities';
import {
  checkFields,
  mergeFields,
  ProjectMemberStore,
  reconcileSlices,
  RecordReconciler,
  refusedField,
  type MemberStates,
  type RecordAdapter,
  type ReconcileSlice,
  type RecordGroup,
} from './carrier';
import {
  dropFor,
  knows,
  PROJECT_FIELD_RULES,
  PROJECT_RANK,
  PROJECT_SET_SCOPE,
  sharedProjects,
  writeScopeOf,
  type ProjectMember,
} from './projects';

/** The project groups of the slices: each shared project with its members, none too old. */
export function projectGroups(slices: readonly ReconcileSlice[]): RecordGroup<ProjectMember>[] {
  return sharedProjects(slices).map((p) => ({ id: p.id, members: p.members, tooOld: [] }));
}

const adapter: RecordAdapter<ProjectMember> = {
  noun: 'shared workspace',
  groups: projectGroups,
  memberKey: (member: ProjectMember) => member.workspaceId,
  get: async (member, link) => {
    const reply = await link.request('workspace.project.get', {
      workspace_id: member.workspaceId,
    });
    return asObject(reply)?.project;
  },
  set: async (member, link, groupId, fields) => {
    const reply = asObject(
      await link.request('workspace.project.set', {
        workspace_id: member.workspaceId,
        project: { id: groupId, fields },
        carry: true,
      }),
    );
    return { record: reply?.project, accepted: reply?.accepted };
  },
  checkFields: (raw: unknown, now: number) => checkFields(raw, now, PROJECT_FIELD_RULES),
  merge: (records) => mergeFields(records, PROJECT_RANK),
  writeScopeOf,
  setScope: PROJECT_SET_SCOPE,
  refusedField: (error: ControlError, sent: readonly string[]) =>
    refusedField(error.message, sent, error.data, 'project'),
  dropFor,
  moved: () => false,
  finalRefusals: false,
  knows,
};

export const projectAdapter: RecordAdapter<ProjectMember> = Object.freeze(adapter);

export class ProjectReconciler extends RecordReconciler<ProjectMember> {
  constructor(store: ProjectMemberStore, options: { debounceMs?: number } = {}) {
    super(projectAdapter, { store, ...options });
  }
}

// ---- the app's one reconciler --------------------------------------------------------------

export const projectMemberStore = new ProjectMemberStore();
let mounted: ProjectReconciler | null = null;
const treeWaiters = new Set<() => void>();

export const NEXT_TREE_TIMEOUT_MS = 5_000;

/** Resolves at the next tree fed to the reconciler, or after the timeout. */
export function nextTreeChange(timeoutMs = NEXT_TREE_TIMEOUT_MS): Promise<void> {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      treeWaiters.delete(done);
      resolve();
    };
    const timer = setTimeout(done, timeoutMs);
    treeWaiters.add(done);
  });
}

function wakeTreeWaiters(): void {
  for (const wake of [...treeWaiters]) wake();
}

/** The member states once a pass of that project has run now; the store's while none is mounted. */
export function reconcileNow(projectId: string): Promise<MemberStates> {
  return mounted === null
    ? Promise.resolve(projectMemberStore.statesOf(projectId))
    : mounted.reconcileNow(projectId);
}

/** As `reconcileNow`, once more after the next tree when the pass read one that predates the machine. */
export async function reconcileAfterAdd(
  projectId: string,
  machineId: string,
): Promise<MemberStates> {
  const states = await reconcileNow(projectId);
  if (Object.hasOwn(states, machineId)) return states;
  await nextTreeChange();
  return reconcileNow(projectId);
}

export interface ReconcilerInputs {
  pool: LiveSource | null;
  trustedIds: MachineIds;
  activeMachineId: string;
}

interface Feedable {
  update(slices: readonly ReconcileSlice[]): void;
  dispose(): void;
}

/**
 * Feeds the slices of every pool change, and of every change of the trusted ids or the facade, to
 * a reconciler made by `make` once per pool; disposes it on unmount.
 */
export function useSlicesFeed(
  { pool, trustedIds, activeMachineId }: ReconcilerInputs,
  make: () => Feedable,
  onSlices?: (slices: readonly ReconcileSlice[]) => void,
): void {
  const inputs = useRef({ trustedIds, activeMachineId });
  const fed = useRef<(() => void) | null>(null);
  useEffect(() => {
    if (pool === null) return undefined;
    const reconciler = make();
    const feed = () => {
      const { trustedIds: ids, activeMachineId: active } = inputs.current;
      const slices = reconcileSlices(pool, ids, active);
      reconciler.update(slices);
      onSlices?.(slices);
    };
    fed.current = feed;
    feed();
    const stop = pool.subscribe(feed);
    return () => {
      stop();
      fed.current = null;
      reconciler.dispose();
    };
    // `make` and `onSlices` are module-level in every caller.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pool]);
  useEffect(() => {
    inputs.current = { trustedIds, activeMachineId };
    fed.current?.();
  }, [trustedIds, activeMachineId]);
}

/** Mounted once by the app: carries every shared project's record between its members. */
export function useProjectReconciler(inputs: ReconcilerInputs): void {
  useSlicesFeed(
    inputs,
    () => {
      const reconciler = new ProjectReconciler(projectMemberStore);
      mounted = reconciler;
      return {
        update: (slices) => reconciler.update(slices),
        dispose: () => {
          if (mounted === reconciler) mounted = null;
          reconciler.dispose();
          projectMemberStore.clear();
        },
      };
    },
    wakeTreeWaiters,
  );
}

const NO_STATES: MemberStates = Object.freeze({});
const noSubscription = () => () => {};

/** A project's member states; a workspace that is not shared subscribes to nothing. */
export function useProjectMemberStates(projectId: string | undefined): MemberStates {
  return useSyncExternalStore(
    projectId === undefined ? noSubscription : projectMemberStore.subscribe,
    () => (projectId === undefined ? NO_STATES : projectMemberStore.statesOf(projectId)),
  );
}
