// The one seam through which the page reaches the native shell. The binding module is loaded on
// first use, so a plain browser build never evaluates it.

import { hasShellIpc } from '../core/platform';
import { asObject } from '../core/shape';

export interface NativeAdminStatus {
  administrator: boolean;
  available: boolean;
}

export interface MachineTransport {
  nativeAdminStatus(): Promise<NativeAdminStatus>;
  invoke<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T>;
  /** Answers the function that ends the subscription. */
  listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void>;
}

type Bindings = typeof import('@appshell/index');
let bindings: Promise<Bindings> | null = null;

function loadBindings(): Promise<Bindings> {
  bindings ??= import('@appshell/index');
  return bindings;
}

/** Presence of the native shell's command channel. */
export function isNativeShell(): boolean {
  return hasShellIpc();
}

export function createShellTransport(): MachineTransport {
  return {
    async invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
      const shell = await loadBindings();
      return shell.invoke<T>(command, args);
    },
    async listen<T>(event: string, handler: (payload: T) => void): Promise<() => void> {
      const shell = await loadBindings();
      return shell.listen<T>(event, handler);
    },
    async nativeAdminStatus(): Promise<NativeAdminStatus> {
      const shell = await loadBindings();
      const answer = asObject(await shell.invoke('native_admin_status'));
      return { administrator: answer?.administrator === true, available: answer?.available === true };
    },
  };
}

export function detectTransport(): MachineTransport | null {
  return hasShellIpc() ? createShellTransport() : null;
}
