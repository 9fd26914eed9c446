// Everything one machine's sidebar rows can ask of that machine, made once per machine and kept
// while what it is made from stays, so the rows of an unchanged machine keep their actions. Ids
// are bare: the bundle is bound to its machine, so a row of one machine never reaches another.

import type { BabysitApi } from '../babysit/babysitting';
import type { DaemonInfo } from '../core/hello';
import type { ControlRequester } from '../core/controlRequester';
import { errorText, foreignText, NOT_CONNECTED } from '../core/text';
import { hasScope, scopeDenial } from '../core/trust';
import type { SidebarHandoff } from '../handoff/handoff';
import { trustedHello } from '../machines/identities';
import type { ScheduleApi } from '../schedules/schedule';
import type { RowActions } from '../ui/sessionActions/SessionActions';
import type { WorktreeHandlers } from '../ui/sidebar/WorkspaceSection';
import type { WorkspaceChanges } from '../ui/workspaces/workspaceChanges';
import type { ToolApprovalsSource } from '../workspaces/toolApprovals';
import { quilletSignedIn } from '../workspaces/quillet';
import {
  machineBabysit,
  machineHandoff,
  machineSchedule,
  requestsOf,
  rowHello,
  type RowActionDeps,
} from './buildSidebarProps';
import {
  machineRowActions,
  workspaceDelete,
  workspaceRename,
  workspaceUpdate,
  type RowMachineLink,
} from './sessionWiring';

/** One machine's bundle; an optional entry left out is an action that machine does not offer. */
export interface SidebarRowActions {
  rows: RowActions;
  renameWorkspace: (workspaceId: string, name: string) => Promise<unknown>;
  updateWorkspace: (workspaceId: string, changes: WorkspaceChanges) => Promise<unknown>;
  deleteWorkspace: (workspaceId: string) => Promise<void>;
  /** Babysitting, only while connected, trusted and granted "agent" there. */
  babysit?: BabysitApi;
  /** Schedules, on the same terms. */
  schedule?: ScheduleApi;
  /** Handoff requests, only while connected and trusted. */
  handoff?: SidebarHandoff;
  /** The machine's tool settings and approvals: its requester while connected, id and last "plugins.changed". */
  toolApprovals?: ToolApprovalsSource;
  /** The machine's daemon is signed in to Quillet. */
  quilletSignedIn?: boolean;
  /** "quillet.projects" on the machine. */
  loadQuilletProjects?: () => Promise<unknown>;
  /** "quillet.refresh", only while connected and signed in; a refusal is ignored. */
  refreshQuillet?: () => void;
  /** The machine's quiet requester for the git menu and sheet, only while connected. */
  gitRequest?: ControlRequester;
  /** Keep and Check again of the worktree sections, only with the "workspace" scope there. */
  worktrees?: WorktreeHandlers;
}

/** The hello of a machine whose identity does not hold: it grants nothing. */
export const READ_ONLY_DAEMON: DaemonInfo = Object.freeze({
  name: '',
  protocol: 0,
  build: null,
  scopes: Object.freeze([]) as unknown as string[],
});

const refused = () => Promise.reject(new Error(NOT_CONNECTED));

/**
 * The bundle of a machine whose identity does not hold: it sends nothing. Archive answers false;
 * the other required entries refuse rather than answer as if they had gone through.
 */
export const READ_ONLY_ROW_ACTIONS: SidebarRowActions = Object.freeze({
  rows: Object.freeze({
    renameSession: refused,
    archive: () => Promise.resolve(false),
  }),
  renameWorkspace: refused,
  updateWorkspace: refused,
  deleteWorkspace: refused,
});

/** A connected machine other than the facade whose hello does not match its confirmed id. */
export function identityFails(deps: RowActionDeps, machineId: string): boolean {
  return (
    machineId !== deps.facadeId &&
    deps.pool.getSnapshot()[machineId]?.conn === 'connected' &&
    trustedHello(deps.pool, deps.ids, machineId) === null
  );
}

/**
 * The hello a machine's rows are judged by. A machine other than the facade whose identity does
 * not hold grants no scope at all: a missing hello would read as full trust.
 */
export function rowScopes(deps: RowActionDeps, machineId: string): DaemonInfo | null {
  const hello = rowHello(deps, machineId);
  return hello === null && machineId !== deps.facadeId ? READ_ONLY_DAEMON : hello;
}

/**
 * One machine's row actions, read when each runs: the facade through its own requests, any other
 * machine through requests pinned to its verified hello. Connected means the connection is up and
 * the identity holds; editing also needs the "workspace" scope.
 */
