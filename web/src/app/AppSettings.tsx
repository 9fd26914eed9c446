// The settings screen fitted to the shell: the destination resolved against what this build
// draws and the machines listed, the machine rows with their checks and updates, each machine's
// page source and the requests Settings sends it, the navigation that takes the sidebar's place,
// and the screen with the appearance record's setters.

import { useCallback, useMemo, type ReactNode } from 'react';
import { knownSection, type SettingsNavId } from '../settings/settingsNavIds';
import { providerVendors, settingsRequests, settingsShows } from '../settings/settingsReach';
import type { AcrossEntry } from '../settings/across';
import { guardLeave } from '../settings/leaveGuard';
import {
  machinePageSources,
  type MachinePages,
  type SettingsMachine,
} from '../settings/machinePages';
import { trustedHello, type MachineIds, type UnconfirmedIdentity } from '../machines/identities';
import type { InstallOffer } from '../machines/installDaemon';
import { isRemovableMachine } from '../machines/registry';
import { machinePageId } from '../settings/settingsNavIds';
import type { MachineListInput } from '../ui/settings/SettingsScreen';
import type { ConnectionPool, MachineConnection, MachineRequests } from '../machines/pool';
import type { Machine } from '../machines/records';
import type { MachineRefreshApi } from '../machines/refresh';
import { readSeenDaemons } from '../machines/seen';
import {
  applyReach,
  applyUpdate,
  liveMachineVersion,
  machineVersions,
} from '../machines/versionRows';
import type { Appearance } from '../theme/appearance';
import { PhoneSettings } from '../phone/PhoneSettings';
import { SettingsNav } from '../ui/settings/SettingsNav';
import { SettingsScreen } from '../ui/settings/SettingsScreen';
import { FleetLinksProvider } from '../ui/fleet/FleetLinksProvider';
import { useFleetLinksValue } from '../fleet/fleetView';
import type { AppearanceSetters } from '../ui/settings/AppearancePanel';
import type { SettingsWorkspace } from '../ui/settings/SettingsRow';
import type { AboutPanelProps } from '../ui/settings/AboutPanel';
import { hasScope } from '../core/trust';
import { readCliVersions } from '../settings/cliVersions';
import type {
  ProviderMachineEntry,
  ProvidersAcross,
} from '../ui/settings/providers/providersAcross';

export interface AppSettingsInput {
  nav: {
    view: string;
    settingsSection: string;
    openSettings: (section?: string) => void;
    closeSettings: () => void;
  };
  compact: boolean;
  appearance: Appearance;
  changeAppearance: (next: Appearance) => void;
  listedIds: readonly string[];
  activeId: string | null;
  activeWorkspace: SettingsWorkspace | null;
  knownWorkspaceIds: readonly string[] | null;
  /** The workspace in view when it is on the active machine; null otherwise. */
  activeMachineWorkspaceId?: string | null;
  /** The pool's entries as last drawn, with the pool and the confirmed ids that judge them. */
  connections: Readonly<Record<string, MachineConnection>>;
  pool: ConnectionPool;
  confirmedIds: MachineIds;
  /** Every listed machine, with the registry's states of them. */
  machines: readonly Machine[];
  states: Readonly<Record<string, string>>;
  /** The version checks and daemon updates of the machines; none where nothing can check. */
  machineRefresh?: MachineRefreshApi;
  /** The feed's daemon release; none until the manifest is read. */
  daemonLatest: string | null;
  /** The active machine's own requests. */
  activeRequests: MachineRequests;
  /** The Machines list's handles (remove, identity changes, install); none on a build without. */
  machineActions?: MachineActions;
  about: AboutPanelProps;
  /** The About row's badge; null while nothing is behind. */
  aboutBadge: { text: string; label: string } | null;
  /** What the Providers page runs in a machine's terminals; none where nothing can. */
  providerActions?: ProviderActions;
}

export interface ProviderActions {
  /** Runs a CLI's installer in a new terminal named "install <vendor>". */
  runInstaller(id: string, vendor: string, argv: readonly string[]): Promise<unknown>;
  /** Opens the CLI's own sign-in on that machine. */
  signIn(id: string, vendor: string): Promise<unknown>;
}

/**
 * Every listed machine as the Providers page reads it, from the across entries (a connection
 * whose hello failed the check is never reached) and the pool's trees. Install and Sign in go only
 * to a connected machine that grants "terminal".
 */
