// What the shell has selected, always with its machine (two machines may hand out the same
// workspace, tab and pane ids), which machine the main view shows, and the sessions recently
// shown. One selection per window: every path a person takes and the restores set it here.

import { useCallback, useMemo, useState } from 'react';
import type { PaneRef, SessionRef, Tab, Workspace } from '../core/types/machineState';
import { writeLastSession } from '../settings/lastSession';
import { sameSession } from '../ui/sidebar/machineTree';

/** A workspace on a machine and a tab in it, or a null tab for its first. */
export interface ShellSelection {
  machineId: string;
  workspaceId: string;
  tabId: string | null;
}

export const RECENT_SESSIONS = 10;

function isListed(id: string, facadeId: string, listedIds: readonly string[]): boolean {
  return id === facadeId || listedIds.includes(id);
}

/**
 * The machine the main view shows: the selection's while it is listed, else the machine of the
 * session last opened in this run while it is listed, else the facade.
 */
export function viewMachineOf(
  selection: ShellSelection | null,
  lastOpened: string | null,
  facadeId: string,
  listedIds: readonly string[],
): string {
  if (selection !== null && listedIds.includes(selection.machineId)) return selection.machineId;
  if (lastOpened !== null && listedIds.includes(lastOpened)) return lastOpened;
  return facadeId;
}

/** The recent list with `ref` in front (unchanged when it already heads it), cut to 10. */
export function noteRecent(recent: readonly SessionRef[], ref: SessionRef): readonly SessionRef[] {
  const head = recent[0];
  if (head !== undefined && sameSession(head, ref)) return recent;
  return [ref, ...recent.filter((r) => !sameSession(r, ref))].slice(0, RECENT_SESSIONS);
}

/** The workspace the view shows on its machine: the selected one, else the first listed one. */
export function shownWorkspaceOf(
  tree: readonly Workspace[],
  selectionHere: ShellSelection | null,
): Workspace | null {
  if (selectionHere !== null) return tree.find((w) => w.id === selectionHere.workspaceId) ?? null;
  const listed = tree.filter((w) => w.system !== true);
  // With nothing selected the view opens on a session rather than on an empty workspace.
  return listed.find((w) => w.tabs.length > 0) ?? listed[0] ?? null;
}

/**
 * The tab on screen: held-back tabs (an archive waiting out its Undo window) are skipped; then
 * the selected tab; else, with a selection, the most recently shown session still in this
 * workspace; else the workspace's first tab.
 */
export function shownTabOf({
  tabs,
  selection,
  recent,
  workspaceId,
  isHeld = () => false,
}: {
  tabs: readonly Tab[];
  selection: ShellSelection | null;
  recent: readonly SessionRef[];
  workspaceId: string;
  isHeld?: (tab: Tab) => boolean;
}): Tab | null {
  const shown = tabs.filter((t) => !isHeld(t));
  if (selection !== null && selection.tabId !== null) {
    const selected = shown.find((t) => t.id === selection.tabId);
    if (selected !== undefined) return selected;
  }
  if (selection !== null) {
    for (const r of recent) {
      if (r.workspaceId !== workspaceId || r.machineId !== selection.machineId) continue;
      const tab = shown.find((t) => t.id === r.tabId);
      if (tab !== undefined) return tab;
    }
  }
  return shown[0] ?? null;
}

export interface SelectOptions {
  /** False for a place the person does not reopen next start (a Machine tasks tab). */
  remember?: boolean;
}

export interface ShellSelectionApi {
  selection: ShellSelection | null;
  /** The restores' setter: refused for an unlisted machine; never stored as the last session. */
  setSelection(next: ShellSelection | null): void;
  selectionHere: ShellSelection | null;
  recentHere: readonly SessionRef[];
  recent: readonly SessionRef[];
  noteShown(ref: SessionRef): void;
  viewMachineId: string;
  phoneSession: boolean;
  setPhoneSession(on: boolean): void;
  phonePaneHere: string | null;
  setPhonePaneHere(paneId: string | null): void;
  /** Every path a person takes: sidebar, palette, a created session, a toast. */
  selectSessionOn(ref: SessionRef, options?: SelectOptions): boolean;
  selectSession(workspaceId: string, tabId: string): boolean;
  selectFacadeSession(workspaceId: string, tabId: string): boolean;
  setSelectionWithPane(ref: SessionRef, paneId: string): boolean;
}

export function useShellSelection(
  facadeId: string,
  listedIds: readonly string[],
): ShellSelectionApi {
  const [selection, setSelectionState] = useState<ShellSelection | null>(null);
  const [lastOpened, setLastOpened] = useState<string | null>(null);
  const [recent, setRecent] = useState<readonly SessionRef[]>([]);
  const [phoneSession, setPhoneSession] = useState(false);
  const [phonePane, setPhonePane] = useState<PaneRef | null>(null);

  const viewMachineId = viewMachineOf(selection, lastOpened, facadeId, listedIds);
  const listed = useCallback(
    (id: string) => isListed(id, facadeId, listedIds),
    [facadeId, listedIds],
  );

  const setSelection = useCallback(
    (next: ShellSelection | null) => {
      if (next !== null && !listed(next.machineId)) return;
      setSelectionState(next === null ? null : { ...next });
      if (next !== null) setLastOpened(next.machineId);
    },
    [listed],
  );

  // A person's pick: remembered to reopen next start unless `remember` is false.
  const open = useCallback(
    (ref: SessionRef, paneId: string | null, remember = true): boolean => {
      if (!listed(ref.machineId)) return false;
      const { machineId, workspaceId, tabId } = ref;
      if (remember) writeLastSession(ref);
      setSelectionState({ machineId, workspaceId, tabId });
      setLastOpened(machineId);
      setPhoneSession(true);
      setPhonePane(paneId === null ? null : { machineId, paneId });
      return true;
    },
    [listed],
  );

  const selectSessionOn = useCallback(
    (ref: SessionRef, options?: SelectOptions) => open(ref, null, options?.remember !== false),
    [open],
  );
  const selectSession = useCallback(
    (workspaceId: string, tabId: string) =>
      open({ machineId: viewMachineId, workspaceId, tabId }, null),
    [open, viewMachineId],
  );
  const selectFacadeSession = useCallback(
    (workspaceId: string, tabId: string) => open({ machineId: facadeId, workspaceId, tabId }, null),
    [open, facadeId],
  );
  const setSelectionWithPane = useCallback(
    (ref: SessionRef, paneId: string) => open(ref, paneId),
    [open],
  );
  const noteShown = useCallback((ref: SessionRef) => setRecent((r) => noteRecent(r, ref)), []);
  const setPhonePaneHere = useCallback(
    (paneId: string | null) =>
      setPhonePane(paneId === null ? null : { machineId: viewMachineId, paneId }),
    [viewMachineId],
  );

  const selectionHere =
    selection !== null && selection.machineId === viewMachineId ? selection : null;
  const recentHere = useMemo(
    () => recent.filter((r) => r.machineId === viewMachineId),
    [recent, viewMachineId],
  );
  return {
    selection,
    setSelection,
    selectionHere,
    recentHere,
    recent,
    noteShown,
    viewMachineId,
    phoneSession,
    setPhoneSession,
    phonePaneHere:
      phonePane !== null && phonePane.machineId === viewMachineId ? phonePane.paneId : null,
    setPhonePaneHere,
    selectSessionOn,
    selectSession,
    selectFacadeSession,
    setSelectionWithPane,
  };
}
