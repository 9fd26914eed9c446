// The closing flows bound to the shell's machines: requests on each machine's own verified
// connection, failures on its own line, and the row actions' archive going through them, so a
// session holding a process asks first wherever its close starts.

import { useCallback, useEffect, useRef } from 'react';
import type { Trees } from '../core/types/machineState';
import { poolRequests } from '../machines/pool';
import { usePreferences } from '../settings/preferences';
import { machineRequests } from './appTrees';
import type { RowActionDeps } from './buildSidebarProps';
import { rowScopes } from './rowActions';
import type { SidebarRowActions } from './rowActions';
import { useSessionClosing, type SessionClosing } from './useSessionClosing';

export function useShellClosing(deps: RowActionDeps, trees: Trees) {
  const { pool, ids, facadeId } = deps;
  const { confirmClosePane } = usePreferences();
  const requestFor = useCallback(
    (id: string) =>
      (id === facadeId ? poolRequests(pool, id) : machineRequests(pool, ids, id)).request,
    [pool, ids, facadeId],
  );
  const daemonFor = useCallback((id: string) => rowScopes(deps, id), [deps]);
  const noteErrorOn = useCallback(
    (id: string, message: string) => pool.noteError(id, message),
    [pool],
  );
  const closing = useSessionClosing({
    requestFor,
    trees,
    daemonFor,
    noteErrorOn,
    confirmClosePane,
  });
  const latest = useRef<SessionClosing>(closing);
  useEffect(() => {
    latest.current = closing;
  });
  /**
   * The machine's row actions with the archive and the restart going through the closing flow:
   * a restart re-reads its pane and puts a refusal (or the machine being away) on its line.
   */
  const withClosing = useCallback(
    (machineId: string, actions: SidebarRowActions): SidebarRowActions => ({
      ...actions,
      rows: {
        ...actions.rows,
        archive: (tabId) => latest.current.archiveSession({ machineId, tabId }),
        restartPane: (paneId) =>
          void latest.current.onRestartPane({ machineId, paneId }).catch(() => {}),
      },
      // Removal asks first, through the shell's confirmation.
      ...(actions.worktrees === undefined
        ? {}
        : {
            worktrees: {
              ...actions.worktrees,
              onRemoveWorktree: (paneId: string) =>
                latest.current.onRemoveWorktree({ machineId, paneId }),
            },
          }),
    }),
    [],
  );
  /** Opens the removal of a session's saved conversation; the same function every render. */
  const removeSession = useCallback(
    (ref: { machineId: string; tabId: string }) => void latest.current.openRemove(ref),
    [],
  );
  return { closing, withClosing, removeSession };
}
