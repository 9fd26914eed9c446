// One live control connection per listed machine, each with its own redial: the pool opens and
// closes connections as the list changes, resolves each base through its connector (the
// registry), and keeps one entry per machine that views read.

import { publishArtifactAccountChanged } from '../artifacts/artifactAccountEvents';
import { publishArtifactsChanged } from '../artifacts/artifactEvents';
import { ControlClient } from '../core/controlClient';
import type { EventFrame, ProviderUpdateEvent, SessionArchivedEvent } from '../core/controlEvents';
import { ControlError } from '../core/controlError';
import { recordDiagnostic } from '../core/diagnostics';
import { checkMachine, wakeMachine } from '../core/machineHub';
import type { DaemonInfo } from '../core/hello';
import { controlUrl, type RequestType } from '../core/protocol';
import {
  MAX_BACKOFF_MS,
  MIN_BACKOFF_MS,
  type RetrySchedule,
  type SocketDeps,
} from '../core/reconnectingSocket';
import type { RequestOptions } from '../core/requestFlow';
import { isFiniteNumber, isNonEmptyString } from '../core/shape';
import { limitMessage } from '../core/trust';
import { parseWorkspaceCloneEvent, type WorkspaceCloneEvent } from '../core/workspaceClone';
import {
  CONTROL_UNAVAILABLE,
  NO_CONNECTION as NO_CORE_CONNECTION,
  type ConnectionSource,
  type PinnedRequester,
  type MachineConnection as CoreConnection,
} from '../core/types/connection';
import type { Machine, MachineConnState } from './records';
import { isLocalMachineId } from './localIds';

export interface MachineConnection extends CoreConnection {
  base: string | null;
  stateDaemon: DaemonInfo | null;
  lastConnectedAt: number | null;
  connectError: string | null;
  caFingerprint: string | null;
  providerUpdateUncertain?: boolean;
  providerUpdatePending?: boolean;
  providerUpdateVendor?: string;
  providerUpdateOffered?: string;
}

export const NO_CONNECTION: MachineConnection = Object.freeze({
  ...NO_CORE_CONNECTION,
  base: null,
  stateDaemon: null,
  lastConnectedAt: null,
  connectError: null,
  caFingerprint: null,
});

export interface Connector {
  connect(id: string): Promise<string> | string;
  disconnect(id: string): Promise<void> | void;
}

interface Slot {
  id: string;
  machine: Machine;
  client: ControlClient | null;
  base: string | null;
  timer: number | null;
  backoff: number;
  attempt: number;
  inFlight: boolean;
  closed: boolean;
  wasConnected: boolean;
  /** A question to the connector for the base again is under way. */
  reasking: boolean;
}

type Entries = Readonly<Record<string, MachineConnection>>;

export const STALE_AFTER_HIDDEN_MS = 10_000;
export const WAKE_PROBE_DEADLINE_MS = 3_000;
export const WAKE_COALESCE_MS = 2_000;

/** The refusals that prove a provider update did not begin. */
export const REFUSAL_CODES: ReadonlySet<string> = new Set([
  'invalid_state',
  'bad_request',
  'forbidden',
  'not_found',
  'busy',
]);

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : typeof error === 'string' ? error : String(error);
}

/** Whether a failure is the refusal of a request that found no usable connection. */
export function isUnreachable(error: unknown): boolean {
  return error instanceof Error && error.message === CONTROL_UNAVAILABLE;
}

function unreachable(): Promise<never> {
  return Promise.reject(new Error(CONTROL_UNAVAILABLE));
}

// ---- frame patches -------------------------------------------------------------------------

/** A running frame without its own stopped count carries the one of the same run's earlier frame. */
export function carryStopped(
  previous: ProviderUpdateEvent | null,
  next: ProviderUpdateEvent,
): ProviderUpdateEvent {
  if (next.phase !== 'running' || next.stopped !== undefined) return next;
  if (
    previous?.phase === 'running' &&
    previous.vendor === next.vendor &&
    previous.stopped !== undefined
  ) {
    return { ...next, stopped: previous.stopped };
  }
  return next;
}

export function dropStopped(frame: ProviderUpdateEvent): ProviderUpdateEvent {
  const rest = { ...frame };
  delete rest.stopped;
  return rest;
}