export function makeRowActions(machineId: string, deps: RowActionDeps): SidebarRowActions {
  const { pool, facadeId } = deps;
  const isFacade = machineId === facadeId;
  const requests = () => requestsOf(deps, machineId);
  const connected = () =>
    pool.getSnapshot()[machineId]?.conn === 'connected' &&
    (isFacade || rowHello(deps, machineId) !== null);
  const link: RowMachineLink = {
    machineId,
    connected,
    editDenial: () => scopeDenial(rowHello(deps, machineId), 'workspace'),
    mayDrive: () => hasScope(rowHello(deps, machineId), 'agent'),
    workspaces: () => pool.getSnapshot()[machineId]?.state.workspaces ?? [],
    request: (type, params) => requests().request(type, params),
    fire: (type, params) => requests().fire(type, params),
    noteError: (message) => pool.noteError(machineId, message),
  };
  const actions: SidebarRowActions = {
    rows: machineRowActions(link),
    renameWorkspace: workspaceRename(link),
    updateWorkspace: workspaceUpdate(link),
    deleteWorkspace: workspaceDelete(link, machineId),
  };
  const babysit = machineBabysit(machineId, deps);
  if (babysit !== null) actions.babysit = babysit;
  const schedule = machineSchedule(machineId, deps);
  if (schedule !== null) actions.schedule = schedule;
  const handoff = machineHandoff(machineId, deps);
  if (handoff !== null) actions.handoff = handoff;
  const entry = pool.getSnapshot()[machineId];
  actions.quilletSignedIn = quilletSignedIn(entry?.state.quillet);
  if (connected()) {
    const request: ControlRequester = (type, params) => requests().request(type, params);
    actions.toolApprovals = { request, machineId, pluginsChanged: entry?.pluginsChanged ?? null };
    actions.loadQuilletProjects = () => request('quillet.projects', {});
    if (actions.quilletSignedIn) actions.refreshQuillet = () => link.fire('quillet.refresh', {});
    actions.gitRequest = (type, params, options) => requests().request(type, params, options);
    if (link.editDenial() === null) actions.worktrees = worktreeActions(link);
  }
  return actions;
}

/**
 * Keep and Check again of a machine's worktrees, sent while connected without waiting. A refused
 * Keep goes to the machine's error line: ignored, a worktree meant to stay could be cleaned up.
 */
function worktreeActions(link: RowMachineLink): WorktreeHandlers {
  return {
    onKeepWorktree: (workspaceId, worktreeId, keep) => {
      if (!link.connected()) return;
      link
        .request('worktree.keep', { workspace_id: workspaceId, worktree_id: worktreeId, keep })
        .catch((error: unknown) =>
          link.noteError(
            `Could not ${keep ? 'keep' : 'stop keeping'} the worktree: ${foreignText(errorText(error), 300)}`,
          ),
        );
    },
    onCheckWorktree: (workspaceId, worktreeId) => {
      if (!link.connected()) return;
      link
        .request('worktree.cleanup', { workspace_id: workspaceId, worktree_id: worktreeId })
        .catch(() => {});
    },
  };
}

/** What a machine's bundle is made from; a change in any of them makes it again. */
function inputsOf(deps: RowActionDeps, machineId: string): readonly unknown[] {
  const entry = deps.pool.getSnapshot()[machineId];
  return [
    entry?.conn,
    rowHello(deps, machineId),
    entry?.pluginsChanged,
    quilletSignedIn(entry?.state.quillet),
    machineBabysit(machineId, deps),
    machineSchedule(machineId, deps),
    machineHandoff(machineId, deps),
  ];
}

const sameInputs = (a: readonly unknown[], b: readonly unknown[]) =>
  a.length === b.length && a.every((value, i) => Object.is(value, b[i]));

/** The kept bundles of each set of machines, by machine. */
const bundles = new WeakMap<
  RowActionDeps,
  Map<string, { inputs: readonly unknown[]; finish: unknown; bundle: SidebarRowActions }>
>();

const asMade = (_: string, actions: SidebarRowActions) => actions;

/**
 * The bundle of one machine's rows: the read-only one while its identity does not hold, else its
 * own, passed once through `finish` (the shell's closing flows). The same object while the
 * machine's connection, hello, plugins, board sign-in and feature operations stay.
 */
export function sidebarRowActions(
  machineId: string,
  deps: RowActionDeps,
  finish: (machineId: string, actions: SidebarRowActions) => SidebarRowActions = asMade,
): SidebarRowActions {
  if (identityFails(deps, machineId)) return READ_ONLY_ROW_ACTIONS;
  let kept = bundles.get(deps);
  if (kept === undefined) {
    kept = new Map();
    bundles.set(deps, kept);
  }
  const inputs = inputsOf(deps, machineId);
  const held = kept.get(machineId);
  if (held !== undefined && held.finish === finish && sameInputs(held.inputs, inputs))
    return held.bundle;
  const bundle = finish(machineId, makeRowActions(machineId, deps));
  kept.set(machineId, { inputs, finish, bundle });
  return bundle;
}
