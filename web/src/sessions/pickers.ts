// The sessions a session can wait for, be blocked by, or be referenced in, each row with the
// reason it cannot be chosen; and the requests a pick sends. The daemon checks the same rules
// again; the reasons here only say up front why a row is disabled.

import { asObject, isNonEmptyString } from '../core/shape';
import { errorText } from '../core/text';
import type { Pane, Tab, Workspace } from '../core/types/machineState';
import { drivenSessionPane, paneAwait, paneIndex } from './awaits';
import { listedAsSettled } from './settle';
import { sessionState, STATE_TITLE } from './sessionState';

export const WAIT_FOR_SUBTITLE = 'Becomes a sub-session you wait for';
export const BLOCKED_BY_SUBTITLE = 'Wait until it is settled; it stays independent';
export const BLOCK_SETTLED_NOTE = 'Already settled; nothing to wait for';
export const REFERENCE_LABEL = 'Reference in…';
export const REFERENCE_SUBTITLE =
  'Its next message names this session, with the ids the agent needs to read or message it';
export const NO_AGENT_SCOPE = 'this device may not drive agents there';

/** One row of a session picker, keyed by its pane, never its title. */
export interface SessionChoice {
  paneId: string;
  title: string;
  workspace: string;
  status: string;
  reason?: string;
}

export interface SessionPicker {
  subtitle: string;
  choices: SessionChoice[];
  machineName?: string;
  onPick(paneId: string): void;
}

type Request = (
  type: 'pane.await.attach' | 'pane.block.add',
  params: Record<string, unknown>,
) => Promise<unknown>;

/** A row's status: "Settled" for a settled session, else its state's title, or "Idle". */
export function choiceStatus(tab: Tab): string {
  if (tab.panes.length > 0 && tab.panes.every((p) => p.settled === true)) return 'Settled';
  const state = sessionState(tab);
  return state === 'idle' ? 'Idle' : STATE_TITLE[state];
}

export function sessionChoice(
  paneId: string,
  tab: Tab,
  workspace: Workspace,
  reason?: string,
): SessionChoice {
  const choice: SessionChoice = {
    paneId,
    title: tab.name !== '' ? tab.name : (tab.panes[0]?.title ?? 'Session'),
    workspace: workspace.name,
    status: choiceStatus(tab),
  };
  if (reason !== undefined) choice.reason = reason;
  return choice;
}

/** Every driven session of the tree, in tree order. */
function drivenSessions(workspaces: readonly Workspace[]) {
  const out: { workspace: Workspace; tab: Tab; pane: Pane }[] = [];
  for (const workspace of workspaces)
    for (const tab of workspace.tabs) {
      const pane = drivenSessionPane(tab);
      if (pane !== null) out.push({ workspace, tab, pane });
    }
  return out;
}

/** The driven pane of the tab a picker opened from. */
export function pickerSessionPane(tabId: string, workspaces: readonly Workspace[]): Pane | null {
  for (const workspace of workspaces)
    for (const tab of workspace.tabs) if (tab.id === tabId) return drivenSessionPane(tab);
  return null;
}

/** The sessions that wait for the pane directly or through others, along `awaited_by`. */
function above(pane: Pane, panes: ReadonlyMap<string, Pane>): Set<string> {
  const seen = new Set<string>([pane.id]);
  const out = new Set<string>();
  let at = pane.awaited_by;
  while (isNonEmptyString(at) && !seen.has(at)) {
    seen.add(at);
    const next = panes.get(at);
    if (next === undefined) break;
    out.add(at);
    at = next.awaited_by;
  }
  return out;
}

export function waitForChoices(tabId: string, workspaces: readonly Workspace[]): SessionChoice[] {
  const parent = pickerSessionPane(tabId, workspaces);
  if (parent === null) return [];
  const panes = paneIndex(workspaces);
  const up = above(parent, panes);
  return drivenSessions(workspaces)
    .filter((s) => s.pane.id !== parent.id)
    .map(({ workspace, tab, pane }) => {
      let reason: string | undefined;
      if (pane.awaited_by === parent.id) reason = 'already waited for';
      else if (isNonEmptyString(pane.awaited_by)) reason = 'waited for by another session';
      else if (pane.status !== 'running') reason = 'not running';
      else if (up.has(pane.id)) reason = 'waits for this session';
      return sessionChoice(pane.id, tab, workspace, reason);
    });
}

