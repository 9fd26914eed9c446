// What a window that asks several machines is handed: the machine list, one-off asks and held
// requesters. Built once by the application; the client dialog provider hands it to its dialogs
// and offers it to the tree under it. No new trust is made here: a machine is asked only once
// this client learned its id, and every hello is checked against that id before a request goes.

import { createContext, useContext, useEffect, useMemo, useState } from 'react';
import { ControlError } from '../core/controlError';
import type { WorkspaceCloneEvent } from '../core/workspaceClone';
import type { DaemonInfo } from '../core/hello';
import { isMachineId } from '../core/hello';
import type { RequestType } from '../core/protocol';
import type { SocketDeps } from '../core/reconnectingSocket';
import type { ControlRequester } from '../core/types/connection';
import { Answered, peekVerified } from './crossMachine';
import {
  ABORTED,
  liveFirst,
  machineIdOf,
  onPluginsChanged,
  reachFinder,
  trustedHello,
  type LiveRequest,
  type LiveSource,
  type MachineIds,
  type MachineRun,
  type PeekFunction,
} from './identities';
import { HELD_IDLE_MS, withPeekConnection, type PeekOptions } from './peek';
import type { Machine } from './records';
import { isLocalMachineId } from './localIds';
import type { PeekTarget } from './refresh';

/** An unlock runs a key derivation, a save writes a file. */
export const SLOW_REQUEST_MS = 30_000;
/** A list or an entry's fields may re-read a changed file and derive its key. */
export const READ_REQUEST_MS = 15_000;

export const NO_CONNECTION_TEXT = 'there is no connection to this machine';
export const ACTIVE_CHANGED_TEXT = 'the active machine changed';
export const RELEASED_TEXT = 'this connection was released';
export const POOLED_GONE_TEXT = 'the connection to this machine went away';
export const UNLISTED_TEXT = 'this machine is no longer listed';
export const notConfirmedText = (name: string) => `${name} has not been confirmed yet`;
export const olderTarvoText = (name: string) => `${name} runs an older Tarvo`;
export const answeredAsOtherText = (name: string) => `${name} answered as another machine`;

export type NotReachedReason = 'offline' | 'unsupported' | 'unconfirmed';

/** The machine was not asked at all, and why. */
export class MachineNotReached extends Error {
  readonly reason: NotReachedReason;
  constructor(reason: NotReachedReason, message: string) {
    super(message);
    this.name = 'MachineNotReached';
    this.reason = reason;
  }
}

export interface ListedMachine {
  id: string;
  name: string;
  isLocal?: boolean;
}

export interface HeldRequestOptions {
  timeoutMs?: number;
  /** Only for an idempotent read: sent once more on a fresh connection when the socket went away. */
  retry?: boolean;
}

export type HeldRequest = (
  type: RequestType,
  params?: Record<string, unknown>,
  options?: HeldRequestOptions,
) => Promise<unknown>;

/** A requester held on one machine until released. */
export interface HeldRequester {
  machineId: string;
  live: boolean;
  request: HeldRequest;
  onEvent: (listener: (event: unknown) => void) => () => void;
  release: () => void;
}

export interface MachineAccess {
  /** Every listed machine, local machines first. */
  machines: readonly ListedMachine[];
  activeId: string | null;
  ask: (
    machineId: string,
    type: RequestType,
    params?: Record<string, unknown>,
    signal?: AbortSignal,
  ) => Promise<unknown>;
  requestFor: (machineId: string) => HeldRequester;
  /** One machine's clone frames, only while its pooled connection is the confirmed machine. */
  subscribeCloneOn?: (
    machineId: string,
    listener: (event: WorkspaceCloneEvent) => void,
  ) => () => void;
}

export const MachineAccessContext = createContext<MachineAccess | null>(null);

/** The machine access offered above the caller, or null: no other machine can be reached. */
export function useMachineAccessContext(): MachineAccess | null {
  return useContext(MachineAccessContext);
}

// ---- the peeks -----------------------------------------------------------------------------

export type AccessPool = LiveSource & {
  onClone?: (listener: (id: string, event: WorkspaceCloneEvent) => void) => () => void;
};

/** What the peeks read, every time, through a reference. */
export interface AccessInput {
  machines: readonly Machine[];
  activeId: string | null;
  ids: MachineIds;
  /** The active connection's quiet request, or none while it is down. */
  liveRequest: ControlRequester | null;
  /** Where a peek to the machine goes (loopback or the shell's one-peek port). */
  place: (machine: Machine) => Promise<PeekTarget>;
  sockets: SocketDeps;
  pool: AccessPool | null;
}

interface Target {
  machine: Machine;
  name: string;
  machineId: string;
}

