// Two memories on this device that bring the app back where the person left it: the last session
// opened (on whichever machine), and per machine the workspace and tab on screen. Both land once
// and then lose to every later choice. Storage is text anyone could edit: whatever is not the
// expected shape reads as nothing remembered.

import { useEffect, useRef, useState } from 'react';
import type { SessionRef, Trees, Workspace } from '../core/types/machineState';
import { preferences } from './preferences';
import { isPlainObject, parseJsonText, readStored, writeStored } from './storage';

export const LAST_SESSION_KEY = 'tarvo.lastSession';
export const LAST_WORKSPACE_KEY_PREFIX = 'tarvo.lastWorkspace.';
export const LAST_SESSION_WAIT_MS = 15_000;

export interface WorkspaceFocus {
  workspaceId: string;
  /** Null when the workspace was open with no tab in it. */
  tabId: string | null;
}

/** What the last-session restore reads about the machines. */
export interface RestoreMachines {
  listed: readonly string[];
  admitted: readonly string[];
  /** The machine registry's start-up list is final; before that nothing is decided. */
  ready: boolean;
}

const filled = (value: unknown): value is string => typeof value === 'string' && value !== '';

export function readLastSession(): SessionRef | null {
  const value = parseJsonText(readStored(LAST_SESSION_KEY));
  if (!isPlainObject(value)) return null;
  const { machineId, workspaceId, tabId } = value;
  if (!filled(machineId) || !filled(workspaceId) || !filled(tabId)) return null;
  return { machineId, workspaceId, tabId };
}

/** Called by the paths a person takes, never by a restore. */
export function writeLastSession(ref: SessionRef): void {
  const { machineId, workspaceId, tabId } = ref;
  writeStored(LAST_SESSION_KEY, JSON.stringify({ machineId, workspaceId, tabId }));
}

export function lastWorkspaceKey(machineId: string): string {
  return `${LAST_WORKSPACE_KEY_PREFIX}${machineId}`;
}

export function readLastWorkspace(machineId: string): WorkspaceFocus | null {
  const value = parseJsonText(readStored(lastWorkspaceKey(machineId)));
  if (!isPlainObject(value) || !filled(value.workspaceId)) return null;
  return { workspaceId: value.workspaceId, tabId: filled(value.tabId) ? value.tabId : null };
}

/** A storage that refuses the write is ignored: this run simply does not come back. */
export function writeLastWorkspace(machineId: string, focus: WorkspaceFocus): void {
  writeStored(
    lastWorkspaceKey(machineId),
    JSON.stringify({ workspaceId: focus.workspaceId, tabId: focus.tabId }),
  );
}

/** What to reopen on a machine, or null to leave the app on what it would pick anyway. */
export function decideWorkspaceRestore(
  memory: WorkspaceFocus | null,
  workspaces: readonly Pick<Workspace, 'id' | 'tabs'>[],
  enabled: boolean,
): WorkspaceFocus | null {
  if (!enabled || memory === null) return null;
  const workspace = workspaces.find((w) => w.id === memory.workspaceId);
  if (workspace === undefined) return null;
  const tab =
    memory.tabId !== null && workspace.tabs.some((t) => t.id === memory.tabId)
      ? memory.tabId
      : null;
  return { workspaceId: workspace.id, tabId: tab };
}

export type LastSessionStep = 'wait' | 'over' | { select: SessionRef };

/** One look at the pending restore: keep waiting, give up, or select (and be over). */
export function lastSessionStep(
  stored: SessionRef,
  trees: Trees,
  machines: RestoreMachines,
  somethingSelected: boolean,
): LastSessionStep {
  if (somethingSelected) return 'over';
  if (!machines.ready) return 'wait';
  if (!machines.listed.includes(stored.machineId)) return 'over';
  if (!machines.admitted.includes(stored.machineId)) return 'wait';
  const tree = Object.hasOwn(trees, stored.machineId) ? trees[stored.machineId] : undefined;
  if (tree === undefined || tree.length === 0) return 'wait';
  // The tab may have moved to another workspace of the same machine.
  const holder = tree.find((w) => w.tabs.some((t) => t.id === stored.tabId));
  if (holder === undefined) return 'over';
  return { select: { machineId: stored.machineId, workspaceId: holder.id, tabId: stored.tabId } };
}

/**
 * Reopens the last session once its machine is admitted and its tree holds the tab; answers
 * whether it may still land. Read once per run, only with "Reopen last workspace" on; a single
 * timer ends it after 15 s whatever it still waits for.
 */
export function useLastSessionRestore(
  trees: Trees,
  machines: RestoreMachines,
  selection: unknown,
  select: (ref: SessionRef) => void,
): boolean {
  const [stored] = useState(() => (preferences().reopenLastWorkspace ? readLastSession() : null));
  const [over, setOver] = useState(stored === null);
  const latestSelect = useRef(select);
  useEffect(() => {
    latestSelect.current = select;
  });
  useEffect(() => {
    if (over) return undefined;
    const timer = setTimeout(() => setOver(true), LAST_SESSION_WAIT_MS);
    return () => clearTimeout(timer);
  }, [over]);
  const step =
    over || stored === null ? 'over' : lastSessionStep(stored, trees, machines, selection !== null);
  // Latched during render: once over, later facts change nothing.
  const [landing, setLanding] = useState<SessionRef | null>(null);
  if (!over && step !== 'wait') {
    setOver(true);
    if (step !== 'over') setLanding(step.select);
  }
  useEffect(() => {
    if (landing !== null) latestSelect.current(landing);
  }, [landing]);
  return !over && step === 'wait';
}

/**
 * Per machine shown: restores the remembered workspace and tab once, then records what is on
 * screen. `onRestore` may decline (an explicit selection on that machine) by answering false.
 */
export function useWorkspaceMemory(
  machineId: string,
  workspaces: readonly Pick<Workspace, 'id' | 'tabs'>[],
  shownWorkspaceId: string | null,
  shownTabId: string | null,
  onRestore: (workspaceId: string, tabId: string | null) => boolean,
): void {
  const overFor = useRef<string | null>(null);
  const decided = useRef<{ machineId: string; decision: WorkspaceFocus | null } | null>(null);
  const recorded = useRef<string | null>(null);
  useEffect(() => {
    if (overFor.current !== machineId) {
      // Nothing from this daemon yet: the tree decides, not the clock.
      if (workspaces.length === 0) return;
      if (decided.current?.machineId !== machineId) {
        // Taken once and kept across the renders between asking and seeing the focus.
        let decision = decideWorkspaceRestore(
          readLastWorkspace(machineId),
          workspaces,
          preferences().reopenLastWorkspace,
        );
        if (decision !== null && !onRestore(decision.workspaceId, decision.tabId)) decision = null;
        decided.current = { machineId, decision };
      }
      const decision = decided.current.decision;
      const settled =
        decision === null ||
        !workspaces.some((w) => w.id === decision.workspaceId) ||
        (shownWorkspaceId === decision.workspaceId &&
          (decision.tabId === null || decision.tabId === shownTabId));
      if (!settled) return;
      overFor.current = machineId;
    }
    // Held until the restore is over, so a fresh connection's fallback never overwrites it first.
    // Written when what is shown changed, not on every change of the machine's tree.
    if (shownWorkspaceId === null) return;
    const shown = JSON.stringify([machineId, shownWorkspaceId, shownTabId]);
    if (recorded.current === shown) return;
    recorded.current = shown;
    writeLastWorkspace(machineId, { workspaceId: shownWorkspaceId, tabId: shownTabId });
  }, [machineId, workspaces, shownWorkspaceId, shownTabId, onRestore]);
}
