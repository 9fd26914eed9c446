// "Fleet tools on {m}" on a member's own machine page: how each shared tool stands there, with
// its approval, its keys and a way back for one kept off. An approval names what this page shows
// (the digest computed here, or the field's content digest once its file list is verified), and a
// key is sent with the binding of what the page shows, so neither lands on another definition.

import { useMemo, useRef, useState } from 'react';
import type { DaemonInfo } from '../../../core/hello';
import type { MachineRequests } from '../../../machines/pool';
import { namesAnd } from '../../../machines/nameLists';
import { useCapBinding, useCapDigest } from '../../../fleet/capDigests';
import { useCapRowsNow } from '../../../fleet/capMembersNow';
import {
  commandLine,
  machineCapabilityRows,
  machineCapabilitySummary,
  valuesLine,
  type MachineCapRow,
} from '../../../fleet/capRows';
import {
  allFleetCapabilities,
  capMembers,
  fleetCapabilityEntries,
  type FleetCapability,
} from '../../../fleet/fleetCaps';
import {
  FLEET_CAPS_MIN_VERSION,
  FLEET_CODEX_MIN_VERSION,
  versionAtLeast,
} from '../../../fleet/fleetVersions';
import type { MachineIds } from '../../../machines/identities';
import { hasMachineSettings } from '../../../settings/share/settingsLines';
import type { MergedRecord } from '../../../workspaces/carrier';
import { useFleetRecord } from '../../../workspaces/fleetCarrier';
import { ConfirmDialog } from '../../kit/DialogShell';
import { ContentChecks, useContentCheck } from './ContentApproval';
import { FleetSettingsOnMachine, settingsSend } from './FleetSettingsOnMachine';
import { useKeyFocusTaker } from './keyFocus';
import { HookRowsOnMachine, isHookRow } from './HookRows';
import { ManifestList } from './ManifestList';
import { CheckAgain, MachineReview, NewVersionLine } from './OnMachineReview';
import { refusalWhy } from './refusalWhy';
import './fleetTools.css';

export { ManifestList };

const toneClass = { ok: 'fleet-tool-ok', warn: 'fleet-tool-warn', muted: 'fleet-tool-muted' };

export interface FleetToolsOnMachineProps {
  machine: string;
  hello: DaemonInfo;
  /** The tree's `fleet_capabilities`. */
  report: unknown;
  record: MergedRecord;
  requests: MachineRequests;
  trustedIds: MachineIds;
  /** The first workspace on the machine, where adapting a hook opens its pane. */
  workspaceId?: string | null;
  /** The other members' request paths, for "Also approve on {m}". */
  requestsFor?: (clientId: string) => MachineRequests;
}

/** The reach line, by what the daemon gives to which sessions. */
export function reachLine(machine: string, version: string | undefined): string {
  return version !== undefined && versionAtLeast(version, FLEET_CODEX_MIN_VERSION)
    ? `Tarvo adds shared MCP servers and skills to Claude and Codex sessions it starts on ${machine}. Plugins, hooks and shared settings are Claude only.`
    : `These reach the agent sessions Tarvo starts on ${machine}, their sub-agents included. Plain claude in a terminal pane keeps only this machine's own tools.`;
}

/** "Shared by {device} from {machine}." with the names known; none with neither. */
export function sharedByLine(cap: FleetCapability, nameOf: (id: string) => string | null) {
  const from = cap.sharedFrom === undefined ? null : nameOf(cap.sharedFrom);
  const by = cap.sharedBy === undefined || cap.sharedBy === '' ? null : cap.sharedBy;
  if (by !== null && from !== null) return `Shared by ${by} from ${from}.`;
  if (from !== null) return `Shared from ${from}.`;
  return by !== null ? `Shared by ${by}.` : null;
}

