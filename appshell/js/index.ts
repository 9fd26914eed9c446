// Page-side bindings of the native shell. The shell injects `window.__TARVO_IPC__` into the
// app's own top frame only; everywhere else (a browser, a child frame, a unit test) these
// calls reject with "the native shell is not available" and `listen` never fires.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface TarvoIpc {
  invoke(command: string, args?: unknown): Promise<unknown>;
  invokeRaw(command: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): number;
  unlisten(id: number): void;
}

declare global {
  interface Window {
    __TARVO_IPC__?: TarvoIpc;
  }
}

export const SHELL_UNAVAILABLE = 'the native shell is not available';

function ipc(): TarvoIpc | undefined {
  return typeof window === 'undefined' ? undefined : window.__TARVO_IPC__;
}

/** True when the page runs inside the native shell's main frame. */
export function hasShell(): boolean {
  return ipc() !== undefined;
}

/** Calls a native command; resolves with its JSON answer or rejects with its JSON rejection. */
export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const channel = ipc();
  if (!channel) return Promise.reject(SHELL_UNAVAILABLE);
  return channel.invoke(command, args) as Promise<T>;
}

/** Calls a native command with a raw byte body and two or more text headers. */
export function invokeRaw<T = unknown>(
  command: string,
  body: Uint8Array,
  headers: Record<string, string>,
): Promise<T> {
  const channel = ipc();
  if (!channel) return Promise.reject(SHELL_UNAVAILABLE);
  return channel.invokeRaw(command, body, headers) as Promise<T>;
}

/** Calls a command of a platform plugin ("plugin:" + plugin + "|" + command). */
export function pluginInvoke<T = unknown>(
  plugin: string,
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return invoke<T>(`plugin:${plugin}|${command}`, args);
}

export type Unlisten = () => void;

/** Subscribes to a native event; the returned function unsubscribes (idempotent). */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  const channel = ipc();
  if (!channel) return () => {};
  const id = channel.listen(event, (payload) => handler(payload as T));
  let live = true;
  return () => {
    if (live) {
      live = false;
      channel.unlisten(id);
    }
  };
}
