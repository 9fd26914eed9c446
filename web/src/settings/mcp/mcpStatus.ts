// What a vendor CLI itself says about its MCP servers ("extensions.mcp.status"), read field by
// field, with the words and dots a row wears, the rows only the status knows, and the answers
// kept per connection, workspace and vendor so a tab shown again draws the last known dots.
// Every row's text is the CLI's own and is only ever drawn as text.

import { isPlainObject } from '../../core/read';
import type { ExtensionScope, ExtensionServer } from '../extensions';

export type McpRowKind = 'server' | 'plugin' | 'connector';
export type McpState = 'connected' | 'needs_auth' | 'failed' | 'disabled' | 'pending' | 'unknown';
export type McpTransport = 'http' | 'sse' | 'stdio';

export interface McpStatusRow {
  name: string;
  kind: McpRowKind;
  state: McpState;
  detail?: string;
  off?: 'machine' | 'workspace';
  transport?: McpTransport;
  command?: string;
  url?: string;
  source?: 'session' | 'configuration';
  /** Only for a row the CLI saw in a running session. */
  observed_at?: number;
}

export interface McpStatus {
  checked_at: number;
  servers: McpStatusRow[];
  error?: string;
}

export type McpVendor = 'claude' | 'codex';

/** How long a kept answer stands in when the tab is shown again; Refresh always checks. */
export const MCP_STATUS_FRESH_MS = 30_000;
export const CHECK_UNFINISHED = 'The check did not finish. The dots show the last answer.';

const KINDS: readonly string[] = ['server', 'plugin', 'connector'];
const STATES: readonly string[] = ['connected', 'needs_auth', 'failed', 'disabled', 'pending'];
const TRANSPORTS: readonly string[] = ['http', 'sse', 'stdio'];
const MAX_TIME = 8.64e15;

const text = (v: unknown): v is string => typeof v === 'string' && v !== '';

function readRow(value: unknown): McpStatusRow | null {
  if (!isPlainObject(value)) return null;
  const { name, kind, state } = value;
  if (!text(name) || typeof kind !== 'string' || !KINDS.includes(kind)) return null;
  if (typeof state !== 'string') return null;
  const row: McpStatusRow = {
    name,
    kind: kind as McpRowKind,
    state: STATES.includes(state) ? (state as McpState) : 'unknown',
  };
  if (text(value.detail)) row.detail = value.detail;
  if (value.off === 'machine' || value.off === 'workspace') row.off = value.off;
  if (typeof value.transport === 'string' && TRANSPORTS.includes(value.transport))
    row.transport = value.transport as McpTransport;
  if (text(value.command)) row.command = value.command;
  if (text(value.url)) row.url = value.url;
  if (value.source === 'session' || value.source === 'configuration') row.source = value.source;
  const seen = value.observed_at;
  if (
    row.source === 'session' &&
    typeof seen === 'number' &&
    Number.isSafeInteger(seen) &&
    seen > 0 &&
    seen <= MAX_TIME
  )
    row.observed_at = seen;
  return row;
}

/** Null unless the reply has a `servers` list and a finite `checked_at`; bad rows are dropped. */
export function parseMcpStatus(reply: unknown): McpStatus | null {
  if (!isPlainObject(reply) || !Array.isArray(reply.servers)) return null;
  const checked = reply.checked_at;
  if (typeof checked !== 'number' || !Number.isFinite(checked)) return null;
  const servers = reply.servers.flatMap((r) => {
    const row = readRow(r);
    return row === null ? [] : [row];
  });
  return { checked_at: checked, servers, ...(text(reply.error) ? { error: reply.error } : {}) };
}

export type DotState = 'ok' | 'attention' | 'error' | 'off' | 'none';

