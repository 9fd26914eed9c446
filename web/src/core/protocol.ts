// Addresses, time limits and request names every daemon socket and control request is built from.
// The web view never speaks TLS: every daemon socket is a plain ws: connection to 127.0.0.1, either
// a local daemon's fixed port or the loopback port of a splice the native shell opened.

export const LOCAL_WS_BASE = 'ws://127.0.0.1:9700';
export const LOCAL_WINDOWS_WS_BASE = 'ws://127.0.0.1:9702';

export const SPLICE_TOKEN_PATTERN = /^[0-9a-f]{32,128}$/;

export const REQUEST_TIMEOUT_MS = 15_000;
export const HANDSHAKE_TIMEOUT_MS = 10_000;
export const STATE_GET_RETRY_MS = 1_000;
export const LATENCY_PING_MS = 5_000;
export const RESIZE_DEBOUNCE_MS = 150;
export const UPDATE_POLL_MS = 14_400_000;
export const UPDATE_FOCUS_MIN_MS = 1_800_000;

/** Requests the daemon runs longer than the ordinary limit, each waiting past the daemon's own cut-off. */
export const SLOW_REQUEST_TIMEOUTS_MS: Readonly<Partial<Record<RequestType, number>>> =
  Object.freeze({
    'extensions.mcp.status': 75_000,
    'extensions.mcp.login': 30_000,
    'extensions.mcp.logout': 40_000,
    'git.fetch': 75_000,
    'git.pull': 75_000,
    'git.push': 75_000,
    'git.branches': 20_000,
    'git.switch': 20_000,
    'git.branch.create': 20_000,
    'git.changes': 20_000,
    'git.diff': 20_000,
    'git.log': 20_000,
    'git.commit.files': 20_000,
    'pane.wip.push': 135_000,
    'pane.changes': 30_000,
    'fleet.capability.adapt.check': 360_000,
  });

declare const __TARVO_BUILD_VERSION__: string | undefined;

/** The client version stamped into the bundle at build time; "0.0.0" when nothing was stamped. */
export const WEB_BUILD_VERSION: string =
  typeof __TARVO_BUILD_VERSION__ === 'string' && __TARVO_BUILD_VERSION__ !== ''
    ? __TARVO_BUILD_VERSION__
    : '0.0.0';

declare const __TARVO_UPDATE_ORIGIN__: string | undefined;

/**
 * The update server of the deployment settings the shell is built with; its release page, change
 * log and manifest hang below "/tarvo/". Read outside a build (a script importing this module), it
 * is a host that never resolves.
 */
export const UPDATE_SERVER_ORIGIN: string =
  typeof __TARVO_UPDATE_ORIGIN__ === 'string' && __TARVO_UPDATE_ORIGIN__ !== ''
    ? __TARVO_UPDATE_ORIGIN__
    : 'https://updates.invalid';
export const RELEASE_PAGE_URL = `${UPDATE_SERVER_ORIGIN}/tarvo/`;
export const UPDATE_FEED_URL = `${UPDATE_SERVER_ORIGIN}/tarvo/CHANGELOG.md`;
export const UPDATE_MANIFEST_URL = `${UPDATE_SERVER_ORIGIN}/tarvo/latest.json`;