export function providersSource(input: {
  entries: readonly AcrossEntry[];
  connections: Readonly<Record<string, MachineConnection>>;
  pool: ConnectionPool;
  activeId: string | null;
  requestsFor: (id: string) => MachineRequests;
  actions?: ProviderActions;
}): ProvidersAcross {
  const { connections, actions } = input;
  const entries = input.entries.map((e): ProviderMachineEntry => {
    const entry = Object.hasOwn(connections, e.id) ? connections[e.id] : undefined;
    const lastConnectedAt = e.lastConnectedAt ?? null;
    const trusted = e.daemon !== null || lastConnectedAt !== null;
    return {
      id: e.id,
      name: e.name,
      conn: trusted ? e.conn : 'disconnected',
      lastConnectedAt,
      state: trusted && entry !== undefined ? entry.state : { workspaces: [] },
      providerUpdate: trusted ? (entry?.providerUpdate ?? null) : null,
      ...(entry?.providerUpdatePending === true ? { updatePending: true } : {}),
      ...(entry?.providerUpdateUncertain === true ? { updateUncertain: true } : {}),
      ...(entry?.providerUpdateOffered !== undefined
        ? { updateOffered: entry.providerUpdateOffered }
        : {}),
    };
  });
  const terminal = (id: string) => {
    const e = input.entries.find((x) => x.id === id);
    return e !== undefined && e.conn === 'connected' && hasScope(e.daemon, 'terminal');
  };
  const refused = () => Promise.reject(new Error('This machine does not grant terminals.'));
  return {
    entries,
    activeId: input.activeId,
    storedVersions: readCliVersions(),
    requests: input.requestsFor,
    runProviderUpdate: (id, vendor, send, offered) =>
      input.pool.runProviderUpdate(id, vendor, send, offered),
    terminal,
    ...(actions !== undefined
      ? {
          runInstaller: (id: string, vendor: string, argv: readonly string[]) =>
            terminal(id) ? actions.runInstaller(id, vendor, argv) : refused(),
          onSignIn: (id: string, vendor: string) =>
            terminal(id) ? actions.signIn(id, vendor) : refused(),
        }
      : {}),
  };
}

export interface MachineActions {
  install: InstallOffer | null;
  canPair: boolean;
  remove: (id: string) => Promise<void>;
  rememberName: (id: string, name: string, isDefault: boolean) => void;
  unconfirmed: Readonly<Record<string, UnconfirmedIdentity>>;
  trust: (id: string, shown: UnconfirmedIdentity) => void;
  forget: (id: string) => void;
  /** The name each machine may be offered, once. */
  nameOffers?: Readonly<Record<string, string>>;
  dismissNameOffer?: (id: string) => void;
}

export interface AppSettings {
  open: boolean;
  /** The navigation drawn where the sidebar was. */
  sidebar: ReactNode;
  /** The screen drawn in the main area. */
  screen: ReactNode;
  /** On the phone: the grouped list whose rows open their panels as sheets. */
  phone: ReactNode;
  /** One row per listed machine: its version against the feed, its check and its update. */
  machines: readonly SettingsMachine[];
  /** Each listed machine's page source, or null while it has no page to show. */
  machinePages: MachinePages;
  /** The requests Settings sends one machine (refusing while it may not be reached). */
  requestsFor: (id: string) => MachineRequests;
}

/** The machine rows: versions against the feed, then the section's own checks and updates. */
export function settingsMachineRows(
  input: Pick<
    AppSettingsInput,
    | 'machines'
    | 'states'
    | 'connections'
    | 'activeId'
    | 'daemonLatest'
    | 'machineRefresh'
    | 'pool'
    | 'confirmedIds'
  >,
): SettingsMachine[] {
  const facadeId = input.activeId ?? '';
  const facade = Object.hasOwn(input.connections, facadeId)
    ? (input.connections[facadeId]?.daemon ?? null)
    : null;
  // A machine with its own verified live connection is stated by that connection's hello.
  const rows = machineVersions(
    input.machines,
    input.states,
    facadeId,
    facade,
    readSeenDaemons(),
    input.daemonLatest,
  ).map((row) => {
    if (row.id === facadeId) return row;
    const hello = trustedHello(input.pool, input.confirmedIds, row.id);
    return hello === null ? row : liveMachineVersion(row, hello, input.daemonLatest);
  });
  const refresh = input.machineRefresh;
  return refresh === undefined
    ? rows
    : applyUpdate(applyReach(rows, refresh.reach), refresh.updating);
}

/**
 * Every listed machine as the across-machines pages read it: its checked hello and the requests
 * Settings sends it. A connection whose hello failed the check is handed over as never reached,
 * so no list it answered before is drawn.
 */