/** The row's words, or null for a state the client does not know (no dot, no words). */
export function statusWords(row: McpStatusRow | undefined): string | null {
  switch (row?.state) {
    case 'connected':
      return 'Connected';
    case 'needs_auth':
      return 'Needs sign-in';
    case 'failed':
      return 'Not working';
    case 'disabled':
      return row.off === 'workspace' ? 'Off for this folder' : 'Off on this machine';
    case 'pending':
      return 'Waiting for approval';
    default:
      return null;
  }
}

export function dotState(row: McpStatusRow | undefined): DotState {
  switch (row?.state) {
    case 'connected':
      return 'ok';
    case 'needs_auth':
    case 'pending':
      return 'attention';
    case 'failed':
      return 'error';
    case 'disabled':
      return 'off';
    default:
      return 'none';
  }
}

export function statusByName(status: McpStatus | null): ReadonlyMap<string, McpStatusRow> {
  const map = new Map<string, McpStatusRow>();
  for (const row of status?.servers ?? []) if (!map.has(row.name)) map.set(row.name, row);
  return map;
}

export interface ExtraGroup {
  kind: McpRowKind;
  label: string;
  rows: McpStatusRow[];
}

const WEB_APP: Record<McpVendor, string> = { claude: 'Claude.ai', codex: 'ChatGPT' };

/** Status rows no scope configures, as "Plugin servers", the web app's connectors and "Other servers". */
export function extraGroups(
  status: McpStatus | null,
  scopes: readonly Pick<ExtensionScope, 'mcp'>[],
  vendor: McpVendor = 'claude',
): ExtraGroup[] {
  const configured = new Set(scopes.flatMap((s) => s.mcp.map((m) => m.name)));
  const rows = (status?.servers ?? []).filter((r) => !configured.has(r.name));
  const groups: ExtraGroup[] = [
    { kind: 'plugin', label: 'Plugin servers', rows: rows.filter((r) => r.kind === 'plugin') },
    {
      kind: 'connector',
      label: `${WEB_APP[vendor]} connectors`,
      rows: rows.filter((r) => r.kind === 'connector'),
    },
    { kind: 'server', label: 'Other servers', rows: rows.filter((r) => r.kind === 'server') },
  ];
  return groups.filter((g) => g.rows.length > 0);
}

/** A status-only row drawn as a configured server. */
export function extraServer(row: McpStatusRow): ExtensionServer {
  return {
    name: row.name,
    transport: row.transport ?? 'unknown',
    ...(row.command !== undefined ? { command: row.command } : {}),
    ...(row.url !== undefined ? { url: row.url } : {}),
  };
}

/** The row as a switch leaves it, until the next check says more. */
export function switchedRow(row: McpStatusRow, enabled: boolean): McpStatusRow {
  if (!enabled) return { name: row.name, kind: row.kind, state: 'disabled', off: 'machine' };
  const next: McpStatusRow = { ...row, state: 'unknown' };
  delete next.detail;
  delete next.off;
  delete next.observed_at;
  if (row.source !== undefined) next.source = 'configuration';
  return next;
}

/** The status with `row` in place of the row of its name, or added. */
export function withRow(status: McpStatus, row: McpStatusRow): McpStatus {
  const at = status.servers.findIndex((r) => r.name === row.name);
  const servers =
    at < 0 ? [...status.servers, row] : status.servers.map((r, i) => (i === at ? row : r));
  return { ...status, servers };
}

export const offersAuthenticate = (row: McpStatusRow | undefined): boolean =>
  row?.state === 'needs_auth';

/** A connected remote server or connector: whether it holds a sign-in cannot be told. */
export const offersSignOut = (row: McpStatusRow | undefined): boolean =>
  row?.state === 'connected' &&
  (row.transport === 'http' || row.transport === 'sse' || row.kind === 'connector');

export const isOffOnMachine = (row: McpStatusRow | undefined): boolean =>
  row?.state === 'disabled' && row.off !== 'workspace';

export type McpServerIcon = 'github' | 'key' | 'database' | 'browser' | 'terminal' | 'globe';

