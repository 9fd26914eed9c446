// What the active machine's control hook reads through: one entry per machine, kept by the
// connection pool of the machines views.

import type { ControlClient } from '../controlClient';
import type { DaemonUpdateEvent, EventFrame, ProviderUpdateEvent, SessionArchivedEvent } from '../controlEvents';
import type { DaemonInfo } from '../hello';
import type { RequestType } from '../protocol';
import type { ConnState, RetrySchedule } from '../reconnectingSocket';
import type { RequestOptions } from '../requestFlow';
import { EMPTY_STATE, type MachineState } from './machineState';

export interface MachineConnection {
  connectionRevision: number;
  state: MachineState;
  conn: ConnState;
  lastError: string | null;
  daemon: DaemonInfo | null;
  daemonUpdate: DaemonUpdateEvent | null;
  providerUpdate: ProviderUpdateEvent | null;
  prefsChanged: EventFrame | null;
  pluginsChanged: EventFrame | null;
  vaultSynced: EventFrame | null;
  retry: RetrySchedule | null;
}

export const NO_CONNECTION: MachineConnection = Object.freeze({
  connectionRevision: 0,
  state: EMPTY_STATE,
  conn: 'connecting',
  lastError: null,
  daemon: null,
  daemonUpdate: null,
  providerUpdate: null,
  prefsChanged: null,
  pluginsChanged: null,
  vaultSynced: null,
  retry: null,
});

/** A machine's request function on one control connection. */
export type ControlRequester = (type: RequestType, params?: Record<string, unknown>, options?: RequestOptions) => Promise<unknown>;

export interface PinnedRequester {
  machineId: string;
  live(): boolean;
  request: ControlRequester;
}

export const CONTROL_UNAVAILABLE = 'control channel unavailable';

export interface ConnectionSource {
  subscribe(listener: () => void): () => void;
  getSnapshot(): Readonly<Record<string, MachineConnection>>;
  clientFor(machineId: string): ControlClient | null;
  pinRequester(machineId: string): PinnedRequester | null;
  retryNow(machineId: string): void;
  noteError(machineId: string, message: string): void;
  clearError(machineId: string): void;
  runProviderUpdate(machineId: string, vendor: string, start: () => Promise<unknown>): Promise<unknown>;
  onSessionArchived(listener: (machineId: string, event: SessionArchivedEvent) => void): () => void;
  onRelayRequested(listener: (machineId: string, event: EventFrame, requester: PinnedRequester) => void): () => void;
}