/** What one broadcast frame changes on its machine's entry; null for a frame that changes nothing. */
export function framePatch(
  entry: MachineConnection,
  frame: EventFrame,
): Partial<MachineConnection> | null {
  switch (frame.event) {
    case 'daemon.update':
      return { daemonUpdate: frame as unknown as MachineConnection['daemonUpdate'] };
    case 'provider.update': {
      const next = carryStopped(entry.providerUpdate, frame as unknown as ProviderUpdateEvent);
      const keepPress =
        (entry.providerUpdateUncertain === true || entry.providerUpdatePending === true) &&
        entry.providerUpdateVendor !== undefined &&
        entry.providerUpdateVendor !== next.vendor;
      if (keepPress) return { providerUpdate: next, providerUpdateUncertain: true };
      return {
        providerUpdate: next,
        providerUpdatePending: false,
        providerUpdateUncertain: false,
        providerUpdateVendor: next.vendor,
      };
    }
    case 'prefs.changed':
      return { prefsChanged: { ...frame } };
    case 'plugins.changed': {
      const rebuilt: EventFrame = { type: 'event', event: 'plugins.changed' };
      if (isNonEmptyString(frame.plugin)) rebuilt.plugin = frame.plugin;
      return { pluginsChanged: rebuilt };
    }
    case 'ssh.vault.synced':
      if (!isNonEmptyString(frame.outcome) || !isFiniteNumber(frame.at)) return null;
      return {
        vaultSynced: {
          type: 'event',
          event: 'ssh.vault.synced',
          outcome: frame.outcome,
          at: frame.at,
        },
      };
    default:
      return null;
  }
}

/** The patch on reaching "connected": the old run's daemon progress retires, a kept provider frame loses its count. */
export function connectedPatch(entry: MachineConnection): Partial<MachineConnection> {
  const kept = entry.providerUpdate;
  return {
    daemonUpdate: null,
    providerUpdate: kept === null ? null : dropStopped(kept),
    providerUpdatePending: false,
    providerUpdateUncertain:
      entry.providerUpdateUncertain === true ||
      entry.providerUpdatePending === true ||
      kept?.phase === 'running',
  };
}

/** The provider frame a view may act on: none while an uncertain press's stale running frame is kept. */
export function liveProviderUpdate(entry: MachineConnection): ProviderUpdateEvent | null {
  const frame = entry.providerUpdate;
  if (
    frame !== null &&
    entry.providerUpdateUncertain === true &&
    frame.phase === 'running' &&
    frame.vendor === entry.providerUpdateVendor
  ) {
    return null;
  }
  return frame;
}

// ---- the pool ------------------------------------------------------------------------------

export class ConnectionPool implements ConnectionSource {
  private readonly slots = new Map<string, Slot>();
  private entries: Entries = Object.freeze({});
  private revision = 0;
  private readonly listeners = new Set<() => void>();
  private readonly archived = new Set<(id: string, e: SessionArchivedEvent) => void>();
  private readonly relays = new Set<(id: string, e: EventFrame, r: PinnedRequester) => void>();
  private readonly clones = new Set<(id: string, e: WorkspaceCloneEvent) => void>();
  private readonly pauses = new Set<(id: string, e: EventFrame) => void>();
  private readonly providerRuns = new Set<string>();
  private readonly checking = new Set<Slot>();
  private lastCheckAt: number | null = null;

  constructor(
    private readonly connector: Connector,
    private readonly deps: SocketDeps,
    private readonly now: () => number = Date.now,
  ) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  getSnapshot(): Entries {
    return this.entries;
  }

  sync(machines: readonly Machine[]): void {
    const listed = new Map(machines.map((m) => [m.id, m]));
    for (const [id, slot] of [...this.slots]) if (!listed.has(id)) this.close(slot);
    for (const machine of machines) {
      const slot = this.slots.get(machine.id);
      if (!slot) this.open(machine);
      else if (
        slot.machine.host !== machine.host ||
        slot.machine.port !== machine.port ||
        slot.machine.caFingerprint !== machine.caFingerprint
      ) {
        this.reopen(slot, machine);
      } else slot.machine = machine;
    }
  }