export function FleetToolsOnMachine(props: FleetToolsOnMachineProps) {
  const { machine, record } = props;
  const rows = useCapRowsNow();
  const members = useMemo(
    () => capMembers({ record, rows, trustedIds: props.trustedIds }),
    [record, rows, props.trustedIds],
  );
  const caps = useMemo(() => allFleetCapabilities(record.fields), [record]);
  const entries = useMemo(() => fleetCapabilityEntries(props.report), [props.report]);
  const version = props.hello.build?.version;
  const old = version !== undefined && !versionAtLeast(version, FLEET_CAPS_MIN_VERSION);
  const list = machineCapabilityRows(entries, caps, machine, members);
  const sectionRef = useRef<HTMLElement>(null);
  useKeyFocusTaker(sectionRef, props.hello.machineId);
  if (old || (list.length === 0 && !hasMachineSettings(entries))) return null;
  const nameOf = (id: string) => members.find((m) => m.machineId === id)?.name ?? null;
  return (
    <section
      ref={sectionRef}
      className="settings-group fleet-tools"
      aria-labelledby="fleet-tools-on-title"
    >
      <h3 className="settings-group-title" id="fleet-tools-on-title">
        Fleet tools on {machine}
      </h3>
      {list.length > 0 && <p className="machine-note">{machineCapabilitySummary(list)}</p>}
      <MachineReview {...props} entries={entries} members={members} />
      <ul className="fleet-tool-rows">
        {list
          .filter((row) => !isHookRow(row))
          .map((row) => (
            <OnMachineRow
              key={row.entry.key}
              row={row}
              machine={machine}
              requests={props.requests}
              hello={props.hello}
              sharedBy={row.cap === undefined ? null : sharedByLine(row.cap, nameOf)}
            />
          ))}
      </ul>
      <HookRowsOnMachine
        rows={list.filter(isHookRow)}
        machine={machine}
        hello={props.hello}
        requests={props.requests}
        workspaceId={props.workspaceId ?? null}
        nameOf={nameOf}
      />
      <FleetSettingsOnMachine
        machineName={machine}
        entries={entries}
        record={record}
        send={settingsSend(props.hello, props.requests)}
      />
      <p className="machine-note">{reachLine(machine, version)}</p>
    </section>
  );
}

function OnMachineRow(props: {
  row: MachineCapRow;
  machine: string;
  requests: MachineRequests;
  hello: DaemonInfo;
  sharedBy: string | null;
}) {
  const { row, machine, requests } = props;
  const { entry, cap } = row;
  const [busy, setBusy] = useState(false);
  const [said, setSaid] = useState<string | null>(null);
  const send = async (
    type: 'fleet.capability.approval' | 'fleet.capability.key',
    params: object,
    done: string,
  ) => {
    setBusy(true);
    setSaid(null);
    try {
      await requests.request(type, params as Record<string, unknown>);
      setSaid(done);
    } catch (error) {
      const why = refusalWhy(error);
      setSaid(
        why === 'holds another version'
          ? `${machine} holds another version of this server. Look again once it catches up.`
          : why,
      );
    } finally {
      setBusy(false);
    }
  };
  const waiting = entry.state === 'needs_approval' && cap !== undefined;
  const missing = entry.state === 'missing_secret' || waiting ? (entry.missing ?? []) : [];
  return (
    <li className="fleet-tool-row" data-cap-key={entry.key}>
      <div className="fleet-tool-title">
        <bdi className="fleet-tool-name">{entry.name}</bdi>
        <span className={`fleet-tool-state ${toneClass[row.tone]}`}>{row.label}</span>
      </div>
      <NewVersionLine entry={entry} />
      <CheckAgain entry={entry} hello={props.hello} requests={requests} />
      {waiting && (
        <ApproveHere
          cap={cap}
          reported={entry.digest}
          machine={machine}
          step={missing.length > 0}
          sharedBy={props.sharedBy}
          busy={busy}
          requests={requests}
          onSend={(state, digest) =>
            void send(
              'fleet.capability.approval',
              digest === undefined ? { key: entry.key, state } : { key: entry.key, state, digest },
              state === 'approved' ? `Approved on ${machine}.` : `Kept off ${machine}.`,
            )
          }
        />
      )}
      {cap?.kind === 'mcp' && (missing.length > 0 || (entry.stored ?? []).length > 0) && (
        <Keys
          cap={cap}
          reportedBinding={entry.binding ?? (cap.transport === 'stdio' ? entry.digest : undefined)}
          missing={missing}
          stored={entry.stored ?? []}
          machine={machine}
          step={waiting && missing.length > 0}
          busy={busy}
          onKey={(name, binding, value) =>
            void send(
              'fleet.capability.key',
              { key: entry.key, name, binding, value },
              value === null ? `${name} cleared.` : `${name} saved.`,
            )
          }
        />
      )}
      {entry.state === 'declined' && (
        <div className="fleet-card-actions">
          <button
            type="button"
            className="button"
            disabled={busy}
            onClick={() =>
              void send(
                'fleet.capability.approval',
                { key: entry.key, state: 'none' },
                `Allowed again on ${machine}.`,
              )
            }
          >
            Allow again
          </button>
        </div>
      )}
      {said !== null && (
        <p className="fleet-tool-line" role="status">
          {said}
        </p>
      )}
    </li>
  );
}