/** Every control request name the client sends. */
export const REQUEST_TYPES = [
  'account.refresh',
  'agent.capacity.continue',
  'agent.process.output',
  'agent.session.delete',
  'agent.sessions',
  'artifacts.account',
  'artifacts.account.confirm',
  'artifacts.account.dismiss_orphaned',
  'artifacts.account.link',
  'artifacts.account.unlink',
  'artifacts.account.web_login',
  'artifacts.bundle',
  'artifacts.comment',
  'artifacts.comments',
  'artifacts.data.clear',
  'artifacts.data.forward',
  'artifacts.data.notify',
  'artifacts.data.read',
  'artifacts.data.write',
  'artifacts.delete',
  'artifacts.file',
  'artifacts.forward',
  'artifacts.get',
  'artifacts.list',
  'artifacts.open',
  'artifacts.owner.set',
  'artifacts.rollback',
  'artifacts.thread.resolve',
  'artifacts.unshare',
  'claude_tools.list',
  'claude_tools.set',
  'client.incident.report',
  'client.machines.report',
  'codex.conversations',
  'credit.pool',
  'daemon.restart',
  'daemon.update',
  'devices.list',
  'devices.preauthorize',
  'devices.revoke',
  'devices.revoke_preauth',
  'devices.set_scopes',
  'effort.default',
  'extensions.copy_skill',
  'extensions.list',
  'extensions.mcp.approve',
  'extensions.mcp.copy',
  'extensions.mcp.login',
  'extensions.mcp.login.cancel',
  'extensions.mcp.login.finish',
  'extensions.mcp.login.state',
  'extensions.mcp.logout',
  'extensions.mcp.preview',
  'extensions.mcp.set_enabled',
  'extensions.mcp.status',
  'extensions.read',
  'extensions.write',
  'fleet.capability.adapt',
  'fleet.capability.adapt.check',
  'fleet.capability.adapt.read',
  'fleet.capability.approval',
  'fleet.capability.key',
  'fleet.capability.outside',
  'fleet.capability.outside.reinstall',
  'fleet.capability.recheck',
  'fleet.capability.share',
  'fleet.capability.updates',
  'fleet.content.list',
  'fleet.content.manifest',
  'fleet.content.put',
  'fleet.content.read',
  'fleet.get',
  'fleet.leave',
  'fleet.set',
  'fs.list',
  'fs.stat',
  'git.branch.create',
  'git.branches',
  'git.changes',
  'git.commit.files',
  'git.diff',
  'git.fetch',
  'git.log',
  'git.pull',
  'git.push',
  'git.switch',
  'keepass.agent_groups.list',
  'keepass.agent_groups.remove',
  'keepass.database.info',
  'keepass.entries.copy',
  'keepass.entries.delete',
  'keepass.entries.get',
  'keepass.entries.list',
  'keepass.entries.reveal',
  'keepass.entries.save',
  'keepass.groups.delete',
  'keepass.groups.save',
  'machine.info',
  'machine.rename',
  'machine.resources',
  'mcp.stats',
  'pair.mint',
  'pane.await.attach',
  'pane.await.detach',
  'pane.await.release',
  'pane.await.resolve',
  'pane.block.add',
  'pane.block.remove',
  'pane.card.set',
  'pane.cardblock.add',
  'pane.cardblock.remove',
  'pane.cards.add',
  'pane.cards.remove',
  'pane.changes',
  'pane.close',
  'pane.context',
  'pane.create',
  'pane.handback',
  'pane.handoff.continue',
  'pane.handoff.ensure',
  'pane.handoff.get',
  'pane.handoff.set',
  'pane.handoff.write',
  'pane.link.connect',
  'pane.link.disconnect',
  'pane.media.get',
  'pane.move',
  'pane.note.set',
  'pane.pin',
  'pane.pin.text',
  'pane.release',
  'pane.rename',
  'pane.resize',
  'pane.restart',
  'pane.schedule.cancel',
  'pane.schedule.pause',
  'pane.schedule.resume',
  'pane.schedule.set',
  'pane.session_grants.revoke',
  'pane.session_meta',
  'pane.settle',
  'pane.snooze',
  'pane.takeover',
  'pane.watch.pause',
  'pane.watch.resume',
  'pane.watch.set',
  'pane.watch.stop',
  'pane.wip.push',
  'pause.get',
  'pause.resume',
  'pause.start',
  'peers.key',
  'peers.link',
  'peers.list',
  'peers.unlink',
  'ping',
  'plugins.action',
  'plugins.call.respond',
  'plugins.list',
  'plugins.options',
  'plugins.pane.bundle',
  'plugins.pane.call',
  'plugins.relay.preview',
  'plugins.relay.respond',
  'plugins.relay.run',
  'plugins.run',
  'plugins.settings',
  'prefs.get',
  'prefs.set',
  'provider.resolve',
  'provider.update',
  'queue.create',
  'queue.delete',
  'queue.stop',
  'queue.update',
  'quillet.card.get',
  'quillet.projects',
  'quillet.refresh',
  'quillet.sign_in',
  'quillet.sign_in.finish',
  'quillet.sign_out',
  'settings.update',
  'settings.use_fleet_default',
  'ssh.groups.remove',
  'ssh.groups.save',
  'ssh.hosts.duplicate',
  'ssh.hosts.get',
  'ssh.hosts.list',
  'ssh.hosts.remove',
  'ssh.hosts.save',
  'ssh.hosts.transfer_plan',
  'ssh.machines.remove',
  'ssh.machines.save',
  'ssh.vault.sync',
  'state.get',
  'tab.create',
  'tab.delete',
  'tab.move',
  'tab.rename',
  'usage.drawing',
  'usage.history',
  'usage.limits_history',
  'usage.sessions_history',
  'usage.speed',
  'workspace.create',
  'workspace.delete',
  'workspace.icon',
  'workspace.inspect',
  'workspace.project.detach',
  'workspace.project.get',
  'workspace.project.preview',
  'workspace.project.set',
  'workspace.rename',
  'workspace.tool_usage',
  'workspace.update',
  'worktree.cleanup',
  'worktree.keep',
  'worktree.remove',
] as const;