  dispose(): void {
    this.sync([]);
  }

  clientFor(id: string): ControlClient | null {
    return this.slots.get(id)?.client ?? null;
  }

  pinRequester(id: string): PinnedRequester | null {
    const client = this.clientFor(id);
    const hello = client?.daemonInfo ?? null;
    if (client === null || hello === null) return null;
    const live = () => client.daemonInfo === hello && this.clientFor(id) === client;
    return {
      machineId: id,
      live,
      request: (type, params = {}, options = {}) =>
        live() ? client.request(type, params, options) : unreachable(),
    };
  }

  retryNow(id: string): void {
    const slot = this.slots.get(id);
    if (!slot || slot.closed) return;
    if (slot.timer !== null) {
      this.deps.clearTimer(slot.timer);
      slot.timer = null;
      this.dial(slot);
      return;
    }
    slot.client?.retryNow();
  }

  /**
   * The app is back in the foreground or the network returned. A checking wake (at most one per
   * 2 s) dials waiting connects now, replaces the sockets of a paired machine that is not up, and
   * pings one that is up, replacing them when the link died silently; without a check sockets are
   * only woken. Loopback sockets are never checked: they do not die with the network.
   */
  wake(check: boolean): void {
    const now = this.now();
    const checking =
      check && (this.lastCheckAt === null || now - this.lastCheckAt >= WAKE_COALESCE_MS);
    if (checking) this.lastCheckAt = now;
    for (const slot of [...this.slots.values()]) {
      if (slot.timer !== null) {
        if (!checking) continue;
        this.deps.clearTimer(slot.timer);
        slot.timer = null;
        slot.backoff = MIN_BACKOFF_MS;
        slot.attempt = 0;
        this.dial(slot);
        continue;
      }
      const client = slot.client;
      const base = slot.base;
      if (client === null || base === null) continue;
      const url = controlUrl(base);
      const up = client.connState === 'connected';
      if (!checking || isLocalMachineId(slot.id) || this.checking.has(slot)) {
        wakeMachine(url, { recycle: false });
        if (checking && !isLocalMachineId(slot.id) && !up) this.reask(slot);
        continue;
      }
      if (!up) {
        wakeMachine(url, { recycle: true });
        this.reask(slot);
        continue;
      }
      wakeMachine(url, { recycle: false, beforeCheck: true });
      this.checking.add(slot);
      void client.probe(WAKE_PROBE_DEADLINE_MS).then((alive) => {
        this.checking.delete(slot);
        if (slot.client !== client) return;
        if (alive) {
          checkMachine(url, WAKE_PROBE_DEADLINE_MS);
          return;
        }
        if (client.connState === 'connected') wakeMachine(url, { recycle: true });
        this.reask(slot);
      });
    }
  }

  noteError(id: string, message: string): void {
    if (this.slots.has(id)) this.patch(id, { lastError: message });
  }

  clearError(id: string): void {
    if (this.entries[id]?.lastError != null) this.patch(id, { lastError: null });
  }

  setProviderUpdate(id: string, frame: ProviderUpdateEvent | null): void {
    const entry = this.entries[id];
    if (!entry) return;
    if (frame === null) this.patch(id, { providerUpdate: null, providerUpdateUncertain: false });
    else this.patch(id, framePatch(entry, frame as unknown as EventFrame) ?? {});
  }

  async runProviderUpdate(
    id: string,
    vendor: string,
    start: () => Promise<unknown>,
    offered?: string,
  ): Promise<unknown> {
    const key = `${id}\u0000${vendor}`;
    if (this.providerRuns.has(key)) return undefined;
    this.providerRuns.add(key);
    this.patch(id, {
      providerUpdate: null,
      providerUpdatePending: true,
      providerUpdateUncertain: false,
      providerUpdateVendor: vendor,
      ...(offered === undefined ? {} : { providerUpdateOffered: offered }),
    });
    try {
      return await start();
    } catch (error) {
      if (error instanceof ControlError && REFUSAL_CODES.has(error.code)) {
        this.patch(id, { providerUpdatePending: false, providerUpdateUncertain: false });
      } else {
        const frame = this.entries[id]?.providerUpdate;
        const settled =
          frame !== null &&
          frame !== undefined &&
          frame.vendor === vendor &&
          frame.phase !== 'running';
        if (!settled)
          this.patch(id, { providerUpdatePending: false, providerUpdateUncertain: true });
      }
      throw error;
    } finally {
      this.providerRuns.delete(key);
    }
  }