function ApproveHere(props: {
  cap: FleetCapability;
  reported: string | undefined;
  machine: string;
  step: boolean;
  sharedBy: string | null;
  busy: boolean;
  requests: MachineRequests;
  onSend: (state: 'approved' | 'declined', digest?: string) => void;
}) {
  const { cap, machine } = props;
  const stdio = cap.kind === 'mcp' && cap.transport === 'stdio' ? cap : null;
  const computed = useCapDigest(stdio);
  const content = cap.kind === 'mcp' ? null : cap;
  // A skill or plugin is approved only once its list is verified against the digest and matches
  // the field's claims, and a hook's commands are read, as Approve on all machines does.
  const check = useContentCheck(content, machine, props.requests);
  const shown = cap.kind === 'mcp' ? computed : cap.digest;
  const differs = shown !== null && props.reported !== undefined && shown !== props.reported;
  const ready = shown !== null && shown === props.reported && (content === null || check.ready);
  return (
    <div className="fleet-tool-approve">
      <p className="fleet-tool-state fleet-tool-strong">
        {props.step ? '1. ' : ''}
        {cap.kind === 'mcp'
          ? `Approve what runs on ${machine}`
          : `Approve what loads on ${machine}`}
      </p>
      {cap.kind === 'mcp' && (
        <>
          <pre className="fleet-tool-command">{commandLine(cap)}</pre>
          {valuesLine(cap, 'this machine') !== null && (
            <p className="fleet-tool-line fleet-tool-mono">{valuesLine(cap, 'this machine')}</p>
          )}
        </>
      )}
      {content !== null && <ContentChecks confirm={check} lineClass="fleet-tool-line" />}
      {props.sharedBy !== null && <p className="fleet-tool-line">{props.sharedBy}</p>}
      {differs && (
        <p className="fleet-tool-state fleet-tool-warn">
          {machine} holds another version of this server. Look again once it catches up.
        </p>
      )}
      <div className="fleet-card-actions">
        <button
          type="button"
          className="button"
          disabled={props.busy}
          onClick={() => props.onSend('declined')}
        >
          Not on this machine
        </button>
        <button
          type="button"
          className="button button-primary"
          disabled={props.busy || !ready}
          onClick={() => shown !== null && props.onSend('approved', shown)}
        >
          Approve on {machine}
        </button>
      </div>
    </div>
  );
}

