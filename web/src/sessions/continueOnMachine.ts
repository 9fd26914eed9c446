// Continuing a session on another machine: which machines it can go to, the name the new
// session gets, and the carrying steps. The old session writes a portable handoff, the other
// machine starts a fresh session from it, and only then is the old one settled; every failure
// is one sentence and leaves the old machine as it was.

import { isUnsupportedRefusal } from '../core/controlError';
import type { RequestType } from '../core/protocol';
import { errorText } from '../core/text';
import type { Tab, Trees, Workspace } from '../core/types/machineState';
import { handoffPane, HANDOFF_MAX_BYTES, utf8Length } from '../handoff/handoff';
import { folderGone, notConnected, tooOld } from '../machines/fleetWords';
import type { MemberStates } from '../workspaces/carrier';
import { projectIdOf } from '../workspaces/projects';
import { settleSession } from './settle';

export const CONTINUE_BODY = 'The new session starts from a handoff; this conversation stays here.';
export const OTHER_VENDOR_NOTE =
  'Sub-agents, the prompt cache, approvals, the model and the effort do not carry over to the other CLI; it starts on its own defaults in manual permission mode.';
export const CONTINUED_SUFFIX = ' (continued)';
const NAME_MAX = 200;

/** How far a peer's tree has been read: live, still dialling, or dropped with its last tree. */
export type PeerReach = 'live' | 'dialling' | 'dropped';

export interface PeerTree {
  workspaces: readonly Workspace[];
  /** Absent: the tree came without a reach (read as live). */
  reach?: PeerReach;
}

export interface ContinueMachine {
  id: string;
  name: string;
  workspace?: Workspace;
  member: boolean;
  unavailable?: string;
  connected: boolean;
}

export interface ContinueTarget extends ContinueMachine {
  hasProject: boolean;
}

/**
 * The other machines' trees with how far each was read. A machine whose identity does not hold
 * yet has no tree read, though its connection may be up: it is still dialling, not a machine
 * without the project. A dropped machine keeps its last tree; one never read has none.
 */
export function peerTreesOf(
  trees: Trees,
  connected: (machineId: string) => boolean,
  admitted: (machineId: string) => boolean,
): Record<string, PeerTree> {
  const peers: Record<string, PeerTree> = {};
  for (const [id, tree] of Object.entries(trees)) {
    const list = tree ?? [];
    if (!admitted(id)) {
      peers[id] = { workspaces: [], reach: 'dialling' };
      continue;
    }
    peers[id] = {
      workspaces: list.filter((w) => w.system !== true),
      reach: connected(id) ? 'live' : list.length > 0 ? 'dropped' : 'dialling',
    };
  }
  return peers;
}

/** A workspace's origin as projects compare it: trimmed and lower-cased; "" without one. */
export function originKey(workspace: Pick<Workspace, 'origin'>): string {
  return workspace.origin?.trim().toLowerCase() ?? '';
}

/** Why a session cannot continue on a member, read from its fresh state; nothing when it can. */
export function liveTarget(target: ContinueTarget, states: MemberStates): string | undefined {
  if (!target.member) return undefined;
  if (target.workspace?.folder_missing === true)
    return folderGone(target.name, target.workspace.cwd);
  const state = Object.hasOwn(states, target.id) ? states[target.id] : undefined;
  if (state?.state === 'too_old') return tooOld(target.name);
  if (!target.connected || (state?.state === 'behind' && state.reason === 'not_connected'))
    return notConnected(target.name);
  return undefined;
}

/**
 * The machines the session can continue on: the other members of its shared workspace first,
 * then, by origin, every other machine whose tree was read, with its checkout of the project or
 * without one. A tree not read yet is left out: it is not a tree that lacks the project.
 */
export function continueTargets(
  source: Workspace,
  machines: readonly { id: string; name: string }[],
  peers: Readonly<Record<string, PeerTree>>,
  states: MemberStates,
): ContinueTarget[] {
  const projectId = projectIdOf(source);
  const origin = originKey(source);
  const peerOf = (id: string) => (Object.hasOwn(peers, id) ? peers[id] : undefined);
  const targets: ContinueTarget[] = [];
  if (projectId !== null) {
    for (const machine of machines) {
      const peer = peerOf(machine.id);
      const workspace = peer?.workspaces.find((w) => projectIdOf(w) === projectId);
      if (peer === undefined || workspace === undefined) continue;
      const target: ContinueTarget = {
        id: machine.id,
        name: machine.name,
        workspace,
        member: true,
        hasProject: true,
        connected: peer.reach === undefined || peer.reach === 'live',
      };
      const reason = liveTarget(target, states);
      targets.push(reason === undefined ? target : { ...target, unavailable: reason });
    }
  }
  if (origin === '') return targets;
  for (const machine of machines) {
    if (targets.some((t) => t.id === machine.id)) continue;
    const peer = peerOf(machine.id);
    if (peer === undefined) continue;
    const base = { id: machine.id, name: machine.name, member: false, connected: true };
    const workspace = peer.workspaces.find((w) => w.system !== true && originKey(w) === origin);
    if (workspace !== undefined) targets.push({ ...base, workspace, hasProject: true });
    else if (peer.reach !== 'dialling') targets.push({ ...base, hasProject: false });
  }
  return targets;
}

