// The session-link service: whether a session an agent's text names still exists, its current
// name, and bringing it up. A reference without a machine resolves on the view's machine; one
// naming a daemon machine id resolves on the client machine whose learned id it is (none: no
// session). The shell builds it once over every machine's tree.

import { createContext, useContext } from 'react';
import { locateSession, treeOf } from '../../core/stateTree';
import type { SessionRef, Trees } from '../../core/types/machineState';

export interface SessionLinkApi {
  has(id: string, machine?: string): boolean;
  /** The session's current name, or null when it is not there. */
  describe(id: string, machine?: string): string | null;
  open(id: string, machine?: string): void;
}

export const SessionLinkContext = createContext<SessionLinkApi | null>(null);

export function useSessionLinks(): SessionLinkApi | null {
  return useContext(SessionLinkContext);
}

/** The client machine whose learned daemon id is `daemonId`, or null. */
export function clientMachineOf(
  ids: Readonly<Record<string, string>>,
  daemonId: string,
): string | null {
  for (const [clientId, learned] of Object.entries(ids)) if (learned === daemonId) return clientId;
  return null;
}

export interface SessionLinkDeps {
  viewMachineId: string;
  trees: Trees;
  /** Client machine id to the daemon machine id this page trusts for it. */
  ids: Readonly<Record<string, string>>;
  /** Selects the session on its machine and focuses the pane in it. */
  openPane(ref: SessionRef, paneId: string): void;
  /** Selects the session on its machine. */
  openSession(ref: SessionRef): void;
}

export function buildSessionLinks(deps: SessionLinkDeps): SessionLinkApi {
  const resolve = (id: string, machine?: string) => {
    const machineId =
      machine === undefined ? deps.viewMachineId : clientMachineOf(deps.ids, machine);
    if (machineId === null) return null;
    const tree = treeOf(deps.trees, machineId);
    if (tree === null) return null;
    const at = locateSession(tree, id);
    if (at === null) return null;
    const tab = tree.find((w) => w.id === at.workspaceId)?.tabs.find((t) => t.id === at.tabId);
    if (tab === undefined) return null;
    return { machineId, at, tab };
  };
  return {
    has: (id, machine) => resolve(id, machine) !== null,
    describe(id, machine) {
      const found = resolve(id, machine);
      if (found === null) return null;
      const { at, tab } = found;
      const pane = at.paneId !== undefined ? tab.panes.find((p) => p.id === at.paneId) : undefined;
      if (pane !== undefined && pane.title !== '') return pane.title;
      if (tab.name !== '') return tab.name;
      return tab.panes[0]?.title ?? '';
    },
    open(id, machine) {
      const found = resolve(id, machine);
      if (found === null) return;
      const ref = {
        machineId: found.machineId,
        workspaceId: found.at.workspaceId,
        tabId: found.at.tabId,
      };
      if (found.at.paneId !== undefined) deps.openPane(ref, found.at.paneId);
      else deps.openSession(ref);
    },
  };
}