function Keys(props: {
  cap: FleetCapability & { kind: 'mcp' };
  reportedBinding: string | undefined;
  missing: readonly string[];
  stored: readonly string[];
  machine: string;
  step: boolean;
  busy: boolean;
  onKey: (name: string, binding: string, value: string | null) => void;
}) {
  const { cap, machine } = props;
  const binding = useCapBinding(cap);
  const usable = binding !== null && binding === props.reportedBinding;
  const [clearing, setClearing] = useState<string | null>(null);
  const [replacing, setReplacing] = useState<ReadonlySet<string>>(new Set());
  const fields = [...props.missing, ...props.stored.filter((s) => replacing.has(s))];
  return (
    <div className="fleet-tool-keys">
      {cap.transport !== 'stdio' && cap.url !== undefined && (
        <p className="fleet-tool-line">Its keys are sent to {cap.url}</p>
      )}
      {binding !== null && props.reportedBinding !== undefined && !usable && (
        <p className="fleet-tool-state fleet-tool-warn">
          {machine} holds another version of this server. Look again once it catches up.
        </p>
      )}
      {fields.map((name) => (
        <KeyField
          key={name}
          name={name}
          machine={machine}
          step={props.step}
          disabled={!usable || props.busy}
          onSave={(value) => binding !== null && props.onKey(name, binding, value)}
        />
      ))}
      {props.stored
        .filter((s) => !replacing.has(s))
        .map((name) => (
          <div key={name} className="fleet-tool-key">
            <span>
              {name} is set on {machine}
            </span>
            <button
              type="button"
              className="button"
              disabled={!usable || props.busy}
              onClick={() => setReplacing(new Set([...replacing, name]))}
            >
              Replace
            </button>
            <button
              type="button"
              className="button"
              disabled={!usable || props.busy}
              onClick={() => setClearing(name)}
            >
              Clear
            </button>
          </div>
        ))}
      {clearing !== null && (
        <ConfirmDialog
          title={`Clear ${clearing} on ${machine}?`}
          body="The server will lack it until a new value is set."
          confirmLabel="Clear"
          onCancel={() => setClearing(null)}
          onConfirm={() => {
            const name = clearing;
            setClearing(null);
            if (binding !== null) props.onKey(name, binding, null);
          }}
        />
      )}
      {props.missing.length > 1 && (
        <p className="fleet-tool-line">Needs {namesAnd(props.missing)}.</p>
      )}
    </div>
  );
}

function KeyField(props: {
  name: string;
  machine: string;
  step: boolean;
  disabled: boolean;
  onSave: (value: string) => void;
}) {
  const [value, setValue] = useState('');
  const label = `Set ${props.name} on ${props.machine}`;
  return (
    <form
      className="fleet-tool-key"
      onSubmit={(e) => {
        e.preventDefault();
        if (value === '') return;
        const sent = value;
        // The value leaves the page the moment it is sent.
        setValue('');
        props.onSave(sent);
      }}
    >
      <label className="fleet-tool-strong" htmlFor={`key-${props.name}`}>
        {props.step ? '2. ' : ''}
        {label}
      </label>
      <input
        id={`key-${props.name}`}
        type="password"
        className="input"
        autoComplete="off"
        placeholder="Paste the value"
        value={value}
        disabled={props.disabled}
        onChange={(e) => setValue(e.target.value)}
      />
      <button type="submit" className="button" disabled={props.disabled || value === ''}>
        Save key
      </button>
      <p className="fleet-tool-line">
        Kept only on {props.machine} and never shown again. A {props.name} in the daemon&apos;s own
        environment works too.
      </p>
    </form>
  );
}

/** The section on a member's page: while it is in the one visible fleet and its tools are read. */
export function FleetToolsOnMachineSlot(props: {
  machine: string;
  hello: DaemonInfo;
  report: unknown;
  requests: MachineRequests;
  trustedIds?: MachineIds;
  workspaceId?: string | null;
  requestsFor?: (clientId: string) => MachineRequests;
}) {
  const record = useFleetRecord();
  if (record === null) return null;
  return <FleetToolsOnMachine {...props} record={record} trustedIds={props.trustedIds ?? {}} />;
}
