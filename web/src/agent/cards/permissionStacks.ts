// The standing permissions a session and its workspace hold, read only from the daemon's grant
// data: the pane record's session grants and the workspace's rows of the plugin list. Nothing
// here reads an agent's words, asks the daemon, or carries a secret or a command text.

import type { ComponentType } from 'react';
import {
  MESSAGING_KEY,
  SPAWNING_KEY,
  WATCH_RENEWAL_KEY,
  browserLoginSteeringParts,
  sessionSwitchState,
  workspaceBrowserLoginGrants,
  workspaceDownloadGrants,
  workspaceGrants,
  workspaceHostGrants,
  workspaceLoginGrants,
  workspaceReadOnlyGrants,
  workspaceSecretGrants,
  workspaceTerminalGrants,
  type PluginInfo,
} from '../../core/plugins';
import { relativeLastSeen } from '../../machines/seen';
import { asObject } from '../../core/shape';
import type { SessionGrant } from '../../sessions/sessionGrants';
import type { ControlRequester } from '../../core/types/connection';
import {
  AgentGlyph,
  Clock,
  GlobeGlyph,
  PluginGlyph,
  SaveGlyph,
  SearchGlyph,
  SessionsGlyph,
  ShieldGlyph,
  TOOL_GLYPH,
  TerminalGlyph,
  type GlyphProps,
} from '../../ui/kit/glyphs';
import {
  browserDeliverLabel,
  secretPromptText,
  secretSourceLabel,
  secretWhat,
} from './grantConfirm';

export interface PermissionType {
  id: string;
  icon: ComponentType<GlyphProps>;
  label: string;
}

const type = (id: string, label: string, icon: ComponentType<GlyphProps>): PermissionType =>
  Object.freeze({ id, label, icon });

/** The kinds of standing grant the system stores. */
export const GRANT_TYPES: Readonly<Record<string, PermissionType>> = Object.freeze({
  ssh_login: type('ssh_login', 'SSH login', TOOL_GLYPH.key),
  ssh_read_only: type('ssh_read_only', 'Read-only SSH queries', SearchGlyph),
  ssh_host: type('ssh_host', 'SSH host commands', TerminalGlyph),
  sftp_download: type('sftp_download', 'SFTP download', SaveGlyph),
  terminal_helper: type('terminal_helper', 'Terminal helpers', TOOL_GLYPH.wrench),
  terminal_secret: type('terminal_secret', 'Type a stored secret', ShieldGlyph),
  browser_login: type('browser_login', 'Browser login', GlobeGlyph),
  session_messaging: type('session_messaging', 'Session messaging', SessionsGlyph),
  session_spawning: type('session_spawning', 'Start sub-sessions', AgentGlyph),
  watch_renewal: type('watch_renewal', 'Renew babysits', Clock),
});

const TOOL_KINDS: Readonly<Record<string, string>> = {
  session_send: 'session_messaging',
  session_spawn: 'session_spawning',
  session_watch_renew: 'watch_renewal',
  ssh_run: 'ssh_host',
  sftp_get: 'sftp_download',
  browser_login: 'browser_login',
};
const OWN_TYPES: Readonly<Record<string, PermissionType>> = Object.freeze({
  sftp_put: type('sftp_put', 'SFTP upload', TOOL_GLYPH.terminal),
  session_watch: type('session_watch', 'Babysit watches', Clock),
  ssh_trust_host_key: type('ssh_trust_host_key', 'Trust new SSH host keys', TOOL_GLYPH.key),
  session_connect: type('session_connect', 'Connect sessions', SessionsGlyph),
  session_disconnect: type('session_disconnect', 'Disconnect sessions', SessionsGlyph),
  session_succeed: type('session_succeed', 'Hand over to a successor', AgentGlyph),
});

/** The permission type of a plugin tool: a grant kind, a type of its own, else "tool:" and its name. */
export function toolPermissionType(tool: string): PermissionType {
  const kind = TOOL_KINDS[tool];
  if (kind !== undefined) return GRANT_TYPES[kind]!;
  return OWN_TYPES[tool] ?? type(`tool:${tool}`, tool, PluginGlyph);
}

export interface PermissionEntry {
  id: string;
  scope: 'workspace' | 'session';
  type: PermissionType;
  target: string;
  source: string;
  lasts: string;
  overlap?: string;
}

/**
 * Takes back one standing answer of the pane (by its key), or every one without a key; answers
 * how many the daemon revoked (0 when it does not say). The change shows in the next tree.
 */
export async function revokeSessionGrants(
  request: ControlRequester,
  paneId: string,
  key?: string,
): Promise<number> {
  const reply = asObject(
    await request(
      'pane.session_grants.revoke',
      key === undefined ? { pane_id: paneId } : { pane_id: paneId, key },
    ),
  );
  const revoked = reply?.revoked;
  return typeof revoked === 'number' && Number.isInteger(revoked) && revoked >= 0 ? revoked : 0;
}

export const WORKSPACE_LASTS = 'Until it is removed in Workspace settings.';
export const SESSION_LASTS =
  'Until revoked, or the session is closed, archived, moved to another workspace or its profile changes.';
const ALWAYS_SOURCE = 'An "Always in this workspace" answer.';
const SWITCH_SOURCE = 'A Workspace settings switch.';