export type RequestType = (typeof REQUEST_TYPES)[number];

const REQUEST_TYPE_SET: ReadonlySet<string> = new Set(REQUEST_TYPES);

export function isRequestType(value: unknown): value is RequestType {
  return typeof value === 'string' && REQUEST_TYPE_SET.has(value);
}

/** The base of a paired machine's splice, or null for a port or token the shell never mints. */
export function spliceWsBase(port: unknown, token: unknown): string | null {
  if (typeof port !== 'number' || !Number.isInteger(port) || port < 1 || port > 65535) return null;
  if (typeof token !== 'string' || !SPLICE_TOKEN_PATTERN.test(token)) return null;
  return `ws://127.0.0.1:${port}/s/${token}`;
}

// URLs are always made by appending to the base: resolving an absolute path against a splice
// base would lose its "/s/" token prefix.
export function controlUrl(base: string): string {
  return `${base}/ws/control`;
}

export function paneStreamUrl(base: string, paneId: string): string {
  return `${base}/ws/panes/${encodeURIComponent(paneId)}`;
}

export function requestTimeoutMs(type?: string): number {
  if (type === undefined || !Object.hasOwn(SLOW_REQUEST_TIMEOUTS_MS, type))
    return REQUEST_TIMEOUT_MS;
  return SLOW_REQUEST_TIMEOUTS_MS[type as RequestType] ?? REQUEST_TIMEOUT_MS;
}

function parseUrl(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

/** A loopback ws: override rebuilt from its port alone; null when it is anything else. */
function loopbackWsBase(override: string | undefined): string | null {
  if (override === undefined) return null;
  const url = parseUrl(override);
  if (url === null || url.protocol !== 'ws:' || url.hostname !== '127.0.0.1') return null;
  if (url.username !== '' || url.password !== '' || url.port === '') return null;
  const port = Number(url.port);
  if (!Number.isInteger(port) || port < 1) return null;
  return `ws://127.0.0.1:${port}`;
}

export function resolveLocalWsBase(override?: string): string {
  return loopbackWsBase(override) ?? LOCAL_WS_BASE;
}

export function resolveLocalWindowsWsBase(override?: string): string {
  return loopbackWsBase(override) ?? LOCAL_WINDOWS_WS_BASE;
}

function updateUrl(override: string | undefined, fallback: string): string {
  if (override === undefined) return fallback;
  const url = parseUrl(override);
  if (url === null) return fallback;
  if (url.protocol === 'https:') return url.href;
  if (
    url.protocol === 'http:' &&
    url.hostname === '127.0.0.1' &&
    url.port !== '' &&
    Number(url.port) > 0
  ) {
    return url.href;
  }
  return fallback;
}

export function resolveUpdateFeed(override?: string): string {
  return updateUrl(override, UPDATE_FEED_URL);
}

export function resolveUpdateManifest(override?: string): string {
  return updateUrl(override, UPDATE_MANIFEST_URL);
}

declare global {
  interface Window {
    /** End-to-end test seam: a loopback base for the local machine. Production never sets it. */
    __TARVO_TEST_LOCAL_BASE__?: string;
  }
}

let localBase: string | null = null;

/**
 * The local machine's base for this page: the build-time override of a development build, or
 * the end-to-end tests' page global, through the same loopback-only rule; read once.
 */
export function localWsBase(): string {
  if (localBase === null) {
    const seam = typeof window === 'undefined' ? undefined : window.__TARVO_TEST_LOCAL_BASE__;
    const built: unknown = import.meta.env.VITE_TARVO_LOCAL_WS_BASE;
    const override =
      typeof seam === 'string' ? seam : typeof built === 'string' ? built : undefined;
    localBase = resolveLocalWsBase(override);
  }
  return localBase;
}
