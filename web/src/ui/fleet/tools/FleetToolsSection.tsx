// "Agent tools for the fleet" on Settings > Machines: one row per shared tool with how it stands
// on each member, its Machines chip and More menu, select mode for many at once, and Approve on all
// machines for a tool that waits. Every change goes through the one write path, checked
// against the record's budget first.

import { useCallback, useMemo, useState } from 'react';
import type { DaemonInfo } from '../../../core/hello';
import type { MachineIds } from '../../../machines/identities';
import type { MachineRequests } from '../../../machines/pool';
import { useCapBindings } from '../../../fleet/capDigests';
import { useCapRowsNow } from '../../../fleet/capMembersNow';
import {
  approveBanner,
  budgetRefusal,
  capWriteFits,
  filterCapRows,
  fleetCapabilityRows,
  headLineOf,
  machinesValues,
  orderedMachines,
  stopValues,
  tooOldLine,
  useCapFieldsSave,
  type CapRow,
  type CapSaveOutcome,
  type CapWrite,
} from '../../../fleet/capRows';
import {
  canReadCapabilities,
  capMembers,
  fleetCapabilities,
  type CapMachines,
  type CapMember,
  type CapMemberRow,
} from '../../../fleet/fleetCaps';
import { CAP_BUDGET, CAP_BUDGET_OLD } from '../../../settings/share/capBudget';
import type { MergedRecord } from '../../../workspaces/carrier';
import { useFleetRecord, writeFleetFields } from '../../../workspaces/fleetCarrier';
import { ConfirmDialog } from '../../kit/DialogShell';
import { ApproveAllDialog } from './ApproveAllDialog';
import { FleetReviewBanners } from './FleetReviewBanners';
import { SetKeyLinks, ToolMoreMenu, ToolUpdatedLine } from './FleetToolRowParts';
import { MachinesChip } from './MachinesChip';
import { hooksLast } from '../../../fleet/hookRows';
import { HooksHeading } from './HookRows';
import { FleetSettingsRows, hasSharedSettings } from './FleetSettingsRows';
import './fleetTools.css';

export interface FleetToolsSectionProps {
  record: MergedRecord;
  rows: readonly CapMemberRow[];
  trustedIds: MachineIds;
  requestsFor?: (clientId: string) => MachineRequests;
  write: CapWrite;
}

const toneClass = { ok: 'fleet-tool-ok', warn: 'fleet-tool-warn', muted: 'fleet-tool-muted' };

export function FleetToolsSection(props: FleetToolsSectionProps) {
  const { record } = props;
  const members = useMemo(
    () => capMembers({ record, rows: props.rows, trustedIds: props.trustedIds }),
    [record, props.rows, props.trustedIds],
  );
  const servers = useMemo(() => fleetCapabilities(record.fields), [record]);
  const current = useCapBindings(servers);
  const rows = useMemo(
    () => fleetCapabilityRows(record, members, current),
    [record, members, current],
  );
  const budget = members.every((m) => m.bulk) ? CAP_BUDGET : CAP_BUDGET_OLD;
  const nameOf = useCallback(
    (machineId: string) => members.find((m) => m.machineId === machineId)?.name ?? machineId,
    [members],
  );
  const guard = useCallback(
    (values: Record<string, unknown>) =>
      capWriteFits(record.fields, values, budget) ? null : budgetRefusal(budget),
    [record, budget],
  );
  const save = useCapFieldsSave(props.write, nameOf, guard);
  const [selecting, setSelecting] = useState(false);
  const [filter, setFilter] = useState('');
  const [selected, setSelected] = useState<ReadonlySet<string>>(new Set());
  const [outcome, setOutcome] = useState<CapSaveOutcome | null>(null);
  const [approving, setApproving] = useState<CapRow | null>(null);

  const run = async (values: Record<string, unknown>): Promise<boolean> => {
    const got = await save(values);
    setOutcome(got);
    return got.saved;
  };
  const grouped = hooksLast(selecting ? filterCapRows(rows, filter) : rows);
  const shown = grouped.rows;
  const old = tooOldLine(members);
  const picked = rows.filter((r) => selected.has(r.key));

  return (
    <section className="settings-group fleet-tools" aria-labelledby="fleet-tools-title">
      <div className="fleet-tools-head">
        <h3 className="settings-group-title" id="fleet-tools-title">
          Agent tools for the fleet
        </h3>
        {rows.length > 0 && (
          <button
            type="button"
            className="button"
            onClick={() => {
              setSelecting(!selecting);
              setSelected(new Set());
              setFilter('');
            }}
          >
            {selecting ? 'Done selecting' : 'Select'}
          </button>
        )}
      </div>
      <p className="machine-note">{headLineOf(record.fields, budget)}</p>
      {old !== null && <p className="machine-note fleet-tool-warn">{old}</p>}
      {outcome !== null && !outcome.saved && (
        <p className="machine-note fleet-tool-warn" role="alert">
          {outcome.problem}
        </p>
      )}
      {outcome?.saved === true && outcome.notice !== null && (
        <p className="machine-note fleet-tool-muted">{outcome.notice}</p>
      )}
      <FleetReviewBanners
        record={record}
        members={members}
        rows={props.rows}
        requestsFor={props.requestsFor}
      />
      {selecting && (
        <SelectTools
          filter={filter}
          onFilter={setFilter}
          shown={shown.length}
          onSelectAll={() => setSelected(new Set(shown.map((r) => r.key)))}
        />
      )}
      {selecting && picked.length > 0 && (
        <SelectBar
          rows={picked}
          members={members}
          onMachines={async (machines) => {
            const ordered = orderedMachines(machines, record.fields);
            if (await run(machinesValues(picked, ordered))) setSelected(new Set());
          }}
          onStop={async () => {
            if (await run(stopValues(picked))) setSelected(new Set());
          }}
        />
      )}
      {rows.length === 0 ? (
        !hasSharedSettings(record.fields) && (
          <p className="machine-note">Nothing is shared with the fleet yet.</p>
        )
      ) : (
        <ul className="fleet-tool-rows">
          {shown.flatMap((row) => [
            row.key === grouped.firstHook && <HooksHeading key="hooks" />,
            <li key={row.key} className="fleet-tool-row">
              <div className="fleet-tool-title">
                {selecting && (
                  <input
                    type="checkbox"
                    aria-label={`Select ${row.name}`}
                    checked={selected.has(row.key)}
                    onChange={(e) => {
                      const next = new Set(selected);
                      if (e.target.checked) next.add(row.key);
                      else next.delete(row.key);
                      setSelected(next);
                    }}
                  />
                )}
                <bdi className="fleet-tool-name">{row.name}</bdi>
                <span className="fleet-tool-badge">{row.badge}</span>
                <MachinesChip
                  label={row.chip}
                  title={`Machines for ${row.name}`}
                  machines={row.cap.machines}
                  members={members}
                  onApply={(machines) =>
                    run(machinesValues([row], orderedMachines(machines, record.fields)))
                  }
                />
                <ToolMoreMenu row={row} onRemove={() => run(stopValues([row]))} />
              </div>
              <p className="fleet-tool-line fleet-tool-mono">{row.line}</p>
              {row.lines.map((line) => (
                <p key={line.text} className={`fleet-tool-state ${toneClass[line.tone]}`}>
                  {line.text}
                </p>
              ))}
              <ToolUpdatedLine row={row} members={members} />
              <SetKeyLinks row={row} />
              {row.waiting.length > 0 && (
                <div className="fleet-tool-banner" role="status">
                  <p className="fleet-tool-line">{approveBanner(row)}</p>
                  <button type="button" className="button" onClick={() => setApproving(row)}>
                    Approve on all machines…
                  </button>
                </div>
              )}
            </li>,
          ])}
        </ul>
      )}
      <FleetSettingsRows record={record} members={members} />
      {approving !== null && (
        <ApproveAllDialog
          key={approving.key}
          row={rows.find((r) => r.key === approving.key) ?? approving}
          shown={current[approving.key] ?? null}
          requestsFor={props.requestsFor}
          onClose={() => setApproving(null)}
        />
      )}
    </section>
  );
}