function linkedChildren(pane: Pane): string[] {
  const children = asObject(pane.links)?.children;
  if (!Array.isArray(children)) return [];
  return children
    .map((c) => asObject(c)?.pane_id)
    .filter((id): id is string => isNonEmptyString(id));
}

function pendingBlockers(pane: Pane): string[] {
  if (!Array.isArray(pane.blocked_by)) return [];
  return pane.blocked_by
    .map(asObject)
    .filter((b) => b?.state === 'pending' && isNonEmptyString(b.pane_id))
    .map((b) => b!.pane_id as string);
}

/** What a pane waits for right now: awaited and linked children, pending blockers, and children. */
function waitsFor(pane: Pane, awaitedBy: ReadonlyMap<string, string[]>): string[] {
  return [
    ...(paneAwait(pane)?.children.map((c) => c.pane_id) ?? []),
    ...linkedChildren(pane),
    ...pendingBlockers(pane),
    ...(awaitedBy.get(pane.id) ?? []),
  ];
}

/** Whether `from` reaches `to` through what each pane waits for, visiting each pane once. */
function reaches(
  from: string,
  to: string,
  panes: ReadonlyMap<string, Pane>,
  awaitedBy: ReadonlyMap<string, string[]>,
): boolean {
  const seen = new Set([from]);
  const queue = [from];
  while (queue.length > 0) {
    const pane = panes.get(queue.shift()!);
    if (pane === undefined) continue;
    for (const next of waitsFor(pane, awaitedBy)) {
      if (next === to) return true;
      if (!seen.has(next)) {
        seen.add(next);
        queue.push(next);
      }
    }
  }
  return false;
}

export function blockedByChoices(tabId: string, workspaces: readonly Workspace[]): SessionChoice[] {
  const dependent = pickerSessionPane(tabId, workspaces);
  if (dependent === null) return [];
  const panes = paneIndex(workspaces);
  const awaitedBy = new Map<string, string[]>();
  for (const pane of panes.values())
    if (isNonEmptyString(pane.awaited_by))
      awaitedBy.set(pane.awaited_by, [...(awaitedBy.get(pane.awaited_by) ?? []), pane.id]);
  const blockers = new Set(pendingBlockers(dependent));
  const subs = new Set([
    ...(paneAwait(dependent)?.children.map((c) => c.pane_id) ?? []),
    ...linkedChildren(dependent),
  ]);
  return drivenSessions(workspaces)
    .filter((s) => s.pane.id !== dependent.id)
    .map(({ workspace, tab, pane }) => {
      let reason: string | undefined;
      if (blockers.has(pane.id)) reason = 'already blocks this session';
      else if (pane.awaited_by === dependent.id || subs.has(pane.id))
        reason = 'a sub-session of this session';
      else if (reaches(pane.id, dependent.id, panes, awaitedBy)) reason = 'waits for this session';
      return sessionChoice(pane.id, tab, workspace, reason);
    });
}

export function waitForPicker(
  tabId: string,
  workspaces: readonly Workspace[],
  attach: (parentId: string, childId: string) => void,
): SessionPicker | null {
  const parent = pickerSessionPane(tabId, workspaces);
  if (parent === null) return null;
  return {
    subtitle: WAIT_FOR_SUBTITLE,
    choices: waitForChoices(tabId, workspaces),
    onPick: (paneId) => attach(parent.id, paneId),
  };
}

export function blockedByPicker(
  tabId: string,
  workspaces: readonly Workspace[],
  add: (dependentId: string, targetId: string) => void,
): SessionPicker | null {
  const dependent = pickerSessionPane(tabId, workspaces);
  if (dependent === null) return null;
  return {
    subtitle: BLOCKED_BY_SUBTITLE,
    choices: blockedByChoices(tabId, workspaces),
    onPick: (paneId) => add(dependent.id, paneId),
  };
}

/** Makes the picked session a sub-session the parent waits for; a refusal is noted. */
export function attachAwait(
  request: Request,
  note: (message: string) => void,
  parentId: string,
  targetPaneId: string,
): Promise<void> {
  return request('pane.await.attach', { pane_id: parentId, target_pane_id: targetPaneId }).then(
    () => undefined,
    (error: unknown) => note(`Could not wait for that session: ${errorText(error)}`),
  );
}

