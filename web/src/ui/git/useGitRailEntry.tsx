// The icon rail's Git entry: the changes sheet of the shown session's workspace.

import { type ReactNode, useState } from 'react';
import type { ControlRequester } from '../../core/controlRequester';
import type { Workspace } from '../../core/types/machineState';
import { gitKey } from '../../git/gitActions';
import { GitSheet } from './GitSheet';

export interface GitRailEntry {
  /** Why the entry cannot open, or null. */
  disabled: string | null;
  open: () => void;
  current: boolean;
  sheet: ReactNode;
}

export function useGitRailEntry(
  request: ControlRequester | null,
  workspace: Workspace | null,
): GitRailEntry {
  const [open, setOpen] = useState(false);
  const disabled =
    workspace?.git === undefined
      ? 'The selected session has no git repository'
      : request === null
        ? 'Not connected to this machine'
        : null;
  const sheet =
    open && disabled === null && request !== null && workspace !== null ? (
      <GitSheet
        request={request}
        target={{ workspace_id: workspace.id }}
        refreshKey={gitKey(workspace)}
        onClose={() => setOpen(false)}
      />
    ) : null;
  return {
    disabled,
    open: () => {
      if (disabled === null) setOpen(true);
    },
    current: sheet !== null,
    sheet,
  };
}
