// One CLI's details bound to one machine: what its last tree says (catalog, account, version,
// settings, login usage), and, only while that machine is connected, handlers that all go to that
// machine's own requests. A machine that dropped gets its last tree and no handler at all.

import { asObject, type JsonObject } from '../../../core/shape';
import type { MachineState } from '../../../core/types/machineState';
import { providerSessionsInUse, type ProviderUpdateApi } from '../../../settings/providerUpdate';
import type { LoginCheck } from '../../../settings/cliDetails';
import { signInArgv } from '../../../agent/claudeSignIn';
import { readVendorCatalog, type Catalog, type VendorCatalog } from '../../../agent/catalog';
import type { CostDisplayChange } from '../CostDisplayRows';
import {
  cliLatestNote,
  defaultPick,
  latestOf,
  type ProviderAcrossRow,
  type ProviderMachineEntry,
  type ProvidersAcross,
} from './providersAcross';
import { versionsInState } from '../../../settings/cliVersions';

export interface ProviderSettings {
  command: string;
  hideFooter: boolean;
  hideSidebar: boolean;
}

export interface ProviderHandlers {
  setCommand(command: string): void;
  setCostDisplay(change: CostDisplayChange): void;
  setLoginUsage(on: boolean): Promise<unknown>;
  refreshUsage(): Promise<unknown>;
  resolve(): Promise<unknown>;
  install?: (argv: readonly string[]) => Promise<unknown>;
  signIn?: () => Promise<unknown>;
}

export interface ProviderMachineBinding {
  machineId: string;
  machineName: string;
  live: boolean;
  vendor: string;
  catalog: VendorCatalog | null;
  /** The machine's whole catalog, as the install rows read it. */
  rawCatalog: Catalog | undefined;
  account: JsonObject | null;
  version: string | undefined;
  latest: string | undefined;
  latestNote: string | undefined;
  settings: ProviderSettings;
  loginUsage: { enabled: boolean; check: LoginCheck | null };
  update: ProviderUpdateApi | null;
  handlers: ProviderHandlers | null;
}

function providerSettingsOf(state: MachineState, vendor: string): ProviderSettings {
  const providers = asObject(asObject(state.settings)?.providers);
  const block =
    providers !== null && Object.hasOwn(providers, vendor) ? asObject(providers[vendor]) : null;
  // The CLI's own login shows no dollar amounts unless the machine says so.
  return {
    command: typeof block?.command === 'string' ? block.command : '',
    hideFooter: block?.hide_cost_footer !== false,
    hideSidebar: block?.hide_cost_sidebar !== false,
  };
}

function loginCheckOf(state: MachineState): LoginCheck | null {
  const check = asObject(state.account_check?.claude);
  if (check === null || typeof check.status !== 'string') return null;
  const at = check.checked_at;
  return {
    status: check.status,
    checked_at: typeof at === 'number' && Number.isFinite(at) ? at : 0,
  };
}

function accountOf(state: MachineState, vendor: string): JsonObject | null {
  const account = state.account;
  return account !== undefined && Object.hasOwn(account, vendor) ? asObject(account[vendor]) : null;
}

export function providerMachineApi(
  source: ProvidersAcross,
  machineId: string,
  vendor: string,
): ProviderMachineBinding | null {
  const entry: ProviderMachineEntry | undefined = source.entries.find((e) => e.id === machineId);
  if (entry === undefined) return null;
  const state = entry.state;
  const live = entry.conn === 'connected';
  const version = versionsInState(state)[vendor];
  const latest = latestOf(state, vendor);
  const binding: ProviderMachineBinding = {
    machineId,
    machineName: entry.name,
    live,
    vendor,
    catalog: readVendorCatalog(state.catalog, vendor),
    rawCatalog: state.catalog,
    account: accountOf(state, vendor),
    version,
    latest,
    latestNote: cliLatestNote(version, latest),
    settings: providerSettingsOf(state, vendor),
    loginUsage: {
      enabled: asObject(state.settings)?.claude_login_usage !== false,
      check: loginCheckOf(state),
    },
    update: null,
    handlers: null,
  };
  if (!live) return binding;
  const requests = source.requests(machineId);
  binding.update = {
    progress: entry.providerUpdate,
    inUse: providerSessionsInUse(state.workspaces),
    ...(entry.updatePending === true ? { pending: true } : {}),
    ...(entry.updateUncertain === true ? { uncertain: true } : {}),
    ...(entry.updateOffered !== undefined ? { offered: entry.updateOffered } : {}),
    start: (forVendor, options) =>
      source.runProviderUpdate(
        machineId,
        forVendor,
        () =>
          requests.request('provider.update', {
            vendor: forVendor,
            ...(options.restartSessions === true ? { restart_sessions: true } : {}),
          }),
        options.offeredLatest,
      ),
  };
  // Install and Sign in only where the machine grants terminals; elsewhere the command is copied.
  const terminal = source.terminal?.(machineId) ?? true;
  // Sign in opens where the machine shows the CLI it would run.
  const onSignIn =
    terminal && signInArgv(state.catalog, vendor) !== null ? source.onSignIn : undefined;
  const runInstaller = terminal ? source.runInstaller : undefined;
  binding.handlers = {
    setCommand: (command) =>
      requests.fire('settings.update', { providers: { [vendor]: { command } } }),
    setCostDisplay: (change) =>
      requests.fire('settings.update', { providers: { [vendor]: change } }),
    setLoginUsage: (on) => requests.request('settings.update', { claude_login_usage: on }),
    refreshUsage: () => requests.request('account.refresh', { vendor: 'claude' }),
    resolve: () => requests.probe('provider.resolve', { vendor }),
    ...(runInstaller !== undefined
      ? { install: (argv: readonly string[]) => runInstaller(machineId, vendor, argv) }
      : {}),
    ...(onSignIn !== undefined ? { signIn: () => onSignIn(machineId, vendor) } : {}),
  };
  return binding;
}

/** The machine a row's details open on, and the machines its strip offers. */
export function providerDetailsTarget(
  source: ProvidersAcross,
  row: ProviderAcrossRow,
  picked: string | null,
): { machineId: string | null; strip: { id: string; name: string }[] } {
  const strip = row.cells.map((c) => ({ id: c.machineId, name: c.machineName }));
  const machineId =
    picked !== null && strip.some((m) => m.id === picked)
      ? picked
      : defaultPick(row, source.activeId);
  return { machineId, strip };
}
