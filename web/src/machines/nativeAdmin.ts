// The page's side of the administrator relay: this computer's native Windows daemon may run as
// administrator, and then the page cannot open a socket to it. The shell relays its control
// channel over a private admin channel and hands the page opaque connection handles; the page
// reaches it through the selector "tarvo-native://administrator", which is never a network
// endpoint. Here: which base the built-in Windows machine connects with, a socket object over
// the native relay commands, the update route, and the shell's trace of page loads.

import { capabilities, clientPlatform, type ClientPlatform } from '../core/platform';
import type { SocketLike, SocketMessage } from '../core/reconnectingSocket';
import { asObject } from '../core/shape';
import { NATIVE_ADMIN_BASE, provideNativeAdminSocket } from '../hooks/browserDeps';
import { LOCAL_MACHINE_ID, LOCAL_WINDOWS_MACHINE_ID } from './localIds';
import type { MachineTransport } from './transport';

export { NATIVE_ADMIN_BASE };

export const ADMIN_CONTROL_URL = `${NATIVE_ADMIN_BASE}/ws/control`;
export const ADMIN_OPEN_DEADLINE_MS = 5_000;
export const NONCE_POLL_MS = 25;
export const MAX_ADMIN_REQUEST_CHARS = 16_384;
/** The only requests that pass the relay. */
export const ADMIN_REQUEST_TYPES: ReadonlySet<string> = new Set([
  'hello',
  'ping',
  'state.get',
  'machine.info',
]);

export const UNKNOWN_STATUS_COMMAND = 'Command native_admin_status not found';
export const STATUS_INVALID = 'Native daemon transport status is invalid';
export const STATUS_LOST = 'Administrator transport status was lost';
export const AUTHORIZATION_UNAVAILABLE = 'Native administrator authorization is unavailable';
export const PANE_STREAMS_UNAVAILABLE = 'Administrator pane streams are unavailable';
export const ADMIN_CLOSED = 'Native administrator connection closed';
export const INVALID_HANDLE = 'Invalid native connection handle';
export const INVALID_MESSAGE = 'Invalid native control message';
export const CONNECTION_IS_CLOSED = 'Native administrator connection is closed';
export const INVALID_REQUEST = 'Invalid native control request';
export const GRANTS_UNAVAILABLE = 'Administrator execution grants are unavailable';
export const EXECUTION_LEVEL_INVALID = "The Windows daemon's execution level is invalid";
export const LOCAL_EXECUTION_LEVEL_INVALID = "The local daemon's execution level is invalid";

export type LocalUpdateRoute = 'native' | 'administrator' | 'peek';

export interface AdminPlatform {
  /** This platform can host a daemon (not the phone build). */
  localDaemon: boolean;
  /** The desktop the page runs on; the built-in machine's update follows its rule. */
  os?: ClientPlatform;
}

function currentPlatform(): AdminPlatform {
  return { localDaemon: capabilities().localDaemon, os: clientPlatform() };
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : String(error);
}

// A transport that once reported an administrator daemon never falls back to the ordinary base.
const latched = new WeakSet<MachineTransport>();

/** The base the machine `id` connects with: the ordinary loopback base or the administrator selector. */
export async function localTransportBase(
  transport: MachineTransport | null,
  id: string,
  ordinary: string,
  platform: AdminPlatform = currentPlatform(),
): Promise<string> {
  if (
    id !== LOCAL_WINDOWS_MACHINE_ID ||
    transport === null ||
    typeof transport.nativeAdminStatus !== 'function' ||
    !platform.localDaemon
  )
    return ordinary;
  let status: unknown;
  try {
    status = await transport.nativeAdminStatus();
  } catch (error) {
    // An older shell refuses the unknown command in these words.
    if (!latched.has(transport) && messageOf(error) === UNKNOWN_STATUS_COMMAND) return ordinary;
    throw error;
  }
  const answer = asObject(status);
  if (typeof answer?.administrator !== 'boolean' || typeof answer.available !== 'boolean')
    throw new Error(STATUS_INVALID);
  if (answer.administrator) latched.add(transport);
  else if (latched.has(transport)) throw new Error(STATUS_LOST);
  else return ordinary;
  if (!answer.available) throw new Error(AUTHORIZATION_UNAVAILABLE);
  return NATIVE_ADMIN_BASE;
}

