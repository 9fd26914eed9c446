// The Providers page's part across machines, top to bottom: the head with "Update all machines",
// "New sessions start with", the Logins grid, one row per CLI, the pointer to the machine pages,
// and the details dialog of the open row with its machine latched when the row opened.

import { useEffect, useId, useMemo, useRef, useState } from 'react';
import { setPreference, usePreferences } from '../../../settings/preferences';
import { useCliVersions } from '../../../settings/cliVersions';
import {
  subscribeProviderDetailsAsk,
  takeProviderDetailsAsk,
} from '../../../settings/providerDetailsAsk';
import type { SettingsMachine } from '../../../settings/machinePages';
import { machinesBehind, updateAllSkips } from '../../../settings/machineList';
import type { MachineRefreshApi } from '../../../machines/refresh';
import { Select } from '../../kit/controls';
import { useSecondClock } from '../../kit/secondClock';
import { MachineUpdateSheet } from '../machines/MachinesPanel';
import { SettingsGroup, SettingsPanelHead, SettingsRow } from '../SettingsRow';
import { CliDetailsDialog } from './CliDetailsDialog';
import { useCliInstall } from './cliInstall';
import { LoginsGrid } from './LoginsGrid';
import { ProviderList } from './ProviderList';
import { providerDetailsTarget, providerMachineApi } from './providerMachineApi';
import { defaultPick, providersAcross, type ProvidersAcross } from './providersAcross';
import './providers.css';

export const UPDATE_ALL_MACHINES = 'Update all machines';
export const NOTHING_BEHIND = 'Every machine already runs the newest daemon.';
export const PROFILES_POINTER = 'Endpoint profiles and the cache lifetime are per machine, see';

export interface ProvidersAcrossProps {
  source: ProvidersAcross;
  /** The machine rows, with their versions against the feed, for "Update all machines". */
  machines?: readonly SettingsMachine[];
  refresh?: MachineRefreshApi;
  daemonLatest?: string | null;
  /** Opens a machine's page, or the Machines list with null. */
  onOpenMachine?: (id: string | null) => void;
}

type Open = { vendor: string; machineId: string | null };

export function ProvidersAcrossSections(props: ProvidersAcrossProps & { compact: boolean }) {
  const { source, compact } = props;
  const stored = useCliVersions();
  const view = useMemo(() => providersAcross(source.entries, stored), [source.entries, stored]);
  const p = usePreferences();
  const pickerId = useId();
  // A details ask from outside opens that CLI on that machine.
  const [open, setOpen] = useState<Open | null>(() => takeProviderDetailsAsk());
  useEffect(
    () =>
      subscribeProviderDetailsAsk(() => {
        const ask = takeProviderDetailsAsk();
        if (ask !== null) setOpen(ask);
      }),
    [],
  );
  const [ask, setAsk] = useState<string[] | null>(null);
  const rows = useRef(new Map<string, HTMLButtonElement>());
  const install = useCliInstall();
  // Relative times move on only while a dialog shows them.
  const now = useSecondClock(() => open !== null);
  const openRow = open === null ? undefined : view.rows.find((r) => r.vendor === open.vendor);
  // The open CLI vanished from the list: the dialog closes and focus goes to the first row.
  const vanished = open !== null && openRow === undefined;
  useEffect(() => {
    if (!vanished) return;
    // eslint-disable-next-line react-hooks/set-state-in-effect -- the focus moves in the same step
    setOpen(null);
    const first = view.rows[0];
    if (first !== undefined) rows.current.get(first.vendor)?.focus();
  }, [vanished, view.rows]);

  const refresh = props.refresh;
  const machineRows = props.machines ?? [];
  const behind = refresh === undefined ? [] : machinesBehind(machineRows, refresh.canUpdate);
  const skips = refresh === undefined ? null : updateAllSkips(machineRows, refresh.updateBlock);
  const updateOff = behind.length === 0 || refresh?.updateBusy === true;

  const vendors = view.rows.map((r) => r.vendor);
  const pinned = vendors.includes(p.newSessionProvider) ? p.newSessionProvider : '';
  const target =
    openRow !== undefined ? providerDetailsTarget(source, openRow, open!.machineId) : null;
  const binding =
    openRow !== undefined && target?.machineId != null
      ? providerMachineApi(source, target.machineId, openRow.vendor)
      : null;
  return (
    <>
      <SettingsPanelHead
        title="Providers"
        description="CLIs run on the machine; credentials never leave it"
      >
        {refresh !== undefined && (
          <button
            type="button"
            className="button"
            disabled={updateOff}
            title={updateOff ? NOTHING_BEHIND : undefined}
            onClick={() => setAsk(behind)}
          >
            {UPDATE_ALL_MACHINES}
          </button>
        )}
        {skips !== null && <span className="machine-note">{skips}</span>}
      </SettingsPanelHead>
      <SettingsGroup>
        <SettingsRow label="New sessions start with" labelId={`${pickerId}-label`}>
          <Select
            id={pickerId}
            label="New sessions start with"
            labelledBy={`${pickerId}-label`}
            value={pinned}
            options={[
              { value: '', label: 'Automatic', description: 'The provider you last started' },
              ...view.rows.map((r) => ({ value: r.vendor, label: r.name })),
            ]}
            onChange={(vendor) => setPreference('newSessionProvider', vendor)}
          />
        </SettingsRow>
      </SettingsGroup>
      <LoginsGrid
        view={view}
        compact={compact}
        signIn={source.onSignIn}
        terminal={source.terminal}
        onOpen={(vendor, machineId) => setOpen({ vendor, machineId })}
      />
      <ProviderList
        view={view}
        compact={compact}
        onOpen={(vendor) => {
          const row = view.rows.find((r) => r.vendor === vendor);
          setOpen({ vendor, machineId: row ? defaultPick(row, source.activeId) : null });
        }}
        rowRef={(vendor, el) => {
          if (el === null) rows.current.delete(vendor);
          else rows.current.set(vendor, el);
        }}
      />
      <p className="provider-pointer">
        {PROFILES_POINTER}{' '}
        {props.onOpenMachine !== undefined ? (
          <button
            type="button"
            className="button-text"
            onClick={() => props.onOpenMachine?.(source.activeId)}
          >
            Machines
          </button>
        ) : (
          'Machines'
        )}
      </p>
      {openRow !== undefined && binding !== null && target !== null && (
        <CliDetailsDialog
          name={openRow.name}
          binding={binding}
          strip={target.strip}
          // The machine is latched when the row opens, so it never moves under the person.
          onPick={(machineId) => setOpen({ vendor: openRow.vendor, machineId })}
          installRows={install.rowsFor}
          now={now}
          onClose={() => setOpen(null)}
        />
      )}
      {install.dialog}
      {ask !== null && refresh !== undefined && (
        <MachineUpdateSheet
          ids={ask}
          rows={machineRows}
          latest={props.daemonLatest ?? null}
          refresh={refresh}
          onClose={() => setAsk(null)}
        />
      )}
    </>
  );
}
