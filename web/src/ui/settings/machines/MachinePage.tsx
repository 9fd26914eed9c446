// One machine's own page: the settings its daemon keeps, read from its tree and written over its
// own connection, with every scope check judged by its hello, which the page installs as the
// scope context for everything inside it.

import { useCallback, useMemo, useState } from 'react';
import { scopeDenial } from '../../../core/trust';
import { ScopesContext } from '../../../hooks/scopes';
import { asObject } from '../../../core/shape';
import { useMachineInfo } from '../../../machines/machineInfo';
import type { MachineRefreshApi } from '../../../machines/refresh';
import {
  machineSeenNote,
  machineStatusText,
  machineUpdateNote,
  machineVersionCell,
} from '../../../machines/versionRows';
import { babysitLimits, type BabysitLimits } from '../../../settings/babysit';
import type { MachinePageSource, SettingsMachine } from '../../../settings/machinePages';
import {
  PANE_LIMIT_FAILED,
  PANE_LIMIT_INVALID,
  paneBlock,
  paneLimitDescription,
  paneLimitOf,
  folderList,
  type PaneBlock,
} from '../../../settings/machineList';
import { ThisComputerMark } from '../../machines/marks';
import { SettingsGroup, SettingsPanelHead, SettingsRow, SettingsSwitchRow } from '../SettingsRow';
import { BabysitSettings } from './BabysitSettings';
import { CACHE_GROUP_TITLE, CacheLifetimeRow, cacheTTLOf } from './CacheLifetimeRow';
import { ChromeWorkRows, chromeWorkOf } from './ChromeWorkRows';
import { ProviderProfiles } from './ProviderProfiles';
import { readProfileEntries } from '../../../settings/profiles';
import { readCredits } from '../../../usage/limits';
import { WorktreeCleanupRows } from './WorktreeCleanupRows';
import { RetentionRows, retentionOf } from './RetentionRows';
import { ProjectsFolderField } from './ProjectsFolderField';
import { SavedCodexPanel } from './SavedCodexPanel';
import { CommitField, rowError } from './CommitField';
import { MachineUpdateSheet, UpdateAction, updateOffer } from './MachinesPanel';
import { PairedDevicesSection } from './PairedDevices';
import './machines.css';

export interface MachinePageProps {
  compact: boolean;
  source: MachinePageSource;
  row: SettingsMachine | undefined;
  rows: readonly SettingsMachine[];
  latest: string | null;
  refresh?: MachineRefreshApi;
  now: number;
}

function retentionVendors(machine: unknown): string[] | null {
  const retention = asObject(asObject(machine)?.retention);
  if (retention === null) return null;
  const vendors = retention.delete_vendors;
  return Array.isArray(vendors) ? vendors.filter((v): v is string => typeof v === 'string') : [];
}

/** What a page may write, from its tree and its hello. */
export function machinePageBinding(source: MachinePageSource) {
  const settings = asObject(source.state.settings) ?? {};
  const denial = scopeDenial(source.hello, 'machine');
  return {
    settings,
    denial,
    administers: denial === null,
    autoRestart: settings.auto_restart !== false,
    terminalHistory: settings.terminal_history !== false,
    panes: paneBlock(source.state.machine),
    // The vendors whose saved conversations can be deleted; null while the daemon keeps no policy.
    retention: retentionVendors(source.state.machine),
    cacheTtl: cacheTTLOf(settings.cache_ttl),
    babysit: settings.babysit,
    // An unreported protocol counts as 2.
    babysitOffered: (source.hello.protocol ?? 2) >= 2,
  };
}

const failure = (e: unknown, fallback: string): string =>
  e instanceof Error && e.message !== '' ? e.message : fallback;

export function PaneLimitRow(props: {
  block: PaneBlock;
  disabledReason: string | null;
  onSave: (max: number) => Promise<unknown>;
}) {
  const [error, setError] = useState<string | null>(null);
  return (
    <SettingsRow
      label="Pane limit"
      htmlFor="pane-limit"
      description={props.disabledReason ?? paneLimitDescription(props.block)}
      note={rowError(error)}
    >
      <CommitField
        id="pane-limit"
        inputMode="numeric"
        value={String(props.block.max)}
        disabled={props.disabledReason !== null}
        onEdit={() => setError(null)}
        onCommit={(draft) => {
          const max = paneLimitOf(draft);
          if (max === null) {
            setError(PANE_LIMIT_INVALID);
            return;
          }
          if (max === props.block.max) return;
          props.onSave(max).catch((e: unknown) => setError(failure(e, PANE_LIMIT_FAILED)));
        }}
      />
    </SettingsRow>
  );
}

export function MachinePageHead(props: MachinePageProps & { onUpdate: () => void }) {
  const { source, row } = props;
  const hello = source.hello;
  const update = row === undefined ? null : updateOffer(row, props.refresh, hello);
  const seen = row === undefined ? null : machineSeenNote(row, props.now);
  const updateNote = machineUpdateNote(row?.update);
  return (
    <>
      <SettingsPanelHead
        title={source.name}
        description="this name shows on every device"
        mark={<ThisComputerMark machineId={source.id} />}
      />
      {row !== undefined && update !== null && (
        <SettingsGroup>
          <SettingsRow
            label={`tarvod ${machineVersionCell(row)} · ${machineStatusText(row)}`}
            description={
              [seen, row.update?.kind === 'update-failed' ? null : updateNote]
                .filter((s) => s !== null)
                .join(' · ') || undefined
            }
            note={rowError(row.update?.kind === 'update-failed' ? updateNote : null)}
          >
            <UpdateAction row={row} name={source.name} offer={update} onUpdate={props.onUpdate} />
          </SettingsRow>
        </SettingsGroup>
      )}
    </>
  );
}