  onSessionArchived(listener: (id: string, event: SessionArchivedEvent) => void): () => void {
    return addTo(this.archived, listener);
  }

  onRelayRequested(
    listener: (id: string, event: EventFrame, requester: PinnedRequester) => void,
  ): () => void {
    return addTo(this.relays, listener);
  }

  onClone(listener: (id: string, event: WorkspaceCloneEvent) => void): () => void {
    return addTo(this.clones, listener);
  }

  onPauseChanged(listener: (id: string, event: EventFrame) => void): () => void {
    return addTo(this.pauses, listener);
  }

  // ---- slots -------------------------------------------------------------------------------

  private open(machine: Machine, waitFor?: Promise<unknown>): void {
    const slot: Slot = {
      id: machine.id,
      machine,
      client: null,
      base: null,
      timer: null,
      backoff: MIN_BACKOFF_MS,
      attempt: 0,
      inFlight: false,
      closed: false,
      wasConnected: false,
      reasking: false,
    };
    this.slots.set(machine.id, slot);
    this.set(machine.id, { ...NO_CONNECTION, caFingerprint: machine.caFingerprint });
    if (waitFor === undefined) this.dial(slot);
    else
      void waitFor.finally(() => {
        if (!slot.closed && this.slots.get(slot.id) === slot) this.dial(slot);
      });
  }

  private reopen(slot: Slot, machine: Machine): void {
    this.close(slot, { release: false });
    const teardown = isLocalMachineId(machine.id)
      ? Promise.resolve()
      : Promise.resolve()
          .then(() => this.connector.disconnect(machine.id))
          .catch(() => {});
    this.open(machine, teardown);
  }

  private dial(slot: Slot): void {
    let answer: Promise<string> | string;
    try {
      answer = this.connector.connect(slot.id);
    } catch (error) {
      this.failed(slot, error);
      return;
    }
    if (typeof answer === 'string') {
      this.attach(slot, answer);
      return;
    }
    slot.inFlight = true;
    answer.then(
      (base) => {
        slot.inFlight = false;
        if (!slot.closed) this.attach(slot, base);
        else this.release(slot.id);
      },
      (error: unknown) => {
        slot.inFlight = false;
        if (!slot.closed) this.failed(slot, error);
      },
    );
  }

  private failed(slot: Slot, error: unknown): void {
    const delayMs = slot.backoff;
    slot.backoff = Math.min(slot.backoff * 2, MAX_BACKOFF_MS);
    slot.attempt += 1;
    const retry: RetrySchedule = { attempt: slot.attempt, delayMs, at: this.now() + delayMs };
    slot.timer = this.deps.setTimer(() => {
      slot.timer = null;
      if (!slot.closed) this.dial(slot);
    }, delayMs);
    this.patch(slot.id, {
      base: null,
      conn: 'disconnected',
      connectError: messageOf(error),
      retry,
    });
  }

  private attach(slot: Slot, base: string): void {
    slot.backoff = MIN_BACKOFF_MS;
    slot.attempt = 0;
    slot.base = base;
    const id = slot.id;
    const client: ControlClient = new ControlClient(
      controlUrl(base),
      {
        onStateChanged: (state) => {
          if (slot.client !== client) return;
          const previous = this.entries[id]?.stateDaemon ?? null;
          this.patch(id, { state, stateDaemon: client.daemonInfo ?? previous });
        },
        onDaemonInfo: (daemon) => slot.client === client && this.patch(id, { daemon }),
        onRetry: (retry) => slot.client === client && this.patch(id, { retry }),
        onHandshakeError: (error) =>
          slot.client === client && this.patch(id, { lastError: error ? error.message : null }),
        onConnState: (conn) => slot.client === client && this.connState(slot, conn),
        onEvent: (event) => slot.client === client && this.event(slot, event),
      },
      this.deps,
      this.now,
    );
    slot.client = client;
    this.patch(id, { base, connectError: null, retry: null });
    client.connect();
  }

