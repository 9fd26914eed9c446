// What the install offer needs of the machines layer, and the pure rules its views follow: which
// target a press installs on, what the line under the title says while an install runs, and how
// the chooser names and orders the places a daemon can go.

import { capabilities } from '../core/platform';
import { asObject } from '../core/shape';
import type { DaemonInstallProgress, LocalDaemonTarget, Machine } from './records';
import { navigatorPlatform } from './registry';
import { localDaemonReason } from './versionRows';

export const INSTALL_TITLE = 'Install on this computer';
export const CHOOSER_TITLE = INSTALL_TITLE;
export const INSTALL_ROW_LABEL = 'Use this device as a machine';
export const NATIVE_INSTALL_DETAIL = 'this device becomes a machine too';
export const NO_INSTALL_TARGET = 'No daemon can be installed on this computer';
export const NATIVE_TARGET_HELP = 'the daemon runs on this computer directly';
export const WSL_TARGET_HELP =
  'the daemon runs inside the Linux distribution and its sessions see that filesystem';
export const UNUSABLE_TARGET_REASON = 'This place cannot be used on this build';
export const INSTALL_FAILED = 'The install failed';
export const INSTALLED_PREFIX = 'Installed ';

export interface DaemonInstallApi {
  /** False in a plain browser: the offer is then drawn only to say why it cannot be used. */
  canInstall: boolean;
  targets(): Promise<LocalDaemonTarget[]>;
  install(
    targetId: string,
    onProgress: (progress: DaemonInstallProgress) => void,
  ): Promise<{ version: string }>;
  uninstall(targetId: string): Promise<unknown>;
}

/** The registry calls the offer is built over. */
export interface DaemonInstallCalls {
  localDaemonTargets(): Promise<LocalDaemonTarget[]>;
  installLocalDaemon(
    targetId: string,
    onProgress?: (progress: DaemonInstallProgress) => void,
  ): Promise<unknown>;
  uninstallLocalDaemon(targetId: string): Promise<unknown>;
}

/** The version an install answered; an answer without one still installed something. */
export function installedVersion(answer: unknown): string {
  const version = asObject(answer)?.version;
  return typeof version === 'string' ? version : '';
}

export function createDaemonInstallApi(
  calls: DaemonInstallCalls,
  canInstall: boolean = capabilities().daemonInstall,
): DaemonInstallApi {
  return {
    canInstall,
    targets: () => calls.localDaemonTargets(),
    install: async (targetId, onProgress) => ({
      version: installedVersion(await calls.installLocalDaemon(targetId, onProgress)),
    }),
    uninstall: (targetId) => calls.uninstallLocalDaemon(targetId),
  };
}

export function firstAvailableTarget(
  targets: readonly LocalDaemonTarget[],
): LocalDaemonTarget | null {
  return targets.find((t) => t.available) ?? null;
}

export type InstallDecision = 'choose' | 'install-directly';

/** More than one place is asked about, even with one usable: the greyed sibling's reason is the point. */
export function installDecision(targets: readonly LocalDaemonTarget[]): InstallDecision {
  return targets.length > 1 ? 'choose' : 'install-directly';
}

const megabytes = (bytes: number) => (bytes / 1_000_000).toFixed(1);

export function describeInstall(progress: DaemonInstallProgress): string {
  switch (progress.phase) {
    case 'downloading': {
      const { downloaded, total } = progress;
      if (downloaded === undefined) return 'Downloading';
      if (total !== undefined && total > 0)
        return `Downloading ${megabytes(downloaded)} of ${megabytes(total)} MB`;
      return `Downloading ${megabytes(downloaded)} MB`;
    }
    case 'verifying':
      return 'Verifying signature';
    case 'placing':
      return 'Placing the binary';
    case 'registering':
      return 'Registering the service';
    case 'starting':
      return 'Starting the daemon';
    case 'done':
      return 'Installed';
    case 'failed':
      return progress.message !== undefined && progress.message !== ''
        ? progress.message
        : INSTALL_FAILED;
  }
}

/** What the native place is called here, by the platform the page reads. */
export function nativeTargetName(
  targets: readonly LocalDaemonTarget[],
  platform: string = navigatorPlatform(),
): string {
  if (/win/i.test(platform)) return 'Windows';
  if (/mac|iphone|ipad/i.test(platform)) return 'macOS';
  if (/linux|x11/i.test(platform)) return 'Linux';
  return targets.some((t) => t.kind === 'wsl') ? 'Windows' : 'This computer';
}

/** Native places first, then the rest in the shell's order. */
export function orderedTargets(targets: readonly LocalDaemonTarget[]): LocalDaemonTarget[] {
  return [
    ...targets.filter((t) => t.kind === 'native'),
    ...targets.filter((t) => t.kind !== 'native'),
  ];
}

/** The offer as the places that show it take it: the api and why this device is not offered. */
export interface InstallOffer {
  api: DaemonInstallApi;
  blockedReason: string | null;
}

/**
 * Why no install is offered here: every local daemon already answers. A hidden local machine
 * counts as present, since the person removed it from the list, not from this computer.
 */
export function installBlockedReason(
  machines: readonly Machine[],
  hidden: readonly Machine[],
  states: Readonly<Record<string, string>>,
  windowsDesktop: boolean,
): string | null {
  const hiddenIds = new Set(hidden.map((m) => m.id));
  const rows = [...machines, ...hidden].map((m) => ({
    id: m.id,
    state: Object.hasOwn(states, m.id) ? states[m.id] : undefined,
  }));
  return localDaemonReason(rows, (id) => hiddenIds.has(id), windowsDesktop);
}
