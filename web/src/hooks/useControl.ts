// The active machine's control connection as a view reads it, with request verbs bound to that
// machine. Every function handed out is new when the active machine changes, so a consumer keyed
// on `request` knows the machine behind it changed.

import { useEffect, useMemo, useRef } from 'react';
import type { EventFrame, SessionArchivedEvent } from '../core/controlEvents';
import type { RequestType } from '../core/protocol';
import { limitMessage } from '../core/trust';
import {
  CONTROL_UNAVAILABLE,
  NO_CONNECTION,
  type ConnectionSource,
  type ControlRequester,
  type MachineConnection,
  type PinnedRequester,
} from '../core/types/connection';
import { emptyRecordSource, useDrawnSnapshot } from './drawnSnapshot';

type Params = Record<string, unknown>;

export interface ControlPin {
  live(): boolean;
  fire(type: RequestType, params?: Params): void;
}

export interface ProviderUpdateOptions {
  restartSessions?: boolean;
  opId?: string;
}

export interface DaemonUpdateOptions {
  opId?: string;
}

export interface ControlHookHandlers {
  onSessionArchived?: (machineId: string, event: SessionArchivedEvent) => void;
  onRelayRequested?: (machineId: string, event: EventFrame, requester: PinnedRequester) => void;
}

export interface ControlApi extends MachineConnection {
  request(type: RequestType, params?: Params): Promise<unknown>;
  probe(type: RequestType, params?: Params): Promise<unknown>;
  fire(type: RequestType, params?: Params): void;
  noteError(message: string): void;
  pin(): ControlPin | null;
  pinRequester(): PinnedRequester | null;
  retryNow(): void;
  updateDaemon(options?: DaemonUpdateOptions): Promise<unknown>;
  updateProvider(vendor: string, options?: ProviderUpdateOptions): Promise<unknown>;
  resolveProvider(vendor?: string): Promise<unknown>;
}

type Entries = Readonly<Record<string, MachineConnection>>;

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function useControl(
  pool: ConnectionSource | null,
  activeId: string | null,
  handlers: ControlHookHandlers = {},
): ControlApi {
  // Read as the page draws the pool, so this view and the sidebar show the same state frame.
  const snapshot = useDrawnSnapshot<Entries>(pool ?? emptyRecordSource<MachineConnection>());
  const entry =
    (activeId !== null && Object.hasOwn(snapshot, activeId) ? snapshot[activeId] : undefined) ??
    NO_CONNECTION;

  const handlerRef = useRef(handlers);
  const activeRef = useRef(activeId);
  useEffect(() => {
    handlerRef.current = handlers;
    activeRef.current = activeId;
  });

  useEffect(() => {
    if (!pool) return undefined;
    const offArchived = pool.onSessionArchived((id, event) =>
      handlerRef.current.onSessionArchived?.(id, event),
    );
    const offRelay = pool.onRelayRequested((id, event, requester) =>
      handlerRef.current.onRelayRequested?.(id, event, requester),
    );
    return () => {
      offArchived();
      offRelay();
    };
  }, [pool]);

  useEffect(() => {
    if (pool && activeId !== null) pool.clearError(activeId);
  }, [pool, activeId]);

  const verbs = useMemo(() => {
    const id = activeId;
    const send: ControlRequester = (type, params = {}, options = {}) => {
      const client = pool && id !== null ? pool.clientFor(id) : null;
      return client
        ? client.request(type, params, options)
        : Promise.reject(new Error(CONTROL_UNAVAILABLE));
    };
    const machineName = () =>
      pool && id !== null ? pool.getSnapshot()[id]?.state.machine?.name : undefined;
    const request = async (type: RequestType, params: Params = {}) => {
      try {
        const result = await send(type, params);
        if (pool && id !== null) pool.clearError(id);
        return result;
      } catch (error) {
        const unreachable = error instanceof Error && error.message === CONTROL_UNAVAILABLE;
        if (pool && id !== null && !unreachable)
          pool.noteError(id, limitMessage(error, machineName()) ?? messageOf(error));
        throw error;
      }
    };
    return {
      request,
      probe: (type: RequestType, params: Params = {}) => send(type, params),
      fire: (type: RequestType, params: Params = {}) => {
        request(type, params).catch(() => {});
      },
      noteError: (message: string) => {
        const current = activeRef.current;
        if (pool && current !== null) pool.noteError(current, message);
      },
      pin: (): ControlPin | null => {
        const client = pool && id !== null ? pool.clientFor(id) : null;
        if (!pool || id === null || !client) return null;
        return {
          live: () => activeRef.current === id && pool.clientFor(id) === client,
          fire: (type, params = {}) => {
            client.request(type, params).catch(() => {});
          },
        };
      },
      pinRequester: () => (pool && id !== null ? pool.pinRequester(id) : null),
      retryNow: () => {
        if (pool && id !== null) pool.retryNow(id);
      },
      updateDaemon: (options: DaemonUpdateOptions = {}) =>
        request(
          'daemon.update',
          options.opId === undefined ? { confirm: true } : { confirm: true, op_id: options.opId },
        ),
      updateProvider: (vendor: string, options: ProviderUpdateOptions = {}) => {
        const params: Params = { vendor };
        if (options.restartSessions === true) params.restart_sessions = true;
        if (options.opId !== undefined) params.op_id = options.opId;
        if (!pool || id === null) return Promise.reject(new Error(CONTROL_UNAVAILABLE));
        return pool.runProviderUpdate(id, vendor, () => request('provider.update', params));
      },
      resolveProvider: (vendor?: string) =>
        send('provider.resolve', vendor === undefined ? {} : { vendor }),
    };
  }, [pool, activeId]);

  return { ...entry, ...verbs };
}
