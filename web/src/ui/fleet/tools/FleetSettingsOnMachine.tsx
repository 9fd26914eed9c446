// "Settings" in a machine's "Fleet tools on {m}": how each shared permission list and the
// environment names stand there. An allow list is approved in a dialog that shows every rule and
// names the digest of exactly those rules; environment values are set write-only. Every request
// goes over this machine's own connection, one at a time per row.

import { useEffect, useMemo, useRef, useState } from 'react';
import { ControlError } from '../../../core/controlError';
import type { DaemonInfo } from '../../../core/hello';
import { asObject } from '../../../core/shape';
import { hasScope } from '../../../core/trust';
import { shownText } from '../../../fleet/capHooks';
import type { FleetCapabilityEntry } from '../../../fleet/fleetCaps';
import type { MachineRequests } from '../../../machines/pool';
import type { FieldStamp } from '../../../records/stamps';
import {
  CANNOT_COMPUTE,
  machineSettingsRows,
  SETTINGS_CHANGED,
  type EnvNameRow,
  type MachineSettingsRow,
} from '../../../settings/share/settingsLines';
import { settingsRulesDigest } from '../../../settings/share/sharedSettings';
import { ConfirmDialog, DialogShell } from '../../kit/DialogShell';
import { useRecordSettingsDigests } from './FleetSettingsRows';
import './fleetTools.css';
import './fleetSettings.css';

const toneClass = { ok: 'fleet-tool-ok', warn: 'fleet-tool-warn', muted: 'fleet-tool-muted' };

/** A request over the machine's own connection. */
export type SettingsSend = (type: string, params: Record<string, unknown>) => Promise<unknown>;

/** The machine's own requester, or null while it cannot take these requests from this device. */
export function settingsSend(
  hello: DaemonInfo | null,
  requests: MachineRequests | null,
): SettingsSend | null {
  if (hello === null || requests === null || !hasScope(hello, 'machine')) return null;
  return (type, params) =>
    requests.request(type as Parameters<MachineRequests['request']>[0], params);
}

const isChanged = (error: unknown) =>
  error instanceof ControlError &&
  error.code === 'invalid_state' &&
  asObject(error.data)?.reason === 'changed';

const messageOf = (error: unknown) => (error instanceof Error ? error.message : 'no answer');

export interface FleetSettingsOnMachineProps {
  machineName: string;
  /** The machine's report, every kind; settings entries are read here. */
  entries: readonly FleetCapabilityEntry[];
  record: { fields: Readonly<Record<string, FieldStamp>> };
  send: SettingsSend | null;
}

export function FleetSettingsOnMachine(props: FleetSettingsOnMachineProps) {
  const { fields } = props.record;
  const digests = useRecordSettingsDigests(fields);
  const rows = useMemo(
    () => machineSettingsRows(props.entries, fields, digests, props.machineName),
    [props.entries, fields, digests, props.machineName],
  );
  if (rows.length === 0) return null;
  return (
    <div className="fleet-settings" aria-labelledby="fleet-settings-on-title">
      <h4 className="fleet-tool-subhead" id="fleet-settings-on-title">
        Settings
      </h4>
      <ul className="fleet-tool-rows">
        {rows.map((row) =>
          row.list === 'env' ? (
            <EnvRow key={row.key} row={row} machine={props.machineName} send={props.send} />
          ) : (
            <PermissionRow key={row.key} row={row} machine={props.machineName} send={props.send} />
          ),
        )}
      </ul>
    </div>
  );
}