  private connState(slot: Slot, conn: MachineConnection['conn']): void {
    if (conn === 'connected') {
      slot.wasConnected = true;
      this.revision += 1;
      const entry = this.entries[slot.id] ?? NO_CONNECTION;
      this.patch(slot.id, {
        ...connectedPatch(entry),
        conn,
        connectError: null,
        connectionRevision: this.revision,
        lastConnectedAt: this.now(),
      });
      return;
    }
    // A paired machine's base is a loopback splice the shell may have stopped or replaced since
    // it was handed out (another page disconnected it, or it was found dead and built again): a
    // redial to it would then fail for ever. Each redial asks for the base again; the shell
    // answers the same one while its splice lives.
    if (conn === 'reconnecting' && !isLocalMachineId(slot.id)) this.reask(slot);
    if (slot.wasConnected) {
      slot.wasConnected = false;
      recordDiagnostic('connection', 'dropped');
      this.patch(slot.id, { conn, lastConnectedAt: this.now() });
      return;
    }
    this.patch(slot.id, { conn });
  }

  private event(slot: Slot, frame: EventFrame): void {
    const id = slot.id;
    switch (frame.event) {
      case 'session.archived':
        for (const l of [...this.archived]) l(id, frame as unknown as SessionArchivedEvent);
        break;
      case 'plugin.relay.requested': {
        const requester = this.pinRequester(id);
        if (requester) for (const l of [...this.relays]) l(id, frame, requester);
        break;
      }
      case 'pause.changed':
        for (const l of [...this.pauses]) l(id, frame);
        break;
      case 'workspace.clone': {
        const clone = parseWorkspaceCloneEvent(frame);
        if (clone) for (const l of [...this.clones]) l(id, clone);
        break;
      }
      case 'artifacts.changed':
        publishArtifactsChanged(frame, id);
        break;
      case 'artifacts.account.changed':
        publishArtifactAccountChanged(id);
        break;
    }
    const entry = this.entries[id];
    if (!entry) return;
    const change = framePatch(entry, frame);
    if (change !== null) this.patch(id, change);
  }

  /**
   * Asks the connector for a paired machine's base again, one question at a time; a new base
   * replaces the client. A refusal is shown as the machine's connect error while it is not
   * connected (the client's own redial goes on), so the row says why it cannot be reached.
   */
  private reask(slot: Slot): void {
    if (slot.reasking) return;
    slot.reasking = true;
    const client = slot.client;
    const base = slot.base;
    Promise.resolve()
      .then(() => this.connector.connect(slot.id))
      .then(
        (next) => {
          slot.reasking = false;
          if (slot.closed) {
            this.release(slot.id);
            return;
          }
          if (slot.client !== client) return;
          if (next === base) {
            if (this.entries[slot.id]?.connectError != null)
              this.patch(slot.id, { connectError: null });
            return;
          }
          slot.client = null;
          client?.close();
          this.attach(slot, next);
        },
        (error: unknown) => {
          slot.reasking = false;
          if (slot.closed || slot.client !== client || client?.connState === 'connected') return;
          this.patch(slot.id, { connectError: messageOf(error) });
        },
      );
  }

  private close(slot: Slot, options: { release?: boolean } = {}): void {
    slot.closed = true;
    if (this.slots.get(slot.id) === slot) this.slots.delete(slot.id);
    if (slot.timer !== null) this.deps.clearTimer(slot.timer);
    slot.timer = null;
    const client = slot.client;
    slot.client = null;
    client?.close();
    const rest = { ...this.entries };
    delete rest[slot.id];
    this.entries = Object.freeze(rest);
    this.notify();
    if (options.release !== false && !slot.inFlight) this.release(slot.id);
  }

  /** Deferred one turn, so a machine listed again in the same turn keeps the splice its new slot dialled. */
  private release(id: string): void {
    if (isLocalMachineId(id)) return;
    queueMicrotask(() => {
      setTimeout(() => {
        if (this.slots.has(id)) return;
        Promise.resolve()
          .then(() => this.connector.disconnect(id))
          .catch(() => {});
      }, 0);
    });
  }