export function MachinePage(props: MachinePageProps) {
  const { source } = props;
  const binding = machinePageBinding(source);
  const [updating, setUpdating] = useState(false);
  const { request, probe } = source.requests;
  // Read again after a projects folder save, so the row shows the folder in force.
  const [infoRound, setInfoRound] = useState(0);
  const infoKey = useMemo(
    () => ({ hello: source.hello, round: infoRound }),
    [source.hello, infoRound],
  );
  const info = useMachineInfo(probe, infoKey);
  const update = (patch: Record<string, unknown>) => request('settings.update', patch);
  const saveBabysit = useCallback(
    async (patch: Record<string, unknown>): Promise<BabysitLimits | null> => {
      const answer = asObject(await request('settings.update', { babysit: patch }));
      return answer !== null && Object.hasOwn(answer, 'babysit')
        ? babysitLimits(answer.babysit)
        : null;
    },
    [request],
  );
  const readResources = useCallback(() => probe('machine.resources'), [probe]);
  const quillet = asObject(source.state.quillet)?.status;
  const prCheck = asObject(source.state.machine)?.pr_check;
  return (
    <ScopesContext.Provider value={source.hello}>
      <div className="settings-panel machine-page" data-machine={source.id}>
        <MachinePageHead {...props} onUpdate={() => setUpdating(true)} />
        {info?.projects_root !== undefined && (
          <SettingsGroup>
            <ProjectsFolderField
              machineName={source.name}
              value={info.projects_root}
              disabled={!binding.administers}
              onSave={(folder) =>
                update({ projects_root: folder }).then(() => setInfoRound((n) => n + 1))
              }
            />
          </SettingsGroup>
        )}
        <SettingsGroup title="Sessions">
          <SettingsSwitchRow
            label="Restart agent sessions that exit unexpectedly"
            description="the machine resumes an agent whose CLI quit by itself, up to 3 times in 10 minutes, then leaves the session waiting for you"
            checked={binding.autoRestart}
            onChange={(on) => source.requests.fire('settings.update', { auto_restart: on })}
          />
          <SettingsSwitchRow
            label="Keep terminal output across daemon restarts"
            description="a terminal the machine brings back opens with what it was showing before, above a rule; turning this off also clears what is already stored"
            checked={binding.terminalHistory}
            onChange={(on) => source.requests.fire('settings.update', { terminal_history: on })}
          />
        </SettingsGroup>
        {binding.retention !== null && (
          <SettingsGroup title="Settling">
            <RetentionRows
              value={retentionOf(binding.settings.settled_retention)}
              deleteVendors={binding.retention}
              disabledReason={binding.denial}
              onSave={update}
            />
          </SettingsGroup>
        )}
        {binding.panes !== null && (
          <SettingsGroup title="Panes">
            <PaneLimitRow
              block={binding.panes}
              disabledReason={binding.denial}
              onSave={(max) => update({ max_panes: max })}
            />
          </SettingsGroup>
        )}
        <WorktreeCleanupRows
          cleanup={binding.settings.worktree_cleanup !== false}
          custom={folderList(binding.settings.worktree_disposable)}
          builtIn={folderList(asObject(source.state.machine)?.worktree_disposable_default) ?? []}
          supported={asObject(source.state.machine)?.worktree_disposable_default !== undefined}
          onSave={binding.administers ? update : undefined}
        />
        <ChromeWorkRows
          setting={chromeWorkOf(binding.settings.chrome_work)}
          onSave={binding.administers ? (patch) => update({ chrome_work: patch }) : undefined}
          readCheck={readResources}
        />
        <ProviderProfiles
          machineName={source.name}
          profiles={readProfileEntries(binding.settings)}
          credits={readCredits(source.state.credits)}
          onChange={
            binding.administers ? (profiles) => update({ provider_profiles: profiles }) : undefined
          }
          unavailable={binding.denial ?? undefined}
        />
        <SettingsGroup title={CACHE_GROUP_TITLE}>
          <CacheLifetimeRow
            value={binding.cacheTtl}
            onChange={(ttl) => update({ cache_ttl: ttl })}
          />
        </SettingsGroup>
        <BabysitSettings
          compact={props.compact}
          limits={binding.babysit}
          prCheck={typeof prCheck === 'string' ? prCheck : undefined}
          machineName={source.name}
          quillet={typeof quillet === 'string' ? quillet : undefined}
          onBabysitSettings={binding.babysitOffered ? saveBabysit : undefined}
          denied={binding.denial}
        />
        <SavedCodexPanel
          request={probe}
          machineId={source.id}
          machineName={source.name}
          compact={props.compact}
        />
        <PairedDevicesSection
          machineName={source.name}
          request={probe}
          loopback={info?.transport === 'loopback'}
          ownSerial={info?.device?.serial ?? null}
          denied={binding.denial}
          now={props.now}
        />
        {updating && props.refresh !== undefined && (
          <MachineUpdateSheet
            ids={[source.id]}
            rows={props.rows}
            latest={props.latest}
            refresh={props.refresh}
            onClose={() => setUpdating(false)}
          />
        )}
      </div>
    </ScopesContext.Provider>
  );
}