/** How the Update of a machine's daemon runs. */
export async function localUpdateRoute(
  transport: MachineTransport | null,
  id: string,
  platform: AdminPlatform = currentPlatform(),
): Promise<LocalUpdateRoute> {
  if (transport === null || !platform.localDaemon) return 'peek';
  if (id === LOCAL_WINDOWS_MACHINE_ID) {
    const answer = await transport.invoke('local_daemon_administrator');
    // An elevated daemon has no update path and never falls back to the ordinary one.
    if (answer === true) return 'administrator';
    if (answer === false || answer === null) return 'native';
    throw new Error(EXECUTION_LEVEL_INVALID);
  }
  if (id !== LOCAL_MACHINE_ID || platform.os !== 'linux') return 'peek';
  // Here the port may be served by the installed daemon (false), an elevated one (true) or any
  // other daemon, such as a development one (null), which keeps the ordinary update.
  const answer = await transport.invoke('local_daemon_administrator');
  if (answer === true) return 'administrator';
  if (answer === false) return 'native';
  if (answer === null) return 'peek';
  throw new Error(LOCAL_EXECUTION_LEVEL_INVALID);
}

/** The shell's trace of page loads for the diagnostic report, or null (never an error). */
export async function readAdminDocumentTrace(
  transport: MachineTransport | null,
  enabled: boolean = capabilities().adminDocumentTrace,
): Promise<unknown[] | null> {
  if (!enabled || transport === null) return null;
  try {
    const answer = await transport.invoke('native_admin_document_trace');
    return Array.isArray(answer) ? answer : null;
  } catch {
    return null;
  }
}

// ---- the socket ----------------------------------------------------------------------------

declare global {
  interface Window {
    __TARVO_NATIVE_DOCUMENT__?: unknown;
  }
}

const NONCE = /^[0-9a-f]{64}$/;

export interface AdminSocketClock {
  /** Monotonic milliseconds. */
  now(): number;
  setTimer(callback: () => void, ms: number): number;
  clearTimer(handle: number): void;
  /** The document global the shell injects. */
  documentGlobal(): unknown;
}

const BROWSER_CLOCK: AdminSocketClock = {
  now: () => performance.now(),
  setTimer: (callback, ms) => window.setTimeout(callback, ms),
  clearTimer: (handle) => window.clearTimeout(handle),
  documentGlobal: () => window.__TARVO_NATIVE_DOCUMENT__,
};

function nonceOf(value: unknown): string | null {
  const nonce = asObject(value)?.nonce;
  return typeof nonce === 'string' && NONCE.test(nonce) ? nonce : null;
}

function isHandle(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value > 0;
}

/**
 * A socket with a WebSocket's surface over `native_admin_open`, `native_admin_send`,
 * `native_admin_receive` and `native_admin_close`. Only the control channel exists over it, and
 * only four request types pass. Every path ends closed exactly once; nothing fires after that.
 */