/** Blocks the session until the target settles; a settled target holds nothing. Never rejects. */
export function addBlocker(
  request: Request,
  note: (message: string) => void,
  paneId: string,
  targetPaneId: string,
): Promise<void> {
  return request('pane.block.add', { pane_id: paneId, target_pane_id: targetPaneId }).then(
    (reply) => {
      if (asObject(reply)?.settled === true) note(BLOCK_SETTLED_NOTE);
    },
    (error: unknown) => note(`Could not wait for that session to settle: ${errorText(error)}`),
  );
}

export function waitForChildLabel(childTitle: string): string {
  return `Wait for ${childTitle} (this session resumes when it reports)`;
}

/** What the wait check reads of a session: a tree pane, or what the shell found of one. */
export type WaitTarget = Pick<Pane, 'awaited_by' | 'settled' | 'status'>;

/** Why the parent cannot wait for that sub-session now, or nothing. */
export function waitForChildReason(
  parent: Pane,
  childId: string,
  child: WaitTarget | undefined,
  find: (paneId: string) => WaitTarget | undefined,
): string | undefined {
  if (child === undefined) return 'not available';
  if (child.awaited_by === parent.id) return 'already waited for';
  if (isNonEmptyString(child.awaited_by)) return 'waited for by another session';
  if (child.settled === true) return 'already settled';
  if (child.status !== 'running') return 'not running';
  if (pendingBlockers(parent).includes(childId)) return 'already blocks this session';
  const seen = new Set<string>([parent.id]);
  for (let at = parent.awaited_by; isNonEmptyString(at) && !seen.has(at);) {
    if (at === childId) return 'waits for this session';
    seen.add(at);
    at = find(at)?.awaited_by;
  }
  return undefined;
}

/** Waits for a sub-session the parent already has; a refusal rejects with the daemon's words. */
export async function waitForChild(
  request: Request,
  parentId: string,
  childId: string,
): Promise<void> {
  await request('pane.await.attach', { pane_id: parentId, target_pane_id: childId });
}

// --- References ---

/** A session given to another session's next message, as the composer keeps it. */
export interface SessionReference {
  pane: { machineId: string; paneId: string };
  name: string;
  /** The daemon's own machine id, from its verified hello; the agent tools route by it. */
  machineId?: string;
  machineName?: string;
  workspace: string;
  workspaceId: string;
  vendor?: string;
}

export interface ReferenceMachine {
  /** The client's id of the machine. */
  id: string;
  /** The daemon's own id from its verified hello, when known. */
  daemonId?: string;
  name: string;
  workspaces: readonly Workspace[];
  /** This device may drive agents there. */
  canAgent: boolean;
}

/** The reference the session of that tab makes, or nothing without a driven pane. */
export function sessionReferenceFor(
  machine: ReferenceMachine,
  tabId: string,
): SessionReference | null {
  for (const workspace of machine.workspaces)
    for (const tab of workspace.tabs) {
      if (tab.id !== tabId) continue;
      const pane = drivenSessionPane(tab);
      if (pane === null) return null;
      const reference: SessionReference = {
        pane: { machineId: machine.id, paneId: pane.id },
        name: tab.name !== '' ? tab.name : pane.title,
        workspace: workspace.name,
        workspaceId: workspace.id,
      };
      if (machine.daemonId !== undefined) reference.machineId = machine.daemonId;
      if (machine.name !== '') reference.machineName = machine.name;
      if (pane.agent?.vendor !== undefined) reference.vendor = pane.agent.vendor;
      return reference;
    }
  return null;
}

/**
 * The "Reference in…" picker: every driven session of every machine but the source, keyed by
 * its place in the list so equal pane ids of two machines stay apart, the session on screen
 * first. A pick adds the reference to that session's unsent message; nothing is sent.
 */
