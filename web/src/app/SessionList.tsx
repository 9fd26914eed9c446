// One machine's workspaces and their sessions as rows; a press on a session selects it, and the
// session view then shows it on its machine.

import type { SessionRef, Workspace } from '../core/types/machineState';

export function SessionList({
  machineId,
  workspaces,
  selected,
  onSelect,
}: {
  machineId: string;
  workspaces: readonly Workspace[];
  /** The session on screen, when it is one of this machine's. */
  selected: SessionRef | null;
  onSelect: (session: SessionRef) => void;
}) {
  if (workspaces.length === 0) return null;
  return (
    <ul aria-label="Workspaces" className="session-list">
      {workspaces.map((workspace) => (
        <li key={workspace.id} className="session-list-workspace">
          <span>{workspace.name}</span>
          <ul aria-label={`Sessions in ${workspace.name}`}>
            {workspace.tabs.map((tab) => {
              const current =
                selected !== null &&
                selected.machineId === machineId &&
                selected.workspaceId === workspace.id &&
                selected.tabId === tab.id;
              return (
                <li key={tab.id}>
                  <button
                    type="button"
                    data-testid="session-row"
                    data-machine={machineId}
                    data-tab={tab.id}
                    aria-current={current || undefined}
                    onClick={() =>
                      onSelect({ machineId, workspaceId: workspace.id, tabId: tab.id })
                    }
                  >
                    {tab.name !== '' ? tab.name : 'Session'}
                  </button>
                </li>
              );
            })}
          </ul>
        </li>
      ))}
    </ul>
  );
}
