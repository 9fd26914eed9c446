// The sidebar's machine block: every listed machine with its name, state, daemon, the size of
// its tree and the last thing that went wrong on it, and the way to pair another.

import { sessionCount } from '../core/stateTree';
import type { LatencySnapshot } from '../machines/seen';
import { AddConnectionButton } from '../pairing/AddConnection';
import type { MachineEntry } from './buildSidebarProps';
import { MachineLine } from './MachineLine';
import './machineBlock.css';

const STATE_WORDS: Readonly<Record<string, string>> = {
  connected: 'Connected',
  connecting: 'Connecting',
  reconnecting: 'Reconnecting',
  disconnected: 'Disconnected',
  error: 'Error',
};

const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function MachineItem({ entry, latency }: { entry: MachineEntry; latency: LatencySnapshot | null }) {
  const { machine, connection, state } = entry;
  const id = machine.id;
  const { workspaces } = connection.state;
  const sessions = sessionCount(connection.state);
  return (
    <li
      className="machine-item"
      data-testid={`machine-${id}`}
      data-machine={id}
      data-state={state}
      aria-current={entry.inView ? 'true' : undefined}
    >
      <div className="machine-item-head">
        <span className={`machine-dot machine-dot-${state}`} aria-hidden="true" />
        <MachineLine
          id={id}
          name={machine.name}
          unconfirmed={entry.unconfirmed}
          lastSeen={entry.lastSeen}
          latency={latency}
        />
      </div>
      <div className="machine-item-facts">
        <span data-testid={`${id}-conn`} data-state={connection.conn}>
          {STATE_WORDS[connection.conn] ?? connection.conn}
        </span>
        {connection.daemon && (
          <span data-testid={`${id}-daemon`}>
            {connection.daemon.name} {connection.daemon.build?.version ?? ''}
          </span>
        )}
        <span
          data-testid={`${id}-tree`}
          data-workspaces={workspaces.length}
          data-sessions={sessions}
        >
          {count(workspaces.length, 'workspace', 'workspaces')},{' '}
          {count(sessions, 'session', 'sessions')}
        </span>
      </div>
      {connection.connectError !== null && (
        <p className="machine-item-error" data-testid={`${id}-connect-error`}>
          {connection.connectError}
        </p>
      )}
      {connection.lastError !== null && (
        <p className="machine-item-error" data-testid={`${id}-error`}>
          {connection.lastError}
        </p>
      )}
    </li>
  );
}

export function MachineBlock({
  entries,
  latency,
  ready,
  error,
  onAddConnection,
}: {
  entries: readonly MachineEntry[];
  /** The control latency of the machine in view. */
  latency: LatencySnapshot | null;
  ready: boolean;
  error: string | null;
  onAddConnection?: () => void;
}) {
  return (
    <section
      className="machine-block"
      aria-label="Machines"
      data-testid="machines"
      data-ready={ready}
    >
      {error !== null && (
        <p className="machine-item-error" data-testid="machines-error">
          {error}
        </p>
      )}
      <ul className="machine-list">
        {entries.map((entry) => (
          <MachineItem
            key={entry.machine.id}
            entry={entry}
            latency={entry.inView ? latency : null}
          />
        ))}
      </ul>
      {onAddConnection !== undefined && <AddConnectionButton onOpen={onAddConnection} />}
    </section>
  );
}
