// The allowing side of a machine's ask to join: one card per machine the merged record lists as
// asking. Allow lists it as a member, Deny writes the tombstone; both through the fleet writer.

import { useEffect, useState } from 'react';
import { noteAskedBy } from '../../fleet/fleetAsks';
import { relativeLastSeen } from '../../machines/seen';
import type { MergedRecord } from '../../workspaces/carrier';
import type { FleetWriteResult } from '../../workspaces/fleetCarrier';
import {
  fleetAsks,
  fleetMembers,
  TOMBSTONE,
  type FleetAskEntry,
} from '../../workspaces/fleetRecord';
import './fleet.css';

export interface FleetAskApprovalsProps {
  record: MergedRecord;
  fleetId: string;
  fleetName: string;
  write: (
    values: Readonly<Record<string, unknown>>,
    fleetId: string,
  ) => Promise<FleetWriteResult[]>;
  /** The name of a machine by its client id, for the members a write answers for. */
  nameOf: (clientId: string) => string;
  /** The name of a machine this device is connected to under that daemon id. */
  connectedNameOf: (daemonId: string) => string | undefined;
  now: number;
}

const Named = ({ children }: { children: string }) => <bdi className="fleet-name">{children}</bdi>;

/** The lines of what went wrong: each member that did not take the entry, or a thrown error. */
export function askWriteProblems(
  results: readonly FleetWriteResult[],
  machine: string,
  nameOf: (clientId: string) => string,
): string[] {
  return results.flatMap((r) =>
    r.result === 'refused'
      ? [`${nameOf(r.machineId)} did not take ${machine}'s entry: ${r.message}`]
      : [],
  );
}

function AskCard(props: FleetAskApprovalsProps & { ask: FleetAskEntry }) {
  const { ask, fleetName, now } = props;
  const [busy, setBusy] = useState(false);
  const [problems, setProblems] = useState<string[]>([]);
  const sameName = fleetMembers(props.record.fields).some(
    (m) => m.machineId !== ask.machineId && m.name.toLowerCase() === ask.name.toLowerCase(),
  );
  const connected = props.connectedNameOf(ask.machineId);
  const answer = (value: unknown) => {
    setBusy(true);
    setProblems([]);
    props.write({ [`member.${ask.machineId}`]: value }, props.fleetId).then(
      (results) => {
        setBusy(false);
        setProblems(askWriteProblems(results, ask.name, props.nameOf));
      },
      (error: unknown) => {
        setBusy(false);
        setProblems([error instanceof Error ? error.message : String(error)]);
      },
    );
  };
  return (
    <section className="fleet-card" aria-label={`${ask.name} asks to join ${fleetName}`}>
      <h3 className="fleet-card-title">
        <Named>{ask.name}</Named> asks to join <Named>{fleetName}</Named>
      </h3>
      <p className="fleet-card-line">
        Machine id <span className="fleet-card-id">{ask.machineId}</span>
      </p>
      {sameName && (
        <>
          <p className="fleet-card-line fleet-card-warning">
            Another machine in {fleetName} has this name. Allow only if this is a different machine
            you own.
          </p>
          <p className="fleet-card-line">
            {connected !== undefined
              ? `This id is ${connected}, a machine this device is connected to.`
              : 'This id is not a machine this device is connected to.'}
          </p>
        </>
      )}
      <p className="fleet-card-line fleet-card-muted">
        {ask.askedBy !== undefined ? (
          <>
            Asked from <Named>{ask.askedBy}</Named> {relativeLastSeen(ask.updatedAt, now)}.
          </>
        ) : (
          `Asked ${relativeLastSeen(ask.updatedAt, now)}.`
        )}
      </p>
      {ask.deniedAt !== undefined && (
        <p className="fleet-card-line fleet-card-muted">
          Denied earlier ({relativeLastSeen(ask.deniedAt, now)}), now asked again.
        </p>
      )}
      <p className="fleet-card-line fleet-card-strong">
        Allow lists it in the fleet, so the devices of {fleetName} trust it. Allow only a machine
        you own.
      </p>
      {problems.map((line) => (
        <p key={line} className="fleet-card-line fleet-card-error" role="alert">
          {line}
        </p>
      ))}
      <div className="fleet-card-actions">
        <button type="button" className="button" disabled={busy} onClick={() => answer(TOMBSTONE)}>
          Deny
        </button>
        <button
          type="button"
          className="button button-primary"
          disabled={busy}
          onClick={() => answer({ name: ask.name })}
        >
          Allow
        </button>
      </div>
    </section>
  );
}

/** One card per asking machine; nothing while none asks. */
export function FleetAskApprovals(props: FleetAskApprovalsProps) {
  const asks = fleetAsks(props.record.fields);
  // The askers are noted for the card of a machine once allowed, whose value drops the name.
  useEffect(() => {
    for (const ask of asks) if (ask.askedBy !== undefined) noteAskedBy(ask.machineId, ask.askedBy);
  });
  if (asks.length === 0) return null;
  return (
    <div
      className="fleet-cards"
      role="group"
      aria-label={`Machines asking to join ${props.fleetName}`}
    >
      {asks.map((ask) => (
        <AskCard key={ask.machineId} {...props} ask={ask} />
      ))}
    </div>
  );
}
