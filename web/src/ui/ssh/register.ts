// Enters the SSH hosts window in the client dialog registry at start-up, before the first
// render asks the registry which rows to draw.
import { registerClientDialog } from '../palette/clientDialogs';
import { DIALOG_ID, SshHostsDialog } from './SshHostsDialog';

export function registerSshHostsDialog(
  register: typeof registerClientDialog = registerClientDialog,
): void {
  register(DIALOG_ID, SshHostsDialog);
}

registerSshHostsDialog();