/** One peek kept open for as long as a holder holds it. */
interface HeldPeek {
  requester: LiveRequest | null;
  opening: Promise<LiveRequest> | null;
  controller: AbortController | null;
  releaseRun: (() => void) | null;
  openedFor: string | null;
  tail: Promise<unknown>;
  closed: boolean;
  listeners: Set<(event: unknown) => void>;
  /** Which opening is current; a run that ends after a newer one started is not the peek's. */
  generation: number;
}

const nameOfMachine = (machine: Machine) =>
  machine.name.trim() === '' ? machine.id : machine.name;
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

/** Any machines list in the order windows show it: local machines first, then in list order. */
export function listedMachines(machines: readonly Machine[]): ListedMachine[] {
  const row = (m: Machine): ListedMachine => ({
    id: m.id,
    name: nameOfMachine(m),
    ...(isLocalMachineId(m.id) ? { isLocal: true } : {}),
  });
  return [
    ...machines.filter((m) => isLocalMachineId(m.id)).map(row),
    ...machines.filter((m) => !isLocalMachineId(m.id)).map(row),
  ];
}

/** A send failure that may be tried again on a fresh connection. */
function retryable(error: unknown): boolean {
  if (error instanceof ControlError || error instanceof MachineNotReached) return false;
  if (error instanceof Answered) return false;
  const message = messageOf(error);
  return message !== 'timeout' && message !== RELEASED_TEXT && message !== ABORTED;
}

export class MachinePeeks {
  private readonly held = new Map<string, HeldPeek>();
  private readonly holders = new Map<string, number>();

  constructor(private readonly read: () => AccessInput) {}

  /** The machine and the id its hello must carry, or why it is not asked. */
  private target(machineId: string): Target {
    const input = this.read();
    const machine = input.machines.find((m) => m.id === machineId);
    if (machine === undefined) throw new MachineNotReached('offline', UNLISTED_TEXT);
    const name = nameOfMachine(machine);
    const trusted = machineIdOf(input.ids, machineId);
    if (trusted === null) throw new MachineNotReached('unconfirmed', notConfirmedText(name));
    return { machine, name, machineId: trusted };
  }

  /** A placed peek whose hello must name the trusted id; a held one has no idle deadline. */
  private peekWith(target: Target, options: PeekOptions = {}): PeekFunction {
    return async <T>(_machine: { id: string }, run: MachineRun<T>, signal?: AbortSignal) => {
      if (signal?.aborted) throw new Error(ABORTED);
      const input = this.read();
      const placed = await input.place(target.machine);
      if ('reason' in placed) throw new Error(placed.reason);
      const checked: MachineRun<T> = (request, hello: DaemonInfo) => {
        if (!isMachineId(hello.machineId))
          throw new MachineNotReached('unsupported', olderTarvoText(target.name));
        if (hello.machineId !== target.machineId)
          throw new MachineNotReached('unconfirmed', answeredAsOtherText(target.name));
        return run(request, hello);
      };
      return withPeekConnection(placed.url, checked, input.sockets, signal, options);
    };
  }

  private finder() {
    return reachFinder(
      () => this.read().pool,
      () => this.read().ids,
    );
  }

  ask = async (
    machineId: string,
    type: RequestType,
    params: Record<string, unknown> = {},
    signal?: AbortSignal,
  ): Promise<unknown> => {
    const input = this.read();
    if (machineId === input.activeId) {
      if (input.liveRequest === null) throw new MachineNotReached('offline', NO_CONNECTION_TEXT);
      return input.liveRequest(type, params, { background: true });
    }
    const target = this.target(machineId);
    const controller = new AbortController();
    const onAbort = () => controller.abort();
    if (signal?.aborted) controller.abort();
    else signal?.addEventListener('abort', onAbort, { once: true });
    try {
      const peek = liveFirst(this.finder(), this.peekWith(target));
      return await peekVerified(
        peek,
        target.machine,
        target.machineId,
        target.name,
        controller.signal,
        (request) => request(type, params),
      );
    } finally {
      signal?.removeEventListener('abort', onAbort);
    }
  };

  requestFor = (machineId: string): HeldRequester => {
    const input = this.read();
    if (machineId === input.activeId) return this.activeHolder(machineId);
    const pool = input.pool;
    if (pool !== null && trustedHello(pool, input.ids, machineId) !== null) {
      const pinned = pool.pinRequester(machineId);
      if (pinned !== null) return this.pooledHolder(machineId, pool, pinned);
    }
    return this.peekHolder(machineId);
  };

