// The fleet's Devices tab: each device the record lets use every machine, with its scopes and the
// exceptions per member, "Scopes…" to edit them, "Remove from all machines…" for another device
// and "Leave this fleet…" under this device's own entry. Whether a device is connected is read
// once per set of administered members ("devices.list" on each).

import './fleet.css';
import { useEffect, useState } from 'react';
import type { DaemonInfo } from '../../core/hello';
import {
  fleetDevicesView,
  notReachedNames,
  type FleetDeviceRow,
  type FleetDevicesView,
  type FleetWrite,
} from '../../fleet/fleetView';
import {
  codeOnlyPairingNote,
  noFleetDevicesTitle,
  ownAskPending,
  ownPairingNote,
  pairAgainNote,
  waitingToReach,
  asLine,
} from '../../machines/fleetWords';
import type { MachineRequests } from '../../machines/pool';
import { ownKeyStore, parseMemberDevices, useValueStore } from '../../workspaces/fleetApprovals';
import { useFleetMemberStates, useFleetRecord } from '../../workspaces/fleetCarrier';
import { revokedValue } from '../../workspaces/fleetApprovals';
import { FleetDeviceScopes } from './FleetDeviceScopes';

export const LEAVE_HINT = "Gives up this device's access on every machine.";
export const LEAVE_NOTE =
  'This device loses access on every machine of the fleet; members not reached yet are named until reached.';
export const OWN_LEFT = 'This device left the fleet';
export const removeAllNote = (name: string): string =>
  `${name} loses access on every machine; members not reached yet are named until reached.`;
export const noKeyToRemove = (name: string): string =>
  `${name} names no enrolment key in the fleet record, so no machine could tell which device to remove`;

const confirmLabel = (label: string): string => label.replace(/…$/, '?');

/** Keys of live pairings some administered member reports connected. */
function useConnectedKeys(
  view: FleetDevicesView,
  requestsFor: ((id: string) => MachineRequests) | undefined,
): ReadonlySet<string> {
  const admins = view.members.filter((m) => m.admin && m.clientId !== undefined);
  const signature = admins.map((m) => m.clientId).join(',');
  const [keys, setKeys] = useState<ReadonlySet<string>>(() => new Set());
  useEffect(() => {
    if (requestsFor === undefined || signature === '') return;
    let alive = true;
    void Promise.all(
      signature.split(',').map((id) =>
        requestsFor(id)
          .probe('devices.list')
          .then(parseMemberDevices, () => null),
      ),
    ).then((lists) => {
      if (!alive) return;
      const next = new Set<string>();
      for (const list of lists)
        for (const d of list?.devices ?? [])
          if (d.connected === true && !d.revoked && d.enroll_key !== undefined)
            next.add(d.enroll_key);
      setKeys(next);
    });
    return () => {
      alive = false;
    };
  }, [signature, requestsFor]);
  return keys;
}