export function acrossEntries(input: {
  machines: readonly Machine[];
  connections: Readonly<Record<string, MachineConnection>>;
  pool: ConnectionPool;
  confirmedIds: MachineIds;
  activeId: string | null;
  requestsFor: (id: string) => MachineRequests;
}): AcrossEntry[] {
  return input.machines.map((machine) => {
    const id = machine.id;
    const entry = Object.hasOwn(input.connections, id) ? input.connections[id] : undefined;
    const live = entry?.conn === 'connected';
    const hello =
      id === input.activeId
        ? (entry?.daemon ?? null)
        : trustedHello(input.pool, input.confirmedIds, id);
    const untrusted = live && hello === null;
    return {
      id,
      name: machine.name,
      conn: entry?.conn ?? 'disconnected',
      daemon: untrusted ? null : hello,
      requests: input.requestsFor(id),
      lastConnectedAt: untrusted ? null : (entry?.lastConnectedAt ?? null),
    };
  });
}

export function useAppSettings(input: AppSettingsInput): AppSettings {
  const { nav, appearance, changeAppearance, pool, confirmedIds, activeRequests } = input;
  const activeId = input.activeId;
  const { machines, states, connections, daemonLatest, machineRefresh } = input;
  const rows = useMemo(
    () =>
      settingsMachineRows({
        machines,
        states,
        connections,
        activeId,
        daemonLatest,
        machineRefresh,
        pool,
        confirmedIds,
      }),
    [machines, states, connections, activeId, daemonLatest, machineRefresh, pool, confirmedIds],
  );
  const machinePages = useMemo<MachinePages>(() => {
    // The connections are read through the pool; they only say when to look again.
    void connections;
    return activeId === null
      ? {}
      : machinePageSources({
          machines,
          pool,
          confirmed: confirmedIds,
          activeId,
          active: activeRequests,
        });
  }, [machines, pool, confirmedIds, activeId, activeRequests, connections]);
  const requestsFor = useCallback(
    (id: string) => settingsRequests(pool, confirmedIds, activeId ?? '', id, activeRequests),
    [pool, confirmedIds, activeId, activeRequests],
  );
  const extensionEntries = useMemo<AcrossEntry[]>(
    () => acrossEntries({ machines, connections, pool, confirmedIds, activeId, requestsFor }),
    [machines, connections, pool, confirmedIds, activeId, requestsFor],
  );
  const providerActions = input.providerActions;
  const providers = useMemo(
    () =>
      providersSource({
        entries: extensionEntries,
        connections,
        pool,
        activeId,
        requestsFor,
        actions: providerActions,
      }),
    [extensionEntries, connections, pool, activeId, requestsFor, providerActions],
  );
  const open = nav.view === 'settings';
  const destination: SettingsNavId = knownSection(
    nav.settingsSection,
    input.listedIds,
    input.activeId,
    {
      machinePages: input.machineActions !== undefined,
      hasPageSource: (id) => Object.hasOwn(machinePages, id) && machinePages[id] !== null,
    },
  );
  const setters = useMemo<AppearanceSetters>(() => {
    const set =
      <K extends keyof Appearance>(key: K) =>
      (value: Appearance[K]) =>
        changeAppearance({ ...appearance, [key]: value });
    return {
      onTheme: set('themeId'),
      onDensity: set('density'),
      onGlass: set('glass'),
      onMonoAssistant: set('monoAssistant'),
      onSpellCheck: set('spellCheck'),
      onParagraphSpacing: set('paragraphSpacing'),
      onFollowOs: set('followOs'),
    };
  }, [appearance, changeAppearance]);
  const machineEntries = { machines: rows, machinePages, requestsFor };
  const actions = input.machineActions;
  const openSettings = nav.openSettings;
  const machineList = useMemo<MachineListInput | undefined>(() => {
    if (actions === undefined) return undefined;
    return {
      install: actions.install,
      latest: daemonLatest,
      refresh: machineRefresh,
      canRemove: (id) => isRemovableMachine(id, actions.canPair),
      onRemove: actions.remove,
      onRename: async (id, name) => {
        await requestsFor(id).request('machine.rename', { name });
        actions.rememberName(id, name, false);
      },
      unconfirmed: actions.unconfirmed,
      onTrust: actions.trust,
      onForgetIdentity: actions.forget,
      nameOffers: actions.nameOffers,
      onNameOffered: actions.dismissNameOffer,
      onOpenPage: (id) => openSettings(machinePageId(id)),
      scopeOf: (id) =>
        id === activeId ? (connections[id]?.daemon ?? null) : trustedHello(pool, confirmedIds, id),
      requestsFor,
      trustedIds: confirmedIds,
      crossMachineOf: (id) =>
        Object.hasOwn(connections, id)
          ? (connections[id]!.state.settings as Record<string, unknown> | undefined)
              ?.cross_machine_agents
          : undefined,
    };
  }, [
    actions,
    daemonLatest,
    machineRefresh,
    requestsFor,
    openSettings,
    activeId,
    connections,
    pool,
    confirmedIds,
  ]);
  const canOpenMember = useCallback(
    (id: string) => Object.hasOwn(machinePages, id) && machinePages[id] !== null,
    [machinePages],
  );
  const openMember = useCallback(
    (id: string) => guardLeave(() => openSettings(machinePageId(id))),
    [openSettings],
  );
  const openMachines = useCallback(
    () => guardLeave(() => openSettings('machines')),
    [openSettings],
  );
  const fleetLinks = useFleetLinksValue({
    trustedIds: confirmedIds,
    canOpen: canOpenMember,
    open: openMember,
    openMachines,
  });
  if (!open) return { open, sidebar: null, screen: null, phone: null, ...machineEntries };
  // The vendors of every machine Settings may show, the active one's included.
  const vendors = providerVendors(
    Object.entries(input.connections)
      .filter(
        ([id]) => activeId !== null && settingsShows(input.pool, input.confirmedIds, activeId, id),
      )
      .map(([, entry]) => entry.state.catalog),
  );
  const changedFrames = Object.fromEntries(
    Object.entries(input.connections).map(([id, entry]) => [id, entry.pluginsChanged]),
  );
  const vaultFrames = Object.fromEntries(
    Object.entries(input.connections).map(([id, entry]) => [id, entry.vaultSynced]),
  );
  const toolsSource = {
    entries: extensionEntries,
    activeId,
    changed: changedFrames,
    vaultSynced: vaultFrames,
    treeOf: (id: string) => (Object.hasOwn(connections, id) ? connections[id]!.state : null),
    workspaceId: input.activeMachineWorkspaceId ?? null,
  };
  const extensionsSource = {
    entries: extensionEntries,
    activeId,
    workspaceId: input.activeMachineWorkspaceId ?? null,
    onOpenPage: (id: string) => guardLeave(() => openSettings(machinePageId(id))),
    canOpenPage: (id: string) => Object.hasOwn(machinePages, id) && machinePages[id] !== null,
  };
  const artifactsSource = {
    entries: extensionEntries,
    activeId,
    treeOf: (id: string) => (Object.hasOwn(connections, id) ? connections[id]!.state : null),
  };
  const providersPage = {
    source: providers,
    machines: rows,
    refresh: machineRefresh,
    daemonLatest,
    onOpenMachine: (id: string | null) =>
      openSettings(id !== null && machineList !== undefined ? machinePageId(id) : 'machines'),
  };
  return {
    open,
    ...machineEntries,
    sidebar: (
      <SettingsNav
        destination={destination}
        onSelect={(id) => guardLeave(() => nav.openSettings(id))}
        onBack={() => guardLeave(nav.closeSettings)}
        providerCount={vendors?.length}
        machineCount={machines.length}
        aboutBadge={input.aboutBadge}
      />
    ),
    screen: (
      <FleetLinksProvider value={fleetLinks}>
        <SettingsScreen
          destination={destination}
          onClose={nav.closeSettings}
          compact={input.compact}
          appearance={appearance}
          setters={setters}
          activeWorkspace={input.activeWorkspace}
          knownWorkspaceIds={input.knownWorkspaceIds}
          about={input.about}
          machineList={machineList}
          machines={rows}
          machinePages={machinePages}
          requestsFor={requestsFor}
          extensions={extensionsSource}
          artifacts={artifactsSource}
          tools={toolsSource}
          providers={providersPage}
        />
      </FleetLinksProvider>
    ),
    phone: (
      <FleetLinksProvider value={fleetLinks}>
        <PhoneSettings
          appearance={appearance}
          setters={setters}
          activeWorkspace={input.activeWorkspace}
          knownWorkspaceIds={input.knownWorkspaceIds}
          vendors={vendors}
          about={input.about}
          aboutBadge={input.aboutBadge}
          extensions={extensionsSource}
          artifacts={artifactsSource}
          tools={toolsSource}
          providers={providersPage}
          machines={
            machineList === undefined ? undefined : { rows, pages: machinePages, list: machineList }
          }
        />
      </FleetLinksProvider>
    ),
  };
}