export function SelectTools(props: {
  filter: string;
  onFilter: (text: string) => void;
  shown: number;
  onSelectAll: () => void;
}) {
  return (
    <div className="fleet-tool-select">
      <input
        type="search"
        className="input"
        aria-label="Filter tools"
        placeholder="Filter tools"
        value={props.filter}
        onChange={(e) => props.onFilter(e.target.value)}
      />
      <button type="button" className="button" onClick={props.onSelectAll}>
        Select all shown ({props.shown})
      </button>
    </div>
  );
}

export function SelectBar(props: {
  rows: readonly CapRow[];
  members: readonly CapMember[];
  onMachines: (machines: CapMachines) => Promise<void>;
  onStop: () => Promise<void>;
}) {
  const n = props.rows.length;
  const [asking, setAsking] = useState(false);
  return (
    <div className="fleet-tool-bar" role="toolbar" aria-label="Selected tools">
      <span>{n} selected</span>
      <MachinesChip
        label="Machines"
        title={`Machines for ${n} selected`}
        applyLabel={`Apply to ${n}`}
        machines="all"
        members={props.members}
        onApply={async (machines) => {
          await props.onMachines(machines);
          return true;
        }}
      />
      <button type="button" className="button button-danger" onClick={() => setAsking(true)}>
        Stop sharing {n}…
      </button>
      {asking && (
        <ConfirmDialog
          title={`Stop sharing ${n} ${n === 1 ? 'tool' : 'tools'} with the fleet?`}
          body="Each one is removed from the fleet. Nothing is deleted from the machines that shared it."
          confirmLabel="Stop sharing"
          onCancel={() => setAsking(false)}
          onConfirm={() => {
            setAsking(false);
            void props.onStop();
          }}
        />
      )}
    </div>
  );
}

/** The section where Settings > Machines shows it: one fleet visible and its tools readable. */
export function FleetToolsSlot(props: {
  scopeOf: (clientId: string) => DaemonInfo | null;
  trustedIds?: MachineIds;
  requestsFor?: (clientId: string) => MachineRequests;
}) {
  const record = useFleetRecord();
  const rows = useCapRowsNow();
  if (record === null || !canReadCapabilities(record, props.scopeOf)) return null;
  return (
    <FleetToolsSection
      record={record}
      rows={rows}
      trustedIds={props.trustedIds ?? {}}
      requestsFor={props.requestsFor}
      write={(values) => writeFleetFields(values)}
    />
  );
}
