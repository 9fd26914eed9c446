// What this client calls itself on a host it pairs with: this computer's name, asked of the
// native shell, so nobody has to type their own computer's name. Where there is nothing to ask,
// or the shell knows no name, a placeholder stands in, so a pairing never goes out nameless.

import { clientPlatform } from '../core/platform';
import { detectTransport, type MachineTransport } from '../machines/transport';

/** A build with no native shell to ask: a browser has no hostname to offer. */
export const NO_HOST_DEVICE_NAME = 'Tarvo web client';
/** The shell answered no usable name, or the call failed. */
export const UNNAMED_DEVICE_NAME = 'Tarvo client';
/** The same on the phone build, which has neither /etc/hostname nor COMPUTERNAME. */
export const ANDROID_DEVICE_NAME = 'Android phone';

const PLACEHOLDERS: readonly string[] = [
  NO_HOST_DEVICE_NAME,
  UNNAMED_DEVICE_NAME,
  ANDROID_DEVICE_NAME,
];

export function isPlaceholderDeviceName(name: string): boolean {
  return PLACEHOLDERS.includes(name);
}

function unnamed(): string {
  return clientPlatform() === 'android' ? ANDROID_DEVICE_NAME : UNNAMED_DEVICE_NAME;
}

/**
 * This device's name: at once without a native transport (a name one tick late would flash past
 * and change under the person), else a promise that never rejects.
 */
export function localDeviceName(
  transport: MachineTransport | null = detectTransport(),
): string | Promise<string> {
  if (transport === null) return NO_HOST_DEVICE_NAME;
  return transport.invoke<unknown>('local_device_name').then(
    (answer) => {
      const name = typeof answer === 'string' ? answer.trim() : '';
      return name === '' ? unnamed() : name;
    },
    () => unnamed(),
  );
}
