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

// ---- the session plugin's workspace switches ----------------------------------------------------

export const MESSAGING_CONFIRM_BODY =
  'Agent sessions in this workspace on this machine will send each other messages with session_send without asking you, at most 5 waiting per session and 60 an hour from each. Sessions in other workspaces or on other machines still ask, and a message never approves a tool call.';
export const SPAWNING_CONFIRM_BODY =
  'Agent sessions in this workspace on this machine will start new sessions here with session_spawn without asking you, of their own agent in their own permission mode or a narrower one, or in any mode while theirs is one where nothing asks, at most 10 an hour per session and 30 an hour per workspace. A session in another workspace, on another machine, of the other agent or in a wider permission mode still asks, and the limit of 16 sessions one session waits for stays.';
const TURN_OFF_HERE = ' You can turn it off here.';
export const MESSAGING_CONFIRM = MESSAGING_CONFIRM_BODY + TURN_OFF_HERE;
export const SPAWNING_CONFIRM = SPAWNING_CONFIRM_BODY + TURN_OFF_HERE;
export const WATCH_RENEWAL_CONFIRM =
  "Agent sessions in this workspace on this machine will renew another session's babysit with session_watch_renew without asking you. It applies to a watch that is watching or has run out of wakeups or time. While Babysit watches last until done, a renewal removes the watch's wakeup and time limits for good; while they are limited, it gives a fresh wakeup budget and extends the watch by up to 24 hours. At most 3 renewals per session a day (a 4th asks you). Sessions in other workspaces still ask, and a watch you paused or stopped, or a settled session, is never renewed. Each renewal is listed in that session's babysit details." +
  TURN_OFF_HERE;

export interface SessionSwitch {
  key: string;
  heading: string;
  tool: string;
  onHint: string;
  offHint: string;
  label: string;
  question: string;
  allow: string;
  confirm: string;
}

export const SESSION_SWITCHES: readonly SessionSwitch[] = [
  {
    key: 'workspace_messaging',
    heading: 'Session messaging',
    tool: 'session_send',
    onHint: 'Sessions in this workspace message each other without asking you.',
    offHint: 'Sessions in this workspace ask you before messaging each other.',
    label: 'session messaging',
    question: 'Let sessions in this workspace message each other?',
    allow: 'Allow messaging',
    confirm: MESSAGING_CONFIRM,
  },
  {
    key: 'workspace_spawning',
    heading: 'Sub-sessions without asking',
    tool: 'session_spawn',
    onHint: 'Sessions in this workspace start sub-sessions here without asking you.',
    offHint: 'Sessions in this workspace ask you before starting sub-sessions.',
    label: 'sub-sessions without asking',
    question: 'Let sessions in this workspace start sub-sessions?',
    allow: 'Allow sub-sessions',
    confirm: SPAWNING_CONFIRM,
  },
  {
    key: 'workspace_watch_renewal',
    heading: 'Babysit renewal without asking',
    tool: 'session_watch_renew',
    onHint: "Sessions in this workspace renew each other's babysit without asking you.",
    offHint: "Sessions in this workspace ask you before renewing each other's babysit.",
    label: 'babysit renewal without asking',
    question: "Let sessions in this workspace renew each other's babysit?",
    allow: 'Allow renewal',
    confirm: WATCH_RENEWAL_CONFIRM,
  },
];

/** "personal vault", "shared vault", else the source as sent. */
export const vaultWords = (source: string) =>
  source === 'vault' ? 'personal vault' : source === 'shared' ? 'shared vault' : source;

export const secretSourceLabel = (source: string) =>
  source === 'ssh' ? 'SSH' : source === 'keepass' ? 'KeePass' : source;

/** What a stored secret grant types, and where. */
export function secretGrantLine(
  source: string,
  secret: string,
  prompt: string | undefined,
): string {
  const what =
    source === 'ssh'
      ? secret === 'passphrase'
        ? 'key passphrase'
        : secret === 'sudo'
          ? 'sudo password'
          : secret
      : secret === 'password'
        ? 'password'
        : secret === 'username'
          ? 'user name'
          : `field "${secret}"`;
  const where =
    prompt !== undefined
      ? `the prompt "${prompt}"`
      : source === 'keepass'
        ? 'any password or passphrase prompt'
        : 'its own password prompts';
  return `Agents type its ${what} at ${where} in any terminal they drive`;
}
