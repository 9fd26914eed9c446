// Enters the Chrome bridge dialog in the client dialog registry at start-up. The Android app has
// no Chrome to bridge, so there the dialog is not registered and rows naming it are left out.
import { clientPlatform } from '../../core/platform';
import { registerClientDialog } from '../palette/clientDialogs';
import { ChromeBridgeDialog } from './ChromeBridgeDialog';
import { DIALOG_ID } from './chromeBridge';

export function registerChromeBridgeDialog(
  platform = clientPlatform(),
  register: typeof registerClientDialog = registerClientDialog,
): void {
  if (platform === 'android') return;
  register(DIALOG_ID, ChromeBridgeDialog);
}

registerChromeBridgeDialog();