export function referencePicker(
  sourceMachineId: string,
  tabId: string,
  machines: readonly ReferenceMachine[],
  current: { machineId: string; paneId: string } | null,
  add: (target: { machineId: string; paneId: string }, reference: SessionReference) => void,
): SessionPicker | null {
  const source = machines.find((m) => m.id === sourceMachineId);
  const reference = source === undefined ? null : sessionReferenceFor(source, tabId);
  if (reference === null) return null;
  const rows: {
    choice: SessionChoice;
    target: { machineId: string; paneId: string };
  }[] = [];
  for (const machine of machines)
    for (const { workspace, tab, pane } of drivenSessions(machine.workspaces)) {
      if (machine.id === sourceMachineId && pane.id === reference.pane.paneId) continue;
      const choice = sessionChoice(
        pane.id,
        tab,
        workspace,
        machine.canAgent ? undefined : NO_AGENT_SCOPE,
      );
      if (machines.length > 1) choice.workspace = `${workspace.name} on ${machine.name}`;
      rows.push({ choice, target: { machineId: machine.id, paneId: pane.id } });
    }
  const isCurrent = (t: { machineId: string; paneId: string }) =>
    current !== null && t.machineId === current.machineId && t.paneId === current.paneId;
  const ordered = [
    ...rows.filter((r) => isCurrent(r.target)),
    ...rows.filter((r) => !isCurrent(r.target)),
  ];
  const choices = ordered.map((r, i) => ({ ...r.choice, paneId: `r${i}` }));
  return {
    subtitle: REFERENCE_SUBTITLE,
    choices,
    onPick: (key) => {
      const row = ordered[Number(key.slice(1))];
      if (row !== undefined && key.startsWith('r')) add(row.target, reference);
    },
  };
}

// --- Connect as sub-session ---

export const CONNECT_LABEL = 'Connect as sub-session…';
export const CONNECT_SUBTITLE = 'Links it below this session; no wait, nothing is held';
export const CONNECT_FEATURE = 'link_connect';

/** The pane a lasting link puts above this one, or nothing. */
function linkParent(pane: Pane): string | undefined {
  const parent = asObject(asObject(pane.links)?.parent)?.pane_id;
  return isNonEmptyString(parent) ? parent : undefined;
}

/**
 * Every other session of the machine the tab's session could take as a sub-session, with the
 * reason a row is disabled. A session the Settled view lists is left out; a snoozed one stays.
 */
export function connectChoices(tabId: string, workspaces: readonly Workspace[]): SessionChoice[] {
  const parent = pickerSessionPane(tabId, workspaces);
  if (parent === null) return [];
  const panes = paneIndex(workspaces);
  // The parent's ancestors along its links: connecting any of them would make a circle.
  const ancestors = new Set<string>();
  const seen = new Set([parent.id]);
  for (let at = linkParent(parent); at !== undefined && !seen.has(at);) {
    seen.add(at);
    ancestors.add(at);
    const next = panes.get(at);
    at = next === undefined ? undefined : linkParent(next);
  }
  const children = new Set(linkedChildren(parent));
  return drivenSessions(workspaces)
    .filter(({ pane, tab }) => pane.id !== parent.id && !listedAsSettled(tab))
    .map(({ workspace, tab, pane }) => {
      const above = linkParent(pane);
      let reason: string | undefined;
      if (above === parent.id || children.has(pane.id))
        reason = 'already a sub-session of this session';
      else if (ancestors.has(pane.id)) reason = 'connected above this session';
      else if (above !== undefined) reason = 'a sub-session of another session';
      return sessionChoice(pane.id, tab, workspace, reason);
    });
}

export function connectPicker(
  tabId: string,
  workspaces: readonly Workspace[],
  connect: (parentId: string, childId: string) => void,
): SessionPicker | null {
  const parent = pickerSessionPane(tabId, workspaces);
  if (parent === null) return null;
  return {
    subtitle: CONNECT_SUBTITLE,
    choices: connectChoices(tabId, workspaces),
    onPick: (paneId) => connect(parent.id, paneId),
  };
}

/** Links the child below the parent; a refusal is noted. Never rejects. */
export function connectSubSession(
  request: (type: 'pane.link.connect', params: Record<string, unknown>) => Promise<unknown>,
  note: (message: string) => void,
  parentId: string,
  childId: string,
): Promise<void> {
  return request('pane.link.connect', { pane_id: childId, parent_pane_id: parentId }).then(
    () => undefined,
    (error: unknown) => note(`Could not connect that session: ${errorText(error)}`),
  );
}
