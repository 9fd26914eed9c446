// Several sessions picked at once in the Active list and the project tree: the handlers around
// both lists, the picked rows' mark, and the selection bar acting on every picked session
// through its own machine, with one summary for all of them.

import { useState, type ReactNode } from 'react';
import { useSessionActions } from '../ui/sessionActions/SessionActions';
import { resolvePicked, runBulk, bulkSummary, type BulkAction } from '../ui/sidebar/bulkSessions';
import { PickedProvider, useSessionMultiSelect } from '../ui/sidebar/sessionMultiSelect';
import { SessionSelectBar } from '../ui/sidebar/SessionSelectBar';
import { useToasts } from '../ui/kit/toast';

export function SessionPicking({ children }: { children: ReactNode }) {
  const select = useSessionMultiSelect();
  const actions = useSessionActions();
  const toasts = useToasts();
  const [running, setRunning] = useState(false);
  const sessions = actions === null ? [] : resolvePicked(actions.shownTrees, select.picked);

  const run = (action: BulkAction, until = 0) => {
    if (actions === null) return;
    const chosen = sessions;
    select.clear();
    setRunning(true);
    void runBulk(action, chosen, actions.plainActions, until)
      .then((outcome) => toasts.push(bulkSummary(action, outcome)))
      .finally(() => setRunning(false));
  };
  // The sessions picked when the dialog opened are the ones its time goes to.
  const snooze = () =>
    actions?.openSnooze(
      sessions.map((s) => ({
        machineId: s.machineId,
        workspaceId: s.workspaceId,
        tabId: s.tab.id,
      })),
      (until) => run('snooze', until),
    );

  return (
    <PickedProvider value={select.keys}>
      {select.picked.length > 0 && (
        <SessionSelectBar
          sessions={sessions}
          count={select.picked.length}
          running={running}
          onClear={select.clear}
          onRun={run}
          onSnooze={snooze}
        />
      )}
      <div className="sidebar-lists" {...select.listHandlers}>
        {children}
      </div>
    </PickedProvider>
  );
}