  private activeHolder(machineId: string): HeldRequester {
    let released = false;
    return {
      machineId,
      live: true,
      request: (type, params = {}) => {
        if (released) return Promise.reject(new Error(RELEASED_TEXT));
        const input = this.read();
        if (input.activeId !== machineId) return Promise.reject(new Error(ACTIVE_CHANGED_TEXT));
        if (input.liveRequest === null)
          return Promise.reject(new MachineNotReached('offline', NO_CONNECTION_TEXT));
        return input.liveRequest(type, params);
      },
      onEvent: () => () => {},
      release: () => {
        released = true;
      },
    };
  }

  private pooledHolder(
    machineId: string,
    pool: AccessPool,
    pinned: NonNullable<ReturnType<LiveSource['pinRequester']>>,
  ): HeldRequester {
    let released = false;
    const offs = new Set<() => void>();
    return {
      machineId,
      live: true,
      request: async (type, params = {}) => {
        if (released) throw new Error(RELEASED_TEXT);
        const target = this.target(machineId);
        if (!pinned.live()) throw new MachineNotReached('offline', POOLED_GONE_TEXT);
        const hello = trustedHello(pool, this.read().ids, machineId);
        if (hello === null) throw new MachineNotReached('offline', POOLED_GONE_TEXT);
        const over: PeekFunction = (_m, run) => run((t, p = {}) => pinned.request(t, p), hello);
        return peekVerified(
          over,
          target.machine,
          target.machineId,
          target.name,
          new AbortController().signal,
          (request) => request(type, params),
        );
      },
      onEvent: (listener) => {
        if (released) return () => {};
        const off = onPluginsChanged(pool, machineId, listener);
        offs.add(off);
        return () => {
          off();
          offs.delete(off);
        };
      },
      release: () => {
        released = true;
        for (const off of offs) off();
        offs.clear();
      },
    };
  }

  private peekHolder(machineId: string): HeldRequester {
    let peek = this.held.get(machineId);
    if (peek === undefined) {
      peek = {
        requester: null,
        opening: null,
        controller: null,
        releaseRun: null,
        openedFor: null,
        tail: Promise.resolve(),
        closed: false,
        listeners: new Set(),
        generation: 0,
      };
      this.held.set(machineId, peek);
    }
    const shared = peek;
    this.holders.set(machineId, (this.holders.get(machineId) ?? 0) + 1);
    let released = false;
    const mine = new Set<(event: unknown) => void>();
    return {
      machineId,
      live: false,
      request: (type, params = {}, options = {}) =>
        released
          ? Promise.reject(new Error(RELEASED_TEXT))
          : this.heldRequest(machineId, shared, type, params, options),
      onEvent: (listener) => {
        if (released) return () => {};
        const wrapped = (event: unknown) => listener(event);
        mine.add(wrapped);
        shared.listeners.add(wrapped);
        return () => {
          mine.delete(wrapped);
          shared.listeners.delete(wrapped);
        };
      },
      release: () => {
        if (released) return;
        released = true;
        for (const listener of mine) shared.listeners.delete(listener);
        mine.clear();
        const left = (this.holders.get(machineId) ?? 1) - 1;
        if (left > 0) {
          this.holders.set(machineId, left);
          return;
        }
        this.holders.delete(machineId);
        if (this.held.get(machineId) === shared) this.held.delete(machineId);
        shared.closed = true;
        this.drop(shared);
      },
    };
  }

  /** Queued behind the peek's earlier requests; a failed one does not break the chain. */
  private heldRequest(
    machineId: string,
    peek: HeldPeek,
    type: RequestType,
    params: Record<string, unknown>,
    options: HeldRequestOptions,
  ): Promise<unknown> {
    const run = peek.tail.then(() => this.sendHeld(machineId, peek, type, params, options));
    peek.tail = run.catch(() => {});
    return run;
  }

  private async sendHeld(
    machineId: string,
    peek: HeldPeek,
    type: RequestType,
    params: Record<string, unknown>,
    options: HeldRequestOptions,
    again = false,
  ): Promise<unknown> {
    if (peek.closed) throw new Error(RELEASED_TEXT);
    let target: Target;
    try {
      target = this.target(machineId);
    } catch (error) {
      this.drop(peek);
      throw error;
    }
    if (peek.openedFor !== null && peek.openedFor !== target.machineId) {
      this.drop(peek);
      throw new MachineNotReached('unconfirmed', notConfirmedText(target.name));
    }
    const request = await this.openHeld(peek, target);
    try {
      return await request(
        type,
        params,
        options.timeoutMs === undefined ? {} : { timeoutMs: options.timeoutMs },
      );
    } catch (error) {
      if (error instanceof ControlError) throw error;
      this.drop(peek);
      if (options.retry === true && !again && retryable(error))
        return this.sendHeld(machineId, peek, type, params, options, true);
      throw error;
    }
  }

