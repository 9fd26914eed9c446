// The Chrome bridge dialog's rules: which hosts count as this computer, the daemon address the
// bridge may point at, the native set-up command and the reader of its answer.
import { asObject } from '../../core/shape';

export const DIALOG_ID = 'browser.chromeBridge';
export const SETUP_COMMAND = 'chrome_bridge_setup';

export interface ChromeBridgeSetup {
  extensionPath: string;
  extensionId: string;
}

export interface BridgeMachine {
  host: string;
  port: number;
}

function bare(host: string): string {
  const trimmed = host.trim().toLowerCase();
  return trimmed.startsWith('[') && trimmed.endsWith(']') ? trimmed.slice(1, -1) : trimmed;
}

const LOOPBACK_V4 = /^127\.\d{1,3}\.\d{1,3}\.\d{1,3}$/;

export function isLoopbackHost(host: string): boolean {
  const h = bare(host);
  return h === 'localhost' || h === '::1' || LOOPBACK_V4.test(h);
}

/** "host:port" for a machine on this computer (IPv6 in brackets); null for any other. */
export function bridgeAddress(machine: BridgeMachine | null | undefined): string | null {
  if (machine === null || machine === undefined || !isLoopbackHost(machine.host)) return null;
  const h = machine.host.trim().replace(/^\[(.*)\]$/, '$1');
  return `${h.includes(':') ? `[${h}]` : h}:${machine.port}`;
}

/** The command's answer, field by field; null when it is not one. */
export function readChromeBridgeSetup(answer: unknown): ChromeBridgeSetup | null {
  const o = asObject(answer);
  if (o === null || typeof o.extensionPath !== 'string' || typeof o.extensionId !== 'string')
    return null;
  return { extensionPath: o.extensionPath, extensionId: o.extensionId };
}
