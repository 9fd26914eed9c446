// What the machines list knows, each looked up by the client machine id, handed in by the App.

import type { DaemonInfo } from '../../core/hello';
import type { RetrySchedule } from '../../core/reconnectingSocket';
import type { ControlRequester } from '../../core/types/connection';
import type { DaemonInstallApi } from '../../machines/installDaemon';
import type { Machine, MachineConnState } from '../../machines/records';
import type { MachineRefreshApi } from '../../machines/refresh';
import type { LatencySnapshot } from '../../machines/seen';

/** What a local machine's card needs to remove its daemon service. */
export interface CardInstall {
  api: DaemonInstallApi;
  /** Whether this client is the Windows desktop one, which maps targets to two local machines. */
  windowsDesktop: boolean;
}

/** What one machine's rows and card show beside its state. */
export interface MachineRowFacts {
  /** The connection's own state ("reconnecting" included), carried for whoever watches it. */
  conn: string;
  retry: RetrySchedule | null;
  /** When a machine that is away was last heard from. */
  lastSeen: number | null;
  unconfirmed: boolean;
  connectError: string | null;
  lastError: string | null;
  /** The size of the tree the connection holds, carried on the machine's mark. */
  workspaces: number;
  sessions: number;
}

export interface MachineLookups {
  machines: readonly Machine[];
  states: Readonly<Record<string, MachineConnState>>;
  /** The shell's own latency measurement; undefined where it keeps none for the machine. */
  latencyOf: (id: string) => LatencySnapshot | null | undefined;
  daemonFor: (id: string) => DaemonInfo | null;
  /** A quiet request function pinned to the machine's connection, fresh on every call. */
  probeFor: (id: string) => ControlRequester | null;
  pluginsChangedOf?: (id: string) => unknown;
  /** Redial now, skipping the backoff; absent, no row offers Retry. */
  onRetry?: (id: string) => void;
  canPair: boolean;
  onRemove: (id: string) => Promise<void>;
  machineRefresh?: MachineRefreshApi;
  /** The install calls a local machine's card removes its daemon service with. */
  install?: CardInstall;
  daemonLatest: string | null;
  factsOf: (id: string) => MachineRowFacts;
}

export function stateIn(lookups: Pick<MachineLookups, 'states'>, id: string): MachineConnState {
  return (Object.hasOwn(lookups.states, id) ? lookups.states[id] : undefined) ?? 'disconnected';
}
