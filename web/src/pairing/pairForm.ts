// The rules and words of the "Add connection" sheet that need no React.

import type { PairInput } from '../machines/registry';
import { PAIR_A_DEVICE_PATH } from './pairErrors';
import { PAIR_CODE_LENGTH, PAIR_DEFAULT_PORT } from './pairUri';

export type { PairInput } from '../machines/registry';

/** One box per character of the code. */
export const PAIRING_CODE_LENGTH = PAIR_CODE_LENGTH;
export const DEFAULT_REMOTE_PORT = String(PAIR_DEFAULT_PORT);
export const PASTE_HINT_MESSAGE = 'Press Ctrl+V to paste the link.';
export const HOST_HINT = "The other computer's name or IP, as shown under Pair a device";
export const PORT_HINT = 'Usually 9701';
export const MANUAL_CODE_HINT = 'Codes last five minutes.';
export const EXPIRED_MESSAGE = `This code has expired. Mint a fresh one on your computer under ${PAIR_A_DEVICE_PATH}, or with tarvod pair.`;

/** The first failing rule's sentence, or null when the input may be sent. */
export function validatePairInput(input: PairInput): string | null {
  if (input.host.trim() === '') return 'Host is required.';
  if (!Number.isInteger(input.port) || input.port < 1 || input.port > 65535)
    return 'Port must be a whole number between 1 and 65535.';
  if (input.code === '') return 'Pairing code is required.';
  if (input.deviceName.trim() === '') return 'Device name is required.';
  return null;
}

/** A host on a Tailscale tailnet, which the host field marks with a badge. */
export function isTailscaleHost(host: string): boolean {
  return host.trim().toLowerCase().endsWith('.ts.net');
}

/** The port field as a number: NaN when it is blank or not decimal digits. */
export function portNumber(text: string): number {
  const trimmed = text.trim();
  return /^[0-9]+$/.test(trimmed) ? Number(trimmed) : NaN;
}
