// A connection source for exactly one machine over one control client: what the page uses for
// its local machine until the connection pool of the machines views keeps every listed machine.

import { ControlClient } from './controlClient';
import type { EventFrame, ProviderUpdateEvent, SessionArchivedEvent } from './controlEvents';
import { recordDiagnostic } from './diagnostics';
import { controlUrl } from './protocol';
import type { SocketDeps } from './reconnectingSocket';
import {
  CONTROL_UNAVAILABLE,
  NO_CONNECTION,
  type ConnectionSource,
  type MachineConnection,
  type PinnedRequester,
} from './types/connection';

export class SingleMachineSource implements ConnectionSource {
  private entry: MachineConnection = NO_CONNECTION;
  private snapshot: Readonly<Record<string, MachineConnection>>;
  private readonly listeners = new Set<() => void>();
  private readonly archived = new Set<(id: string, e: SessionArchivedEvent) => void>();
  private readonly relays = new Set<(id: string, e: EventFrame, r: PinnedRequester) => void>();
  private client: ControlClient | null = null;
  private revision = 0;
  private wasConnected = false;
  private providerRun: Promise<unknown> | null = null;
  /** The refusal of the last hello while it stands on the error line. */
  private handshakeMessage: string | null = null;

  constructor(
    readonly machineId: string,
    private readonly base: string,
    private readonly deps: SocketDeps,
  ) {
    this.snapshot = { [machineId]: this.entry };
  }

  /** Dial the machine; after a close, a new start dials again with a fresh client. */
  start(): void {
    if (this.client) return;
    this.wasConnected = false;
    this.client = new ControlClient(
      controlUrl(this.base),
      {
        onStateChanged: (state) => this.patch({ state }),
        onDaemonInfo: (daemon) => this.patch({ daemon }),
        onRetry: (retry) => this.patch({ retry }),
        onHandshakeError: (error) => {
          // A completed hello clears only the refusal it replaces, not an error a view noted.
          const replaced = this.handshakeMessage;
          this.handshakeMessage = error ? error.message : null;
          if (error) this.patch({ lastError: error.message });
          else if (replaced !== null && this.entry.lastError === replaced) this.patch({ lastError: null });
        },
        onConnState: (conn) => {
          if (conn === 'connected') {
            this.wasConnected = true;
            this.revision += 1;
            this.patch({ conn, connectionRevision: this.revision, daemonUpdate: null });
            return;
          }
          if (this.wasConnected) {
            this.wasConnected = false;
            recordDiagnostic('connection', 'dropped');
          }
          this.patch({ conn });
        },
        onEvent: (event) => this.event(event),
      },
      this.deps,
    );
    this.client.connect();
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  getSnapshot(): Readonly<Record<string, MachineConnection>> {
    return this.snapshot;
  }

  clientFor(machineId: string): ControlClient | null {
    return machineId === this.machineId ? this.client : null;
  }

  pinRequester(machineId: string): PinnedRequester | null {
    const client = this.clientFor(machineId);
    const hello = client?.daemonInfo ?? null;
    if (client === null || hello === null) return null;
    const live = () => client.daemonInfo === hello;
    return {
      machineId,
      live,
      request: (type, params = {}, options = {}) =>
        live() ? client.request(type, params, options) : Promise.reject(new Error(CONTROL_UNAVAILABLE)),
    };
  }

  retryNow(machineId: string): void {
    this.clientFor(machineId)?.retryNow();
  }

  noteError(machineId: string, message: string): void {
    if (machineId === this.machineId) this.patch({ lastError: message });
  }

  clearError(machineId: string): void {
    if (machineId === this.machineId && this.entry.lastError !== null) this.patch({ lastError: null });
  }

  async runProviderUpdate(machineId: string, _vendor: string, start: () => Promise<unknown>): Promise<unknown> {
    if (machineId !== this.machineId || this.providerRun) return undefined;
    this.patch({ providerUpdate: null });
    this.providerRun = start();
    try {
      return await this.providerRun;
    } finally {
      this.providerRun = null;
    }
  }

  onSessionArchived(listener: (machineId: string, event: SessionArchivedEvent) => void): () => void {
    this.archived.add(listener);
    return () => {
      this.archived.delete(listener);
    };
  }

  onRelayRequested(listener: (machineId: string, event: EventFrame, requester: PinnedRequester) => void): () => void {
    this.relays.add(listener);
    return () => {
      this.relays.delete(listener);
    };
  }

  close(): void {
    const client = this.client;
    this.client = null;
    client?.close();
    this.patch({ ...NO_CONNECTION, connectionRevision: this.revision });
  }

  private event(event: EventFrame): void {
    switch (event.event) {
      case 'session.archived':
        for (const l of [...this.archived]) l(this.machineId, event as unknown as SessionArchivedEvent);
        return;
      case 'plugin.relay.requested': {
        const requester = this.pinRequester(this.machineId);
        if (requester) for (const l of [...this.relays]) l(this.machineId, event, requester);
        return;
      }
      case 'daemon.update':
        this.patch({ daemonUpdate: event as never });
        return;
      case 'provider.update':
        this.patch({ providerUpdate: event as unknown as ProviderUpdateEvent });
        return;
      case 'prefs.changed':
        this.patch({ prefsChanged: { ...event } });
        return;
      case 'plugins.changed':
        this.patch({ pluginsChanged: { ...event } });
        return;
      case 'ssh.vault.synced':
        this.patch({ vaultSynced: { ...event } });
        return;
    }
  }

  private patch(change: Partial<MachineConnection>): void {
    this.entry = { ...this.entry, ...change };
    this.snapshot = { [this.machineId]: this.entry };
    for (const listener of [...this.listeners]) listener();
  }
}
