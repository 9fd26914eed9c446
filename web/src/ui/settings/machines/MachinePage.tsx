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
import { RetentionRows, retentionFailuresOf, retentionOf } from './RetentionRows';
import { ProjectsFolderField } from './ProjectsFolderField';
import { MachineFacts } from './MachineFacts';
import { SETTLE_NEEDS_SUPPORT } from './SettleRows';
import { AutoSettleRows } from '../GeneralPanel';
import { supportsSettle } from '../../../sessions/settle';
import { SavedCodexPanel } from './SavedCodexPanel';
import { CommitField, rowError } from './CommitField';
import { MachineUpdateSheet, RenameForm, UpdateAction, updateOffer } from './MachinesPanel';
import { checkMachineName } from '../../../machines/names';
import { PairedDevicesSection } from './PairedDevices';
import { fleetSourceBinding } from '../../../settings/machineFleetSource';
import { MachineSettingSources } from '../../fleet/MachineSettingSources';
import './machines.css';
import { FleetToolsOnMachineSlot } from '../../fleet/tools/FleetToolsOnMachine';
import { FleetOutsideSection } from '../../fleet/tools/FleetOutsideSection';

export interface MachinePageProps {
  compact: boolean;
  source: MachinePageSource;
  row: SettingsMachine | undefined;
  rows: readonly SettingsMachine[];
  latest: string | null;
  refresh?: MachineRefreshApi;
  now: number;
  /** Renames the machine through its daemon; none where renaming is not possible. */
  onRename?: (id: string, name: string) => Promise<unknown>;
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
    // Some tab of some workspace supports settling.
    settles: source.state.workspaces.some((w) => w.tabs.some(supportsSettle)),
    // An unreported protocol counts as 2.
    babysitOffered: (source.hello.protocol ?? 2) >= 2,
    // Where each fleet-able setting's value comes from, and the way back to the fleet default.
    fleet: fleetSourceBinding(source),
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

export const RESTART_FEATURE = 'daemon_restart';

/** Whether the page offers "Restart" for its machine. */
export function restartOffered(
  source: MachinePageSource,
  row: SettingsMachine | undefined,
  refresh: MachineRefreshApi | undefined,
): boolean {
  return (
    refresh !== undefined &&
    row !== undefined &&
    row.reach !== 'unavailable' &&
    row.update?.kind !== 'updating' &&
    scopeDenial(source.hello, 'machine') === null &&
    (source.hello.features ?? []).includes(RESTART_FEATURE) &&
    refresh.canRestart(source.id) &&
    refresh.updateBlock(source.id) === null
  );
}

export function MachinePageHead(
  props: MachinePageProps & { onUpdate: () => void; onRestart: () => void },
) {
  const { source, row } = props;
  const hello = source.hello;
  const update = row === undefined ? null : updateOffer(row, props.refresh, hello);
  const seen = row === undefined ? null : machineSeenNote(row, props.now);
  const updateNote = machineUpdateNote(row?.update);
  const [renaming, setRenaming] = useState(false);
  const [draft, setDraft] = useState(source.name);
  const [renameError, setRenameError] = useState<string | null>(null);
  const canRename =
    props.onRename !== undefined &&
    scopeDenial(hello, 'machine') === null &&
    row?.reach !== 'unavailable';
  const saveName = () => {
    const checked = checkMachineName(draft);
    if (!checked.ok) {
      setRenameError(checked.reason);
      return;
    }
    setRenameError(null);
    props.onRename?.(source.id, checked.name).then(
      () => setRenaming(false),
      (e: unknown) => setRenameError(failure(e, 'The name was not accepted.')),
    );
  };
  return (
    <>
      <SettingsPanelHead
        title={source.name}
        description="this name shows on every device"
        mark={<ThisComputerMark machineId={source.id} />}
      >
        {canRename && !renaming && (
          <button
            type="button"
            className="button"
            aria-label={`Rename ${source.name}`}
            onClick={() => {
              setDraft(source.name);
              setRenaming(true);
            }}
          >
            Rename
          </button>
        )}
        {restartOffered(source, row, props.refresh) && (
          <button
            type="button"
            className="button"
            aria-label={`Restart daemon on ${source.name}`}
            onClick={props.onRestart}
          >
            Restart
          </button>
        )}
      </SettingsPanelHead>
      {(renaming || renameError !== null) && (
        <SettingsGroup>
          <SettingsRow label="Name" note={rowError(renameError)}>
            {renaming && (
              <RenameForm
                name={source.name}
                draft={draft}
                onDraft={setDraft}
                onSave={saveName}
                onCancel={() => {
                  setRenaming(false);
                  setRenameError(null);
                }}
              />
            )}
          </SettingsRow>
        </SettingsGroup>
      )}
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
  const [updating, setUpdating] = useState<'update' | 'restart' | null>(null);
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
      <MachineSettingSources binding={binding.fleet}>
        <div className="settings-panel machine-page" data-machine={source.id}>
          <MachinePageHead
            {...props}
            onUpdate={() => setUpdating('update')}
            onRestart={() => setUpdating('restart')}
          />
          <SettingsGroup>
            <MachineFacts
              machineId={source.id}
              request={probe}
              crossMachine={binding.settings.cross_machine_agents}
              denial={binding.denial}
              onCrossMachine={(on) => update({ cross_machine_agents: on })}
            />
            {info?.projects_root !== undefined && (
              <ProjectsFolderField
                machineName={source.name}
                value={info.projects_root}
                disabled={!binding.administers}
                onSave={(folder) =>
                  update({ projects_root: folder }).then(() => setInfoRound((n) => n + 1))
                }
              />
            )}
          </SettingsGroup>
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
          <SettingsGroup title="Settling">
            <AutoSettleRows
              part="machine"
              machine={{
                settings: binding.settings,
                prCheck: typeof prCheck === 'string' ? prCheck : undefined,
                disabledReason: binding.settles ? binding.denial : SETTLE_NEEDS_SUPPORT,
                onSave: update,
              }}
            />
            {binding.retention !== null && (
              <RetentionRows
                value={retentionOf(binding.settings.settled_retention)}
                deleteVendors={binding.retention}
                disabledReason={binding.denial}
                onSave={update}
                failures={retentionFailuresOf(source.state.retention_failures)}
              />
            )}
          </SettingsGroup>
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
              binding.administers
                ? (profiles) => update({ provider_profiles: profiles })
                : undefined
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
          <FleetToolsOnMachineSlot
            machine={source.name}
            hello={source.hello}
            report={source.state.fleet_capabilities}
            requests={source.requests}
            workspaceId={source.state.workspaces[0]?.id ?? null}
          />
          <FleetOutsideSection
            machineName={source.name}
            hello={source.hello}
            outside={source.state.fleet_outside}
            report={source.state.fleet_capabilities}
            send={source.requests.request}
          />
          <PairedDevicesSection
            machineName={source.name}
            request={probe}
            loopback={info?.transport === 'loopback'}
            ownSerial={info?.device?.serial ?? null}
            denied={binding.denial}
            now={props.now}
            daemonId={source.hello.machineId}
          />
          {updating !== null && props.refresh !== undefined && (
            <MachineUpdateSheet
              action={updating}
              ids={[source.id]}
              rows={props.rows}
              latest={props.latest}
              refresh={props.refresh}
              onClose={() => setUpdating(null)}
            />
          )}
        </div>
      </MachineSettingSources>
    </ScopesContext.Provider>
  );
}