/** The glyph a server wears, by its name, else by whether it runs here or is remote. */
export function serverIcon(server: { name: string; transport?: string }): McpServerIcon {
  const name = server.name.toLowerCase();
  if (name.includes('github')) return 'github';
  if (['keepass', 'vault', 'secret'].some((w) => name.includes(w))) return 'key';
  if (['postgres', 'mysql', 'sqlite', 'db'].some((w) => name.includes(w))) return 'database';
  if (['playwright', 'browser', 'puppeteer'].some((w) => name.includes(w))) return 'browser';
  return server.transport === 'stdio' ? 'terminal' : 'globe';
}

// ---- Kept answers -------------------------------------------------------------------------

interface Kept {
  status: McpStatus;
  /** When this client received it, on its own clock. */
  received: number;
  link: string;
}

type Marks = 'status' | 'switch' | 'approve' | 'signIn' | 'copy';

const kept = new Map<string, Kept>();
const revisions = new Map<string, number>();
const unsupported: Record<Marks, Set<string>> = {
  status: new Set(),
  switch: new Set(),
  approve: new Set(),
  signIn: new Set(),
  copy: new Set(),
};
/** Keys with a check in flight: a view shown again while one runs waits for it. */
const checking = new Set<string>();
const listeners = new Set<() => void>();
let version = 0;

function changed(): void {
  version += 1;
  for (const listener of listeners) listener();
}

/** A link is one connection and vendor; a key adds the workspace. */
export const mcpLink = (connection: string, vendor: McpVendor) => `${connection}\u0000${vendor}`;
export const mcpKey = (link: string, workspaceId: string | null) =>
  `${link}\u0000${workspaceId ?? ''}`;

export const subscribeMcpStatus = (listener: () => void): (() => void) => {
  listeners.add(listener);
  return () => listeners.delete(listener);
};
export const mcpStatusVersion = (): number => version;

export const keptStatus = (key: string): Kept | undefined => kept.get(key);
export const linkRevision = (link: string): number => revisions.get(link) ?? 0;

export const isChecking = (key: string): boolean => checking.has(key);
export function setChecking(key: string, on: boolean): void {
  if (on) checking.add(key);
  else checking.delete(key);
  changed();
}

/** Keeps an answer unless a patch of its link came after the ask started. */
export function keepStatus(key: string, link: string, status: McpStatus, askedAt: number): void {
  if (linkRevision(link) !== askedAt) return;
  kept.set(key, { status, received: Date.now(), link });
  changed();
}

/** Writes `row` into every kept answer of the link ("machine") or only this key's ("workspace"). */
export function patchKept(
  key: string,
  link: string,
  row: McpStatusRow,
  reach: 'machine' | 'workspace',
): void {
  revisions.set(link, linkRevision(link) + 1);
  for (const [k, entry] of kept) {
    if (reach === 'machine' ? entry.link !== link : k !== key) continue;
    kept.set(k, { ...entry, status: withRow(entry.status, row) });
  }
  changed();
}

const mark = (which: Marks) => (link: string) => {
  unsupported[which].add(link);
  changed();
};
const has = (which: Marks) => (link: string) => unsupported[which].has(link);

export const isStatusUnsupported = has('status');
export const markStatusUnsupported = mark('status');
export const isSwitchUnsupported = has('switch');
export const markSwitchUnsupported = mark('switch');
export const isApproveUnsupported = has('approve');
export const markApproveUnsupported = mark('approve');
export const isSignInUnsupported = has('signIn');
export const markSignInUnsupported = mark('signIn');
export const isCopyUnsupported = has('copy');
export const markCopyUnsupported = mark('copy');

/** Forgets every kept answer, revision and mark (tests, and a page that starts over). */
export function clearMcpStatusCache(): void {
  kept.clear();
  revisions.clear();
  checking.clear();
  for (const set of Object.values(unsupported)) set.clear();
  changed();
}