  private set(id: string, entry: MachineConnection): void {
    this.entries = Object.freeze({ ...this.entries, [id]: entry });
    this.notify();
  }

  private patch(id: string, change: Partial<MachineConnection>): void {
    const entry = this.entries[id];
    if (!entry || !this.slots.has(id)) return;
    this.set(id, { ...entry, ...change });
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }
}

function addTo<F>(set: Set<F>, listener: F): () => void {
  set.add(listener);
  return () => {
    set.delete(listener);
  };
}

// ---- requests by machine -------------------------------------------------------------------

type Params = Record<string, unknown>;

export interface MachineRequests {
  machineId: string;
  request(type: RequestType, params?: Params, options?: RequestOptions): Promise<unknown>;
  probe(type: RequestType, params?: Params, options?: RequestOptions): Promise<unknown>;
  fire(type: RequestType, params?: Params): void;
}

/** Requests that look the machine's client up at call time; a machine not in the pool is refused at once. */
export function poolRequests(pool: ConnectionPool, id: string): MachineRequests {
  const send = (type: RequestType, params: Params = {}, options: RequestOptions = {}) => {
    const client = pool.clientFor(id);
    return client ? client.request(type, params, options) : unreachable();
  };
  const request = async (type: RequestType, params: Params = {}, options: RequestOptions = {}) => {
    try {
      const answer = await send(type, params, options);
      pool.clearError(id);
      return answer;
    } catch (error) {
      if (!isUnreachable(error)) {
        pool.noteError(
          id,
          limitMessage(error, pool.getSnapshot()[id]?.state.machine?.name) ?? messageOf(error),
        );
      }
      throw error;
    }
  };
  return {
    machineId: id,
    request,
    probe: send,
    fire: (type, params = {}) => {
      request(type, params).catch(() => {});
    },
  };
}

export function pinnedRequests(pinned: PinnedRequester): MachineRequests {
  return {
    machineId: pinned.machineId,
    request: (type, params = {}, options = {}) => pinned.request(type, params, options),
    probe: (type, params = {}, options = {}) => pinned.request(type, params, options),
    fire: (type, params = {}) => {
      pinned.request(type, params).catch(() => {});
    },
  };
}

export function refusingRequests(id: string): MachineRequests {
  return { machineId: id, request: unreachable, probe: unreachable, fire: () => {} };
}

// ---- derived states ------------------------------------------------------------------------

/** The native states refined by the control connections; a native "error" outranks both. */
export function mergeMachineStates(
  states: Readonly<Record<string, MachineConnState>>,
  entries: Readonly<Record<string, MachineConnection>>,
): Record<string, MachineConnState> {
  const merged: Record<string, MachineConnState> = { ...states };
  for (const [id, entry] of Object.entries(entries)) {
    if (states[id] === 'error') continue;
    merged[id] =
      entry.conn === 'connected'
        ? 'connected'
        : entry.conn === 'disconnected'
          ? 'disconnected'
          : 'connecting';
  }
  return merged;
}

/** Nothing to talk to yet: no paired machine, and every listed machine disconnected or failed. */
export function isFirstRun(
  machines: readonly Machine[],
  states: Readonly<Record<string, MachineConnState>>,
): boolean {
  if (machines.some((m) => !isLocalMachineId(m.id))) return false;
  return machines.every((m) => states[m.id] === 'disconnected' || states[m.id] === 'error');
}

/** One `MachineRequests` per pooled machine, kept while the pool holds it and forgotten when it drops it. */
export class MachineRequestCache {
  private readonly byId = new Map<string, MachineRequests>();

  constructor(private readonly pool: ConnectionPool) {}

  lookup(id: string): MachineRequests {
    if (!Object.hasOwn(this.pool.getSnapshot(), id)) {
      this.byId.delete(id);
      return poolRequests(this.pool, id);
    }
    let requests = this.byId.get(id);
    if (requests === undefined) {
      requests = poolRequests(this.pool, id);
      this.byId.set(id, requests);
    }
    return requests;
  }

  /** Drops the objects of machines the pool no longer holds. */
  prune(): void {
    const entries = this.pool.getSnapshot();
    for (const id of [...this.byId.keys()]) if (!Object.hasOwn(entries, id)) this.byId.delete(id);
  }
}