  private openHeld(peek: HeldPeek, target: Target): Promise<LiveRequest> {
    if (peek.requester !== null) return Promise.resolve(peek.requester);
    if (peek.opening !== null) return peek.opening;
    const controller = new AbortController();
    const generation = peek.generation + 1;
    peek.generation = generation;
    peek.controller = controller;
    peek.openedFor = target.machineId;
    let opened = false;
    const stay = new Promise<void>((resolve) => {
      peek.releaseRun = resolve;
    });
    const events = (frame: Record<string, unknown>) => {
      if (frame.event !== 'plugins.changed') return;
      const plugin = frame.plugin;
      this.tell(peek, {
        type: 'event',
        event: 'plugins.changed',
        ...(typeof plugin === 'string' && plugin !== '' ? { plugin } : {}),
      });
    };
    const opening = new Promise<LiveRequest>((resolve, reject) => {
      const peekFn = this.peekWith(target, { idleMs: HELD_IDLE_MS, onEvent: events });
      peekVerified(
        peekFn,
        target.machine,
        target.machineId,
        target.name,
        controller.signal,
        (request) => {
          opened = true;
          if (peek.generation === generation) {
            peek.requester = request;
            peek.opening = null;
          }
          resolve(request);
          return stay;
        },
      ).then(
        () => this.ended(peek, generation, opened),
        (error: unknown) => {
          this.ended(peek, generation, opened);
          if (!opened) reject(error);
        },
      );
    });
    peek.opening = opening;
    return opening;
  }

  /** The held run ended, on its own or dropped: forget it unless a newer one runs. */
  private ended(peek: HeldPeek, generation: number, opened: boolean): void {
    if (peek.generation !== generation) return;
    const wasOpen = peek.requester !== null || opened;
    peek.requester = null;
    peek.opening = null;
    peek.controller = null;
    peek.releaseRun = null;
    if (wasOpen && !peek.closed) this.tell(peek, { type: 'event', event: 'plugins.changed' });
  }

  private tell(peek: HeldPeek, event: unknown): void {
    for (const listener of [...peek.listeners]) {
      try {
        listener(event);
      } catch {
        // one listener's fault stops no other
      }
    }
  }

  private drop(peek: HeldPeek): void {
    const controller = peek.controller;
    const releaseRun = peek.releaseRun;
    peek.generation += 1;
    peek.requester = null;
    peek.opening = null;
    peek.controller = null;
    peek.releaseRun = null;
    peek.openedFor = null;
    try {
      controller?.abort();
    } catch {
      // a page that went away
    }
    releaseRun?.();
  }

  /** Closes every held connection. */
  dispose(): void {
    for (const peek of this.held.values()) {
      peek.closed = true;
      this.drop(peek);
    }
    this.held.clear();
    this.holders.clear();
  }

  subscribeCloneOn = (
    machineId: string,
    listener: (event: WorkspaceCloneEvent) => void,
  ): (() => void) => {
    const pool = this.read().pool;
    if (pool?.onClone === undefined) return () => {};
    return pool.onClone((id, event) => {
      if (id !== machineId) return;
      const now = this.read();
      if (now.pool === null || trustedHello(now.pool, now.ids, id) === null) return;
      listener(event);
    });
  };
}

/**
 * The application's machine access. The peeks are made once and read every input through a
 * reference, so a held connection outlives a re-render; the access object changes with the list,
 * the active machine, the ids, the live connection, the machines reached live and whether clone
 * frames can arrive, which tells a window to hold again.
 */
export function useMachineAccess(input: AccessInput): MachineAccess {
  const [box] = useState(() => {
    let seen = input;
    const see = (next: AccessInput) => {
      seen = next;
    };
    return { see, peeks: new MachinePeeks(() => seen) };
  });
  // Read at call time: a window asking from its own effect sees this render's machines.
  box.see(input);
  const { peeks } = box;
  useEffect(() => {
    const close = () => peeks.dispose();
    window.addEventListener('unload', close);
    return () => window.removeEventListener('unload', close);
  }, [peeks]);
  const { machines, activeId, ids, liveRequest, pool } = input;
  const reachedLive =
    pool === null
      ? ''
      : machines
          .filter((m) => m.id !== activeId && trustedHello(pool, ids, m.id) !== null)
          .map((m) => m.id)
          .join('\n');
  const clones = pool?.onClone !== undefined;
  return useMemo<MachineAccess>(
    () => ({
      machines: listedMachines(machines),
      activeId,
      ask: peeks.ask,
      requestFor: peeks.requestFor,
      ...(clones ? { subscribeCloneOn: peeks.subscribeCloneOn } : {}),
    }),
    // The ids and the live connection are read through the reference; they change the object so
    // that a window holds again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [peeks, machines, activeId, ids, liveRequest, reachedLive, clones],
  );
}