export function grantAge(at: number, now: number): string {
  return `granted ${relativeLastSeen(at, now)}`;
}
const cardSource = (at: number, now: number) =>
  `Granted on an approval card, ${grantAge(at, now)}.`;

function vaultWords(source: string): string {
  if (source === 'personal') return 'personal vault';
  if (source === 'shared') return 'shared vault';
  return source;
}

const SWITCHES: readonly [string, string, string][] = [
  [MESSAGING_KEY, 'session_messaging', 'session_send to sessions in this workspace'],
  [SPAWNING_KEY, 'session_spawning', 'session_spawn into this workspace'],
  [WATCH_RENEWAL_KEY, 'watch_renewal', 'session_watch_renew on sessions in this workspace'],
];

export function workspacePermissionEntries(
  plugins: readonly PluginInfo[],
  workspaceId: string,
  now: number,
): PermissionEntry[] {
  const out: PermissionEntry[] = [];
  const add = (id: string, kind: PermissionType, target: string, source: string) =>
    out.push({ id, scope: 'workspace', type: kind, target, source, lasts: WORKSPACE_LASTS });
  for (const g of workspaceGrants(plugins, workspaceId))
    add(
      `tool:${g.plugin}:${g.tool}`,
      toolPermissionType(g.tool),
      `${g.tool} (${g.pluginTitle}), every call`,
      ALWAYS_SOURCE,
    );
  for (const [key, kind, target] of SWITCHES)
    if (sessionSwitchState(plugins, key).on)
      add(`switch:${key}`, GRANT_TYPES[kind]!, target, SWITCH_SOURCE);
  for (const g of workspaceLoginGrants(plugins, workspaceId))
    add(
      `login:${g.id}`,
      GRANT_TYPES.ssh_login!,
      `${g.host} (${vaultWords(g.source)})`,
      cardSource(g.created_at, now),
    );
  for (const g of workspaceReadOnlyGrants(plugins, workspaceId))
    add(
      `read:${g.id}`,
      GRANT_TYPES.ssh_read_only!,
      `${g.host} (${vaultWords(g.source)})`,
      cardSource(g.created_at, now),
    );
  for (const g of workspaceHostGrants(plugins, workspaceId))
    add(
      `host:${g.id}`,
      GRANT_TYPES.ssh_host!,
      `${g.host} (${vaultWords(g.source)}), ${g.sudo ? 'sudo allowed' : 'no sudo'}`,
      cardSource(g.created_at, now),
    );
  for (const g of workspaceDownloadGrants(plugins, workspaceId))
    add(
      `download:${g.id}`,
      GRANT_TYPES.sftp_download!,
      `${g.host} into ${g.folder}, ${g.replace ? 'may replace files' : 'never replaces files'}`,
      cardSource(g.created_at, now),
    );
  for (const g of workspaceTerminalGrants(plugins, workspaceId))
    add(
      `terminal:${g.id}`,
      GRANT_TYPES.terminal_helper!,
      "Read and close the agents' own finished terminals",
      cardSource(g.created_at, now),
    );
  for (const g of workspaceSecretGrants(plugins, workspaceId))
    add(
      `secret:${g.id}`,
      GRANT_TYPES.terminal_secret!,
      `${secretSourceLabel(g.source)} ${secretWhat(g.source, g.secret)} of ${g.entry}, at ${secretPromptText(g.source, g.prompt)}`,
      cardSource(g.created_at, now),
    );
  for (const g of workspaceBrowserLoginGrants(plugins, workspaceId)) {
    const parts = [
      `${g.origin} as ${g.entry}`,
      `into ${browserDeliverLabel(g.deliver)}`,
      ...(g.totp ? ['with the one-time code'] : []),
      ...browserLoginSteeringParts(g),
    ];
    add(
      `browser:${g.id}`,
      GRANT_TYPES.browser_login!,
      parts.join(', '),
      cardSource(g.created_at, now),
    );
  }
  return out;
}

export function sessionPermissionEntries(
  grants: readonly SessionGrant[],
  workspace: readonly PermissionEntry[],
  now: number,
): PermissionEntry[] {
  return grants.map((g) => {
    const kind = toolPermissionType(g.tool);
    const entry: PermissionEntry = {
      id: `session:${g.key}`,
      scope: 'session',
      type: kind,
      target: g.label,
      source: cardSource(g.granted_at, now),
      lasts: SESSION_LASTS,
    };
    const same = workspace.filter((w) => w.type.id === kind.id);
    if (same.length > 0)
      entry.overlap = `The workspace holds its own ${kind.label} grant${same.length === 1 ? '' : 's'} too, listed on the left: ${same.map((w) => w.target).join('; ')}.`;
    return entry;
  });
}

export const STACK_LIMIT_WIDE = 5;
export const STACK_LIMIT_COMPACT = 2;

/** The icons a stack shows and how many hide behind its "+N" chip. */
export function stackShown<T>(
  entries: readonly T[],
  limit: number,
): { shown: T[]; hidden: number } {
  if (entries.length <= limit) return { shown: [...entries], hidden: 0 };
  const keep = Math.max(1, limit - 1);
  return { shown: entries.slice(0, keep), hidden: entries.length - keep };
}