export function FleetDevices(props: {
  fleet: string;
  rows: readonly { id: string; name: string }[];
  scopeOf: (id: string) => DaemonInfo | null;
  trustedIds: Readonly<Record<string, string>>;
  requestsFor?: (id: string) => MachineRequests;
  write: FleetWrite;
}) {
  const record = useFleetRecord();
  const states = useFleetMemberStates();
  const ownKey = useValueStore(ownKeyStore) ?? null;
  const base = {
    record,
    rows: props.rows,
    trustedIds: props.trustedIds,
    scopeOf: props.scopeOf,
    states,
    ownKey,
  };
  const first = fleetDevicesView({ ...base, connectedKeys: new Set() });
  const connectedKeys = useConnectedKeys(first, props.requestsFor);
  const view = fleetDevicesView({ ...base, connectedKeys });
  const [editing, setEditing] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const [waiting, setWaiting] = useState<Readonly<Record<string, string[]>>>({});
  const [errors, setErrors] = useState<Readonly<Record<string, string>>>({});
  const revoke = (row: FleetDeviceRow) => {
    const own = row.own;
    const options = own ? { ownEntry: row.field } : undefined;
    setErrors((e) => ({ ...e, [row.id]: '' }));
    props.write({ [row.field]: revokedValue(row.entry) }, options).then(
      (results) => {
        if (!results.some((r) => r.result === 'saved' || r.result === 'stale')) {
          const refused = results.find((r) => r.result === 'refused');
          setErrors((e) => ({
            ...e,
            [row.id]:
              refused?.result === 'refused'
                ? refused.message
                : 'This device may not change the fleet on any connected machine.',
          }));
          return;
        }
        setConfirming(null);
        setWaiting((w) => ({
          ...w,
          [own ? 'own' : row.id]: notReachedNames(results, view.members),
        }));
      },
      (e: unknown) =>
        setErrors((all) => ({ ...all, [row.id]: e instanceof Error ? e.message : String(e) })),
    );
  };
  const ownWaiting = waiting.own ?? [];
  return (
    <section className="fleet-devices" aria-label="Devices">
      {view.ownLeft && (
        <div className="fleet-card">
          <p className="fleet-card-title">{OWN_LEFT}</p>
          {ownWaiting.map((name) => (
            <p key={name} className="machine-note">
              {asLine(waitingToReach(name))}
            </p>
          ))}
        </div>
      )}
      {view.rows.length === 0 && !view.ownLeft && (
        <div className="fleet-card">
          <p className="fleet-card-title">{noFleetDevicesTitle()}</p>
          <p className="machine-note">
            {codeOnlyPairingNote()}
            {view.ownPairingOn.length > 0 ? ` ${ownPairingNote(view.ownPairingOn)}` : ''}
          </p>
          <p className="machine-note">
            {view.ownAsking ? ownAskPending(props.fleet) : pairAgainNote(props.fleet)}
          </p>
        </div>
      )}
      {view.rows.length > 0 && (
        <ul className="machine-rows fleet-device-rows">
          {view.rows.map((row) => {
            const removeLabel = row.own ? 'Leave this fleet…' : 'Remove from all machines…';
            const removeDenied = row.own
              ? undefined
              : (view.denied ??
                (row.entry.key === undefined ? noKeyToRemove(row.name) : undefined));
            const rowWaiting = [...row.waiting, ...(waiting[row.id] ?? []).map(waitingToReach)];
            const error = errors[row.id];
            return (
              <li key={row.id} className="machine-row fleet-device-row" data-device={row.id}>
                <div className="machine-row-head">
                  <span className="machine-row-name">{row.name}</span>
                  {row.own && <span className="pill">this device</span>}
                  {row.connected && <span className="pill fleet-connected">Connected</span>}
                  {!row.revoked && (
                    <span className="machine-row-actions">
                      <button
                        type="button"
                        className="button"
                        aria-label={`Scopes of ${row.name}…`}
                        disabled={view.denied !== undefined}
                        title={view.denied}
                        onClick={() => {
                          setConfirming(null);
                          setEditing(editing === row.id ? null : row.id);
                        }}
                      >
                        Scopes…
                      </button>
                      <button
                        type="button"
                        className="button"
                        aria-label={row.own ? removeLabel : `Remove ${row.name} from all machines…`}
                        disabled={removeDenied !== undefined}
                        title={removeDenied ?? (row.own ? LEAVE_HINT : undefined)}
                        onClick={() => {
                          setEditing(null);
                          setConfirming(row.id);
                        }}
                      >
                        {removeLabel}
                      </button>
                    </span>
                  )}
                </div>
                <p className="machine-note">{row.scopesLine}</p>
                {row.exceptions.map((line) => (
                  <p key={line} className="machine-note fleet-card-muted">
                    {line}
                  </p>
                ))}
                {rowWaiting.map((line) => (
                  <p key={line} className="machine-note fleet-card-warning">
                    {asLine(line)}
                  </p>
                ))}
                {row.own && !row.revoked && <p className="machine-note">{LEAVE_HINT}</p>}
                {editing === row.id && (
                  <FleetDeviceScopes
                    row={row}
                    members={view.members}
                    write={props.write}
                    onClose={() => setEditing(null)}
                  />
                )}
                {confirming === row.id && (
                  <div
                    className="machine-forget"
                    role="group"
                    aria-label={confirmLabel(removeLabel)}
                  >
                    <p className="machine-note">{row.own ? LEAVE_NOTE : removeAllNote(row.name)}</p>
                    <div className="machine-forget-actions">
                      <button type="button" className="button" onClick={() => setConfirming(null)}>
                        Cancel
                      </button>
                      <button
                        type="button"
                        className="button button-danger"
                        onClick={() => revoke(row)}
                      >
                        {confirmLabel(removeLabel)}
                      </button>
                    </div>
                  </div>
                )}
                {error !== undefined && error !== '' && (
                  <p className="settings-field-error" role="alert">
                    {error}
                  </p>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
