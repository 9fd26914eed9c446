// The Links tab: one row per pair of fleet members with the switch that lets them keep each other
// up to date without any app open, how the pair stands as both members' peer lists say, "Link
// again" for a link that runs one way only, and the problems of the last change.

import { useEffect, useMemo, useRef, useState } from 'react';
import type { MachineIds } from '../../machines/identities';
import { linkAgain, linkExplain, linkLabel } from '../../machines/fleetWords';
import {
  buildEnds,
  linkPair,
  listPairs,
  pairState,
  pairStatus,
  readPeerLists,
  unlinkPair,
  type LinkEnd,
  type LinkOutcome,
  type LinkPair,
  type LinkRow,
  type PeerLists,
} from '../../fleet/peerLinks';
import { useFleetRecord } from '../../workspaces/fleetCarrier';
import { approveLinkStore, useValueStore } from '../../workspaces/fleetApprovals';
import { fleetMembers } from '../../workspaces/fleetRecord';
import { Switch } from '../kit/controls';

export interface FleetLinksProps {
  rows: readonly LinkRow[];
  trustedIds?: MachineIds;
  now: number;
}

const NO_LISTS: PeerLists = Object.freeze({});
/** A link's permission is timed from the moment it is asked for. */
const wallClock = (): number => Date.now();

/** What makes the lists worth reading again: each member's link and its revision. */
const linkSignature = (ends: readonly LinkEnd[]): string =>
  ends
    .map((e) => `${e.daemonId}:${e.link === null ? '-' : String(e.link.revision ?? 0)}`)
    .join(',');

export function FleetLinks({ rows, trustedIds, now }: FleetLinksProps) {
  const record = useFleetRecord();
  const links = useValueStore(approveLinkStore);
  const ends = useMemo(
    () =>
      buildEnds({
        members: record === null ? [] : fleetMembers(record.fields),
        rows,
        ...(trustedIds === undefined ? {} : { trustedIds }),
        links,
      }),
    [record, rows, trustedIds, links],
  );
  const pairs = useMemo(() => listPairs(ends), [ends]);
  const [lists, setLists] = useState<PeerLists>(NO_LISTS);
  const [running, setRunning] = useState<string | null>(null);
  const [problems, setProblems] = useState<Readonly<Record<string, readonly string[]>>>({});
  const [changes, setChanges] = useState(0);
  const latest = useRef(ends);
  useEffect(() => {
    latest.current = ends;
  }, [ends]);
  const mounted = useRef(true);
  useEffect(
    () => () => {
      mounted.current = false;
    },
    [],
  );
  const signature = linkSignature(ends);
  useEffect(() => {
    let current = true;
    void readPeerLists(latest.current).then((read) => {
      if (current) setLists(read);
    });
    return () => {
      current = false;
    };
  }, [signature, changes]);

  const change = (pair: LinkPair, on: boolean) => {
    if (running !== null) return;
    setRunning(pair.key);
    const done = (outcome: LinkOutcome) => {
      if (!mounted.current) return;
      // Only the last change's problems stay on screen.
      setProblems({ [pair.key]: outcome.problems });
      setRunning(null);
      setChanges((n) => n + 1);
    };
    const run = on ? linkPair(pair.a, pair.b, wallClock()) : unlinkPair(pair.a, pair.b, lists);
    void run.then(done, (error: unknown) =>
      done({ ok: false, problems: [error instanceof Error ? error.message : String(error)] }),
    );
  };

  return (
    <div className="fleet-links">
      <p className="fleet-links-explain">{linkExplain()}</p>
      {pairs.length > 0 && (
        <ul className="fleet-link-rows">
          {pairs.map((pair) => (
            <FleetLinkRow
              key={pair.key}
              pair={pair}
              lists={lists}
              now={now}
              busy={running !== null}
              problems={problems[pair.key] ?? []}
              onChange={(on) => change(pair, on)}
            />
          ))}
        </ul>
      )}
    </div>
  );
}

function FleetLinkRow(props: {
  pair: LinkPair;
  lists: PeerLists;
  now: number;
  busy: boolean;
  problems: readonly string[];
  onChange: (on: boolean) => void;
}) {
  const { pair, lists } = props;
  const state = pairState(pair.a, pair.b, lists);
  const on = state.kind === 'linked' || state.kind === 'one-sided';
  const status = pairStatus(pair, state, lists, props.now);
  // Turning a link off stays possible while one end is out of reach.
  const greyed = state.kind === 'unknown' || (pair.block !== null && !on);
  return (
    <li className="fleet-link-row">
      <div className="fleet-link-head">
        <span className="fleet-link-title">
          <bdi>{pair.a.name}</bdi> and <bdi>{pair.b.name}</bdi>
        </span>
        <Switch
          label={linkLabel(pair.a.name, pair.b.name)}
          className="fleet-link-switch"
          checked={on}
          disabled={greyed}
          hardDisabled={props.busy}
          onChange={props.onChange}
        />
      </div>
      {status !== null && <p className="fleet-link-status">{status}</p>}
      {state.kind === 'one-sided' && pair.block === null && (
        <div className="fleet-link-actions">
          <button
            type="button"
            className="button"
            disabled={props.busy}
            onClick={() => props.onChange(true)}
          >
            {linkAgain()}
          </button>
        </div>
      )}
      {props.problems.length > 0 && (
        <p className="fleet-link-problem" role="alert">
          {props.problems.join('. ')}
        </p>
      )}
    </li>
  );
}