/** The entry is offered: a handoff pane, a project to carry it by, and somewhere to go. */
export function canContinueOnMachine(
  tab: Tab,
  source: Workspace,
  targets: readonly ContinueTarget[],
): boolean {
  return (
    handoffPane(tab) !== null &&
    (originKey(source) !== '' || projectIdOf(source) !== null) &&
    targets.length > 0
  );
}

/** The name with " (continued)", cut so the whole stays within a session name's 200 code points. */
export function continuedName(name: string): string {
  const keep = NAME_MAX - Array.from(CONTINUED_SUFFIX).length;
  return `${Array.from(name).slice(0, keep).join('').trimEnd()}${CONTINUED_SUFFIX}`;
}

type Requester = (type: RequestType, params?: Record<string, unknown>) => Promise<unknown>;

/** What the new session on B starts with: nothing of A's model, effort or login travels. */
export interface ContinueStartChoice {
  vendor: string;
  /** Left to B for Claude; "manual" for another CLI. */
  permissionMode: string;
  firstMessage: string;
  name: string;
  background: true;
}

/** B's connection as the session start sees it: always the same machine. */
export interface ContinueStartApi {
  request(type: RequestType, params: Record<string, unknown>): Promise<unknown>;
  fireQuiet(type: RequestType, params: Record<string, unknown>): void;
  onSameMachine(): boolean;
}

export interface ContinueInput {
  tab: Tab;
  /** A's and B's names as the sentences say them. */
  here: string;
  there: string;
  /** Held for A's client id: refused, never re-routed, after a machine switch. */
  requestA: Requester;
  /** Held for B through the machine access. */
  requestB: Requester;
  /** The branch B checks out, when one was resolved. */
  branch?: string;
  vendor: string;
  /** Starts the session in B's workspace over `api`. */
  start(
    api: ContinueStartApi,
    choice: ContinueStartChoice,
  ): Promise<{ tabId: string; firstMessageQueued: boolean } | null>;
  /** The sidebar's error line, for a settle on A that did not fully land. */
  noteError(message: string): void;
}

export type ContinueOutcome = { ok: true; tabId: string } | { ok: false; error: string };

const fail = (error: string): ContinueOutcome => ({ ok: false, error });

/** Carries the session to B; A is changed only after B's session exists. */
export async function continueOnMachine(input: ContinueInput): Promise<ContinueOutcome> {
  const { tab, here, there, requestA, requestB } = input;
  const pane = handoffPane(tab);
  if (pane === null) return fail('The session does not support handoffs.');
  try {
    await requestA('pane.handoff.ensure', { pane_id: pane.id });
  } catch (error) {
    // An older daemon carries on without the mark.
    if (!isUnsupportedRefusal(error))
      return fail(`Could not read the handoff: ${errorText(error)}`);
  }
  let reply: unknown;
  try {
    reply = await requestA('pane.handoff.get', {
      pane_id: pane.id,
      portable: true,
      ...(input.branch !== undefined ? { branch: input.branch } : {}),
    });
  } catch (error) {
    return fail(`Could not read the handoff: ${errorText(error)}`);
  }
  const answer =
    typeof reply === 'object' && reply !== null ? (reply as Record<string, unknown>) : {};
  // A plain handoff points at A's own files.
  if (answer.portable !== true)
    return fail(`${here} needs updating before a session can continue on another machine.`);
  const text = typeof answer.text === 'string' ? answer.text.trim() : '';
  if (text === '') return fail('Could not read the handoff: it came back empty.');
  if (utf8Length(text) > HANDOFF_MAX_BYTES)
    return fail('The handoff is too long to start a session with.');
  if (input.branch !== undefined && !text.includes(input.branch))
    return fail(`${here} needs updating before a session can continue from ${input.branch}.`);

  // Every quiet deletion on B is awaited, so releasing B's requester never cuts one off.
  const deletions: Promise<boolean>[] = [];
  const deleteQuietly = (params: Record<string, unknown>) => {
    const sent = requestB('tab.delete', params).then(
      () => true,
      () => false,
    );
    deletions.push(sent);
    return sent;
  };
  const api: ContinueStartApi = {
    request: (type, params) => requestB(type, params),
    fireQuiet: (type, params) => {
      if (type === 'tab.delete') void deleteQuietly(params);
      else requestB(type, params).catch(() => {});
    },
    onSameMachine: () => true,
  };
  const claude = input.vendor === 'claude';
  let started: { tabId: string; firstMessageQueued: boolean } | null;
  try {
    started = await input.start(api, {
      vendor: claude ? 'claude' : input.vendor,
      permissionMode: claude ? '' : 'manual',
      firstMessage: text,
      name: continuedName(tab.name !== '' ? tab.name : 'Session'),
      background: true,
    });
  } catch (error) {
    await Promise.all(deletions);
    return fail(`${there} could not start the session: ${errorText(error)}`);
  }
  if (started === null) {
    await Promise.all(deletions);
    return fail(`${there} could not start the session.`);
  }
  if (!started.firstMessageQueued) {
    // An older daemon on B would start the session empty.
    const deleted = await deleteQuietly({ tab_id: started.tabId });
    await Promise.all(deletions);
    const left = deleted ? '' : ` An empty session was left on ${there}.`;
    return fail(`${there} needs updating before a session can continue there.${left}`);
  }
  await Promise.all(deletions);
  await settleSession((type, params) => requestA(type, params), tab, true, input.noteError);
  return { ok: true, tabId: started.tabId };
}
