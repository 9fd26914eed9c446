// The review parts of "Fleet tools on {m}": "Review {n}…" while skills or plugins wait there, the
// machine's take-new-versions switch, the line of a new version that was not taken by itself, and
// "Check again" of a program a shared server or hook needs.

import { useMemo, useState } from 'react';
import type { DaemonInfo } from '../../../core/hello';
import type { MachineRequests } from '../../../machines/pool';
import { checkedLine } from '../../../machines/fleetOutsideWords';
import { isHookName } from '../../../fleet/capHooks';
import { parseTakeUpdates, reviewRows, reviewSourceOf } from '../../../fleet/capReview';
import { newVersionLine } from '../../../fleet/capReviewWords';
import { useCapRowsNow } from '../../../fleet/capMembersNow';
import {
  fleetContentCapabilities,
  type CapMember,
  type FleetCapabilityEntry,
} from '../../../fleet/fleetCaps';
import { supportsFleetCapsBulk, supportsFleetHooks } from '../../../fleet/fleetVersions';
import type { MergedRecord } from '../../../workspaces/carrier';
import { FleetReviewDialog as ToolsReviewDialog } from './FleetReviewDialog';
import { sendOf } from './FleetReviewBanners';
import { TakeUpdatesSwitch } from './TakeUpdatesSwitch';

/** "Review {n}…" and the take-new-versions switch of one machine's own page. */
export function MachineReview(props: {
  machine: string;
  hello: DaemonInfo;
  entries: readonly FleetCapabilityEntry[];
  record: MergedRecord;
  members: readonly CapMember[];
  requests: MachineRequests;
}) {
  const { hello, requests } = props;
  const caps = useMemo(() => fleetContentCapabilities(props.record.fields), [props.record]);
  const rows = useMemo(() => reviewRows(props.entries, caps), [props.entries, caps]);
  const capRows = useCapRowsNow();
  const member = props.members.find((m) => m.machineId === hello.machineId);
  const source = useMemo(
    () =>
      member === undefined
        ? null
        : reviewSourceOf({ ...member, name: props.machine }, sendOf(requests), hello),
    [member, props.machine, requests, hello],
  );
  const takeUpdates = parseTakeUpdates(
    capRows.find((r) => r.clientId === requests.machineId)?.updates,
  );
  const [open, setOpen] = useState(false);
  const nameOf = (id: string) => props.members.find((m) => m.machineId === id)?.name ?? null;
  return (
    <>
      {rows.length > 0 && source !== null && (
        <div className="fleet-card-actions">
          <button type="button" className="button" onClick={() => setOpen(true)}>
            Review {rows.length}…
          </button>
        </div>
      )}
      {supportsFleetCapsBulk(hello) && (
        <TakeUpdatesSwitch reported={takeUpdates} send={source?.takeUpdates} />
      )}
      {open && source !== null && (
        <ToolsReviewDialog
          source={source}
          rows={rows}
          also={[]}
          takeUpdates={takeUpdates}
          nameOf={nameOf}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
}

/** Why a new version of an approved skill or plugin waits, on the machine's own page. */
export function NewVersionLine(props: { entry: FleetCapabilityEntry }) {
  const { entry } = props;
  if (entry.kind !== 'skill' && entry.kind !== 'plugin') return null;
  if (entry.state !== 'needs_approval' || entry.approved_digest === undefined) return null;
  const update = typeof entry.update === 'string' ? entry.update : undefined;
  return (
    <p className="fleet-tool-state fleet-tool-warn">
      {newVersionLine(update as Parameters<typeof newVersionLine>[0])}
    </p>
  );
}

/** "Check again" of a program a stdio server or a hook needs and the machine does not find. */
export function CheckAgain(props: {
  entry: FleetCapabilityEntry;
  hello: DaemonInfo;
  requests: MachineRequests;
}) {
  const { entry } = props;
  const [checking, setChecking] = useState(false);
  const [said, setSaid] = useState<string | null>(null);
  const runs =
    (entry.kind === 'mcp' && entry.transport === 'stdio') ||
    (entry.kind === 'plugin' && isHookName(entry.name));
  if (entry.state !== 'missing_program' || !runs || !supportsFleetHooks(props.hello)) return null;
  const check = async () => {
    setChecking(true);
    setSaid(null);
    try {
      await props.requests.request('fleet.capability.recheck', {});
      setSaid(checkedLine(Date.now(), Date.now()));
    } catch (error) {
      setSaid(error instanceof Error ? error.message : String(error));
    } finally {
      setChecking(false);
    }
  };
  return (
    <div className="fleet-card-actions">
      <button type="button" className="button" disabled={checking} onClick={() => void check()}>
        {checking ? 'Checking again…' : 'Check again'}
      </button>
      {said !== null && (
        <span className="fleet-tool-line" role="status">
          {said}
        </span>
      )}
    </div>
  );
}