function PermissionRow(props: {
  row: MachineSettingsRow;
  machine: string;
  send: SettingsSend | null;
}) {
  const { row, machine, send } = props;
  const reported = row.entry.digest;
  const [busy, setBusy] = useState(false);
  const [said, setSaid] = useState<string | null>(null);
  // The report digest a "changed" refusal was for: Approve stays off until the report moves on.
  const [latched, setLatched] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const held = latched !== null && latched === reported;
  const enabled = row.approve === 'offer' && row.current && !held && send !== null;
  // The dialog closes by itself once the approval stops being offered; a report naming another
  // digest ends the latch (and its message).
  if (open && !enabled) setOpen(false);
  const [seen, setSeen] = useState(reported);
  if (seen !== reported) {
    setSeen(reported);
    setLatched(null);
  }

  const decide = async (state: 'approved' | 'declined' | 'none') => {
    if (send === null) return;
    setOpen(false);
    setSaid(null);
    setBusy(true);
    const sentFor = reported ?? null;
    try {
      const params: Record<string, unknown> = { key: row.key, state };
      if (state === 'approved') {
        const digest = await settingsRulesDigest(row.rules);
        if (digest === null) {
          setSaid(CANNOT_COMPUTE);
          return;
        }
        params.digest = digest;
      }
      await send('fleet.capability.approval', params);
    } catch (error) {
      if (isChanged(error)) setLatched(sentFor);
      else setSaid(messageOf(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <li className={`fleet-tool-row${row.tone === 'muted' ? ' fleet-settings-muted' : ''}`}>
      <p className={`fleet-tool-state ${toneClass[row.tone]}`}>{row.line}</p>
      {(row.approve === 'stale' || held) && (
        <p className="fleet-tool-state fleet-tool-warn" role="status">
          {SETTINGS_CHANGED}
        </p>
      )}
      {row.approve === 'offer' && (
        <div className="fleet-card-actions">
          <button
            type="button"
            className="button button-primary"
            disabled={!enabled || busy}
            onClick={() => setOpen(true)}
          >
            Approve…
          </button>
        </div>
      )}
      {row.undo && (
        <div className="fleet-card-actions">
          <button
            type="button"
            className="button"
            disabled={busy || send === null}
            onClick={() => void decide('none')}
          >
            Undo
          </button>
        </div>
      )}
      {said !== null && (
        <p className="fleet-tool-state fleet-tool-warn" role="status">
          {said}
        </p>
      )}
      {open && (
        <AllowRulesDialog
          machine={machine}
          rules={row.rules}
          added={row.entry.added ?? []}
          onDecline={() => void decide('declined')}
          onApprove={() => void decide('approved')}
          onClose={() => setOpen(false)}
        />
      )}
    </li>
  );
}

/** Every rule of the record's allow list; closing it decides nothing. */
export function AllowRulesDialog(props: {
  machine: string;
  rules: readonly string[];
  added: readonly string[];
  onDecline: () => void;
  onApprove: () => void;
  onClose: () => void;
}) {
  const decline = useRef<HTMLButtonElement>(null);
  const added = new Set(props.added);
  return (
    <DialogShell
      title={`Allow rules on ${props.machine}`}
      width="regular"
      scrim="above"
      focusRef={decline}
      onCancel={props.onClose}
    >
      <p className="dialog-body">
        Allow rules let agents act without asking. Approve them for {props.machine}?
      </p>
      <ul className="fleet-settings-rules">
        {props.rules.map((rule, i) => (
          <li key={`${i}:${rule}`} className="fleet-tool-line fleet-tool-mono">
            <span className="fleet-settings-rule">{shownText(rule)}</span>
            {added.has(rule) && <span className="fleet-tool-badge">new</span>}
          </li>
        ))}
      </ul>
      <div className="dialog-actions">
        <button ref={decline} type="button" className="button" onClick={props.onDecline}>
          Decline
        </button>
        <button type="button" className="button button-primary" onClick={props.onApprove}>
          Approve
        </button>
      </div>
    </DialogShell>
  );
}

function EnvRow(props: { row: MachineSettingsRow; machine: string; send: SettingsSend | null }) {
  const { row, machine, send } = props;
  const [busy, setBusy] = useState(false);
  const [said, setSaid] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [clearing, setClearing] = useState<string | null>(null);

  const setValue = async (name: string, value: string | null) => {
    if (send === null) return;
    setSaid(null);
    setBusy(true);
    try {
      await send('fleet.capability.key', { key: row.key, name, binding: 'env', value });
      setSaid(value === null ? `${name} cleared.` : `${name} saved.`);
    } catch (error) {
      setSaid(isChanged(error) ? SETTINGS_CHANGED : messageOf(error));
    } finally {
      setBusy(false);
    }
  };
  const off = busy || send === null;

  return (
    <li className={`fleet-tool-row${row.tone === 'muted' ? ' fleet-settings-muted' : ''}`}>
      <p className={`fleet-tool-state ${toneClass[row.tone]}`}>{row.line}</p>
      {row.names.length > 0 && (
        <ul className="fleet-settings-names">
          {row.names.map((n) => (
            <EnvName
              key={n.name}
              item={n}
              machine={machine}
              off={off}
              editing={editing === n.name}
              onEdit={() => setEditing(n.name)}
              onCancelEdit={() => setEditing(null)}
              onSave={(value) => {
                setEditing(null);
                void setValue(n.name, value);
              }}
              onClear={() => setClearing(n.name)}
            />
          ))}
        </ul>
      )}
      {said !== null && (
        <p className="fleet-tool-line" role="status">
          {said}
        </p>
      )}
      {clearing !== null && (
        <ConfirmDialog
          title={`Clear ${shownText(clearing)} on ${machine}?`}
          body="Sessions there start without it until a value is set."
          confirmLabel="Clear"
          onCancel={() => setClearing(null)}
          onConfirm={() => {
            const name = clearing;
            setClearing(null);
            void setValue(name, null);
          }}
        />
      )}
    </li>
  );
}

function EnvName(props: {
  item: EnvNameRow;
  machine: string;
  off: boolean;
  editing: boolean;
  onEdit: () => void;
  onCancelEdit: () => void;
  onSave: (value: string) => void;
  onClear: () => void;
}) {
  const { item, machine } = props;
  const name = shownText(item.name);
  return (
    <li className="fleet-settings-name">
      <div className="fleet-tool-key">
        <span className="fleet-tool-mono">{name}</span>
        {item.state === 'missing' ? (
          <span className="fleet-tool-warn">not set here</span>
        ) : (
          <span className="fleet-tool-ok">set</span>
        )}
        {item.state === 'missing' && !props.editing && (
          <button type="button" className="button" disabled={props.off} onClick={props.onEdit}>
            Set value…
          </button>
        )}
        {item.state === 'stored' && !props.editing && (
          <>
            <button type="button" className="button" disabled={props.off} onClick={props.onEdit}>
              Replace
            </button>
            <button type="button" className="button" disabled={props.off} onClick={props.onClear}>
              Clear
            </button>
          </>
        )}
      </div>
      {props.editing && (
        <EnvValueField
          name={item.name}
          machine={machine}
          off={props.off}
          onSave={props.onSave}
          onCancel={props.onCancelEdit}
        />
      )}
    </li>
  );
}

function EnvValueField(props: {
  name: string;
  machine: string;
  off: boolean;
  onSave: (value: string) => void;
  onCancel: () => void;
}) {
  const [value, setValue] = useState('');
  const field = useRef<HTMLInputElement>(null);
  // The button that opened the field is gone, so the field takes the focus.
  useEffect(() => field.current?.focus(), []);
  const id = `env-value-${props.name}`;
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
      <label htmlFor={id}>
        Value of {shownText(props.name)} on {props.machine}
      </label>
      <input
        id={id}
        type="password"
        className="input"
        ref={field}
        autoComplete="off"
        value={value}
        disabled={props.off}
        onChange={(e) => setValue(e.target.value)}
      />
      <button type="submit" className="button" disabled={props.off || value === ''}>
        Save
      </button>
      <button type="button" className="button" onClick={props.onCancel}>
        Cancel
      </button>
      <p className="fleet-tool-line">Kept only on {props.machine} and never shown again.</p>
    </form>
  );
}
