// Enters the KeePass window in the client dialog registry at start-up, before the first render
// asks the registry which rows to draw.
import { registerClientDialog } from '../palette/clientDialogs';
import { DIALOG_ID, KeePassBrowserDialog } from './KeePassBrowserDialog';

export function registerKeePassBrowserDialog(
  register: typeof registerClientDialog = registerClientDialog,
): void {
  register(DIALOG_ID, KeePassBrowserDialog);
}

registerKeePassBrowserDialog();
