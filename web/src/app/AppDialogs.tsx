// The one place the shell's own dialogs hang: the confirmations that close or remove a session,
// close a pane or remove a worktree, each naming what it acts on as it was when it opened; the
// New session sheet, the slot picker of a split, Add workspace, a workspace's settings, Add a
// machine and the CLI sign-in.

import { StartSheetHost } from '../agent/start/StartSheetHost';
import { SignInHost } from '../agent/SignInHost';
import { ConfirmDialog } from '../ui/kit/DialogShell';
import type { TerminalHost } from '../ui/sessionView/terminalHost';
import { AddMachineDialog } from '../ui/machines/AddMachineDialog';
import { AddWorkspaceDialog } from './AddWorkspaceDialog';
import type { AddMachineWiring } from './addMachineWiring';
import { SlotPickerHost, type SlotOpening } from './SlotPickerHost';
import { WorkspaceSettingsHost } from './WorkspaceSettingsHost';
import type { ComponentProps } from 'react';
import type { StartWiring } from './startWiring';
import type { PaneTarget, SessionClosing } from './useSessionClosing';
import { worktreeBody } from './useSessionClosing';

function paneBody(target: PaneTarget): string {
  if (target.kind === 'agent')
    return 'The agent session ends; you can resume it later while its transcript exists. The other panes stay.';
  if (target.kind === 'plugin') return 'The plugin pane leaves the split. The other panes stay.';
  return 'The running process ends and the pane leaves the split.';
}

export function AppDialogs({
  closing,
  start,
  host,
  slot,
  addWorkspace = null,
  workspaceSettings = null,
  addMachine = null,
}: {
  closing: SessionClosing;
  start: StartWiring;
  host: TerminalHost;
  slot: SlotOpening;
  /** Add workspace while it is open: the machines it may go on and where the shell stands. */
  addWorkspace?: {
    machines: readonly { id: string; name: string }[];
    viewMachineId: string;
    facadeId: string;
    onClose: () => void;
  } | null;
  /** A workspace's settings while they are open. */
  workspaceSettings?: ComponentProps<typeof WorkspaceSettingsHost> | null;
  /** Add a machine: the dialog while it is open, and how each surface opens it. */
  addMachine?: AddMachineWiring | null;
}) {
  const { closing: session, removing, closingPane, removingWorktree } = closing;
  return (
    <>
      <StartSheetHost
        sources={start.sources}
        sheet={start.sheet}
        {...(addMachine !== null ? { addMachineOf: addMachine.addMachineOf } : {})}
      />
      <SlotPickerHost slot={slot} start={start} />
      {addWorkspace !== null && <AddWorkspaceDialog start={start} {...addWorkspace} />}
      {workspaceSettings !== null && (
        <WorkspaceSettingsHost
          {...workspaceSettings}
          {...(addMachine !== null ? { addMachine } : {})}
        />
      )}
      {addMachine?.opening != null && (
        <AddMachineDialog {...addMachine.opening} onClose={addMachine.close} />
      )}
      <SignInHost {...start.signInHost} host={host} />
      {session !== null && (
        <ConfirmDialog
          title={`Close session ${session.name}?`}
          body="The running process ends and the session leaves the sidebar."
          confirmLabel="Close session"
          onCancel={closing.cancelClose}
          onConfirm={() => void closing.confirmClose()}
        />
      )}
      {removing !== null && (
        <ConfirmDialog
          title={`Remove ${removing.name}?`}
          body="The session is archived and its conversation is removed from Codex and can't be resumed."
          confirmLabel="Remove"
          onCancel={closing.cancelRemove}
          onConfirm={() => void closing.confirmRemove()}
        />
      )}
      {closingPane !== null && (
        <ConfirmDialog
          title={`Close pane ${closingPane.title !== '' ? closingPane.title : 'pane'}?`}
          body={paneBody(closingPane)}
          confirmLabel="Close pane"
          onCancel={closing.cancelClosePane}
          onConfirm={() => void closing.confirmClosePane()}
        />
      )}
      {removingWorktree !== null && (
        <ConfirmDialog
          title={`Remove worktree ${removingWorktree.branch}?`}
          body={worktreeBody(removingWorktree.cwd, removingWorktree.panes)}
          confirmLabel="Remove worktree"
          onCancel={closing.cancelRemoveWorktree}
          onConfirm={() => void closing.confirmRemoveWorktree()}
        />
      )}
    </>
  );
}
