// The standing grants of a workspace's "Tool approvals" section, and which machine owns each. On a
// shared workspace most tool approvals ride the shared record, so every member already lists
// them; the machine-local ones are read from each member and removed there.

import type { ControlRequester } from '../core/controlRequester';
import type { PluginInfo } from '../core/plugins';

/** The machine a workspace lives on, as its tool sections reach it. */
export interface ToolApprovalsSource {
  request: ControlRequester;
  machineId: string;
  /** The connection's last "plugins.changed" event. */
  pluginsChanged?: unknown;
}

export const LOCAL_APPROVAL_TOOLS: readonly string[] = ['ssh/ssh_trust_host_key'];

export const HIDDEN_GRANTS =
  'This device cannot see these approvals; open the workspace settings on a device that can change tool approvals.';
export const NO_MACHINE_SCOPE = 'This device may not change tool approvals on this machine.';

export const isLocalApproval = (plugin: string, tool: string) =>
  LOCAL_APPROVAL_TOOLS.includes(`${plugin}/${tool}`);

export function grantExtent(plugin: string, tool: string): string {
  return plugin === 'ssh' && tool === 'ssh_trust_host_key'
    ? 'trusts new host keys without asking, on this machine only'
    : 'runs every call without asking';
}

export const onMachineWords = (name: string) => `on ${name}`;
export const offlineWords = (name: string) => `${name} offline: grants there not shown`;
export const unreadWords = (name: string, message: string) =>
  `${name}: grants there could not be read (${message})`;

export interface GrantOwner<Api = unknown> {
  /** The machine id; prefixes row keys so two machines' grant ids never collide. */
  key: string;
  api: Api;
  /** The member workspace's id on that machine, by which its grants are keyed. */
  workspaceId: string;
  refresh: () => void;
  /** "on " and the machine's name; shared workspaces only. */
  mark?: string;
}

export interface OwnedSource<Api = unknown> {
  owner: GrantOwner<Api>;
  plugins: readonly PluginInfo[];
}

export interface Owned<T, Api = unknown> {
  grant: T;
  owner: GrantOwner<Api>;
  mark?: string;
}

/**
 * The home machine's grants of one kind, then each other member's local ones. A local grant
 * carries its owner's mark; without `isLocal` every grant of the kind counts as local.
 */
export function ownedGrants<T, Api>(
  home: OwnedSource<Api>,
  others: readonly OwnedSource<Api>[],
  select: (plugins: readonly PluginInfo[], workspaceId: string) => T[],
  isLocal: (grant: T) => boolean = () => true,
): Owned<T, Api>[] {
  const own = (source: OwnedSource<Api>, grant: T): Owned<T, Api> => {
    const item: Owned<T, Api> = { grant, owner: source.owner };
    if (source.owner.mark !== undefined && isLocal(grant)) item.mark = source.owner.mark;
    return item;
  };
  return [
    ...select(home.plugins, home.owner.workspaceId).map((g) => own(home, g)),
    ...others.flatMap((source) =>
      select(source.plugins, source.owner.workspaceId)
        .filter(isLocal)
        .map((g) => own(source, g)),
    ),
  ];
}