export class NativeAdminSocket implements SocketLike {
  binaryType = 'arraybuffer';
  onopen: ((event: unknown) => void) | null = null;
  onmessage: ((event: SocketMessage) => void) | null = null;
  onclose: ((event: unknown) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  private state = 0;
  private handle: number | null = null;
  private nonce: string | null = null;
  private stopped = false;
  private cancelWait: (() => void) | null = null;
  private sends: Promise<void> = Promise.resolve();

  constructor(
    url: string,
    private readonly transport: MachineTransport,
    private readonly clock: AdminSocketClock = BROWSER_CLOCK,
  ) {
    // Pane streams, tool servers and execution stay refused.
    if (url !== ADMIN_CONTROL_URL) throw new Error(PANE_STREAMS_UNAVAILABLE);
    void this.open();
  }

  get readyState(): number {
    return this.state;
  }

  send(data: string | ArrayBufferView | ArrayBuffer): void {
    const handle = this.handle;
    const nonce = this.nonce;
    if (this.state !== 1 || handle === null || nonce === null)
      throw new Error(CONNECTION_IS_CLOSED);
    if (typeof data !== 'string' || data.length > MAX_ADMIN_REQUEST_CHARS)
      throw new Error(INVALID_REQUEST);
    const request = JSON.parse(data) as unknown;
    const type = asObject(request)?.type;
    if (typeof type !== 'string' || !ADMIN_REQUEST_TYPES.has(type))
      throw new Error(GRANTS_UNAVAILABLE);
    // Sends reach the shell in the order they were made.
    this.sends = this.sends.then(async () => {
      if (this.stopped) return;
      try {
        await this.transport.invoke('native_admin_send', {
          connectionId: handle,
          request,
          documentNonce: nonce,
        });
      } catch (error) {
        this.fail(error);
      }
    });
  }

  close(): void {
    if (this.stopped) return;
    this.stopped = true;
    this.cancelWait?.();
    this.cancelWait = null;
    this.state = 3;
    const handle = this.handle;
    this.handle = null;
    if (handle !== null) {
      // Not waited for: the shell's exit already closed a handle it cannot find.
      this.transport
        .invoke('native_admin_close', { connectionId: handle, documentNonce: this.nonce })
        .catch(() => {});
    }
    const onclose = this.onclose;
    this.onopen = this.onmessage = this.onclose = this.onerror = null;
    onclose?.({});
  }

  private fail(error: unknown): void {
    if (this.stopped) return;
    this.onerror?.(error);
    this.close();
  }

  private async open(): Promise<void> {
    const deadline = this.clock.now() + ADMIN_OPEN_DEADLINE_MS;
    // One turn, so the owner can install its callbacks before a refusal.
    await Promise.resolve();
    try {
      const nonce = await this.waitForNonce(deadline);
      if (nonce === null) return;
      this.nonce = nonce;
      const handle = await this.transport.invoke('native_admin_open', { documentNonce: nonce });
      if (!isHandle(handle)) throw new Error(INVALID_HANDLE);
      if (this.stopped) {
        this.transport
          .invoke('native_admin_close', { connectionId: handle, documentNonce: nonce })
          .catch(() => {});
        return;
      }
      this.handle = handle;
      this.state = 1;
      this.onopen?.({});
      await this.receive(handle, nonce);
    } catch (error) {
      this.fail(error);
    }
  }

  /** The document's nonce, polled until the deadline; null when the socket stopped meanwhile. */
  private waitForNonce(deadline: number): Promise<string | null> {
    return new Promise((resolve, reject) => {
      const look = () => {
        if (this.stopped) return resolve(null);
        const nonce = nonceOf(this.clock.documentGlobal());
        const left = deadline - this.clock.now();
        if (nonce !== null && left >= 0) return resolve(nonce);
        if (left <= 0) return reject(new Error(ADMIN_CLOSED));
        const timer = this.clock.setTimer(look, Math.min(NONCE_POLL_MS, left));
        this.cancelWait = () => {
          this.clock.clearTimer(timer);
          resolve(null);
        };
      };
      look();
    });
  }

  private async receive(handle: number, nonce: string): Promise<void> {
    while (!this.stopped) {
      const message = await this.transport.invoke('native_admin_receive', {
        connectionId: handle,
        documentNonce: nonce,
      });
      if (this.stopped) return;
      if (typeof message !== 'string') throw new Error(INVALID_MESSAGE);
      this.onmessage?.({ data: message });
    }
  }
}

/** Serves the administrator selector's sockets through this transport; answers the remover. */
export function installNativeAdminSocket(transport: MachineTransport): () => void {
  return provideNativeAdminSocket((url) => new NativeAdminSocket(url, transport));
}
