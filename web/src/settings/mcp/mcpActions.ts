// The rules of the MCP server actions: the copy preview read field by field, the exact target an
// approval shows and sends back as `expect`, the address a sign-in may open, the rows of an
// entry, and each action's words for a refusal. Every change is a daemon request; nothing here
// writes a CLI's configuration.

import { ControlError } from '../../core/controlError';
import { isPlainObject } from '../../core/read';
import type { ExtensionServer } from '../extensions';
import type { McpStatusRow, McpVendor } from './mcpStatus';

/** How often a sign-in asks whether the browser finished, and when it stops asking. */
export const SIGN_IN_POLL_MS = 2_000;
export const SIGN_IN_LIMIT_MS = 600_000;

export const CLI_NAME: Readonly<Record<McpVendor, string>> = { claude: 'Claude', codex: 'Codex' };
export const otherCli = (vendor: McpVendor): McpVendor =>
  vendor === 'claude' ? 'codex' : 'claude';

export type CredentialKind = 'header' | 'env' | 'arg';
export const KIND_WORDS: Readonly<Record<CredentialKind, string>> = {
  header: 'header',
  env: 'environment variable',
  arg: 'argument',
};

export interface FileRev {
  size: number;
  modified_at: number;
}

export interface CredentialField {
  id: string;
  kind: CredentialKind;
  name: string;
  masked: string;
  reason: string;
}

export interface McpPreview {
  server: Record<string, unknown>;
  fields: CredentialField[];
  dropped: { field: string; why: string }[];
  collision: boolean;
  source_rev: FileRev;
  dest_rev: FileRev;
}

const count = (v: unknown): v is number =>
  typeof v === 'number' && Number.isSafeInteger(v) && v >= 0;
const text = (v: unknown): v is string => typeof v === 'string';

export function readRev(value: unknown): FileRev | null {
  if (!isPlainObject(value) || !count(value.size) || !count(value.modified_at)) return null;
  return { size: value.size, modified_at: value.modified_at };
}

function readField(value: unknown): CredentialField | null {
  if (!isPlainObject(value)) return null;
  const { id, kind, name, masked, reason } = value;
  if (!text(id) || id === '' || !text(name) || !text(masked) || !text(reason)) return null;
  if (kind !== 'header' && kind !== 'env' && kind !== 'arg') return null;
  return { id, kind, name, masked, reason };
}

/** The preview, or null when any part of it is not as the request promises. */
export function parseMcpPreview(reply: unknown): McpPreview | null {
  if (!isPlainObject(reply) || !isPlainObject(reply.server)) return null;
  if (!Array.isArray(reply.fields) || !Array.isArray(reply.dropped)) return null;
  if (typeof reply.collision !== 'boolean') return null;
  const fields = reply.fields.map(readField);
  if (fields.some((f) => f === null)) return null;
  if (new Set(fields.map((f) => f?.id)).size !== fields.length) return null;
  const dropped = reply.dropped.map((d) =>
    isPlainObject(d) && text(d.field) && text(d.why) ? { field: d.field, why: d.why } : null,
  );
  if (dropped.some((d) => d === null)) return null;
  const source = readRev(reply.source_rev);
  const dest = readRev(reply.dest_rev);
  if (source === null || dest === null) return null;
  return {
    server: reply.server,
    fields: fields as CredentialField[],
    dropped: dropped as McpPreview['dropped'],
    collision: reply.collision,
    source_rev: source,
    dest_rev: dest,
  };
}

/** A word as it is when plain; JSON-quoted when empty or holding white space, a quote or a backslash. */
export function quoteWord(word: string): string {
  return word === '' || /[\s"'\\]/.test(word) ? JSON.stringify(word) : word;
}

/** What an approval starts: the command line (or URL) and the environment names, if any. */
export function approveTarget(server: ExtensionServer): {
  target: string;
  environment: string | null;
} {
  const target =
    server.transport !== 'stdio' && server.url !== undefined
      ? server.url
      : [server.command ?? '', ...(server.args ?? [])].map(quoteWord).join(' ');
  const names = server.env_names ?? [];
  return { target, environment: names.length > 0 ? `Environment: ${names.join(', ')}` : null };
}

/** Exactly what was shown, so the daemon refuses an entry that changed since. */
export function approveExpect(server: ExtensionServer): Record<string, unknown> {
  return {
    transport: server.transport,
    ...(server.command !== undefined ? { command: server.command } : {}),
    ...(server.args !== undefined ? { args: server.args } : {}),
    ...(server.url !== undefined ? { url: server.url } : {}),
    ...(server.env_names !== undefined ? { env_names: server.env_names } : {}),
  };
}

/** A folder's server waiting for approval, in a workspace, readable. */
export const offersApprove = (
  server: ExtensionServer,
  configScope: string | null,
  row: McpStatusRow | undefined,
  workspaceId: string | null,
): boolean =>
  workspaceId !== null &&
  configScope === 'workspace' &&
  server.error === undefined &&
  row?.state === 'pending';

/** Copy is for the user scope's readable servers. */
export const offersCopy = (server: ExtensionServer, configScope: string | null): boolean =>
  configScope === 'user' && server.error === undefined;

/** Only a web address may be opened for a sign-in. */
export const isAuthorizeUrl = (value: unknown): value is string =>
  typeof value === 'string' && (value.startsWith('http://') || value.startsWith('https://'));

// ---- rows of an entry -------------------------------------------------------------------------

export type EntryRow =
  | { kind: 'value'; label: string; value: string }
  | { kind: 'list'; label: string; items: string[] };

const scalar = (v: unknown): string =>
  typeof v === 'string' ? (v === '' ? '(empty)' : v) : JSON.stringify(v);

/** Scalars as a label and value; lists and maps as titled lists, a map's entries as "name = value". */
export function entryRows(server: Record<string, unknown>): EntryRow[] {
  return Object.entries(server).map(([label, value]): EntryRow => {
    if (Array.isArray(value)) return { kind: 'list', label, items: value.map(scalar) };
    if (isPlainObject(value))
      return {
        kind: 'list',
        label,
        items: Object.entries(value).map(([k, v]) => `${k} = ${scalar(v)}`),
      };
    return { kind: 'value', label, value: scalar(value) };
  });
}

// ---- refusals ----------------------------------------------------------------------------------

const codeOf = (error: unknown): string | null =>
  error instanceof ControlError ? error.code : null;
const messageOf = (error: unknown): string =>
  error instanceof Error && error.message !== '' ? error.message : '';

const SOURCE_PREFIX = 'source MCP entry: ';
export const PREVIEW_UNSUPPORTED =
  'This machine does not support MCP server copy. Update Tarvo to use it.';
export const CONFIG_CHANGED = 'The configuration changed. Open a fresh preview before copying.';

export function previewFailure(error: unknown): string {
  const message = messageOf(error);
  if (codeOf(error) === 'bad_request' && message.startsWith(SOURCE_PREFIX))
    return `This server cannot be copied: ${message.slice(SOURCE_PREFIX.length)}.`;
  return 'The MCP server preview could not be read.';
}

export function copyFailure(error: unknown): string {
  switch (codeOf(error)) {
    case 'conflict':
      return CONFIG_CHANGED;
    case 'internal':
      return 'Nothing was changed. A configuration file could not be read or edited safely.';
    case 'not_found':
      return 'The server or the destination folder no longer exists.';
    default:
      return 'The MCP server could not be copied.';
  }
}

/** "internal" or "conflict" with a message says it; anything else says `fallback`. */
function ownMessage(error: unknown, fallback: string): string {
  const code = codeOf(error);
  const message = messageOf(error);
  return (code === 'internal' || code === 'conflict') && message !== '' ? message : fallback;
}

export function approveFailure(error: unknown): string {
  if (codeOf(error) === 'not_found') return "This server is no longer in the folder's .mcp.json.";
  return ownMessage(error, 'The server could not be approved. Nothing was changed.');
}

/** Whether a refusal says the list on screen is out of date. */
export const listOutOfDate = (error: unknown): boolean =>
  codeOf(error) === 'conflict' || codeOf(error) === 'not_found';

export const switchFailure = (error: unknown): string =>
  ownMessage(error, 'The server could not be switched. Nothing was changed.');

export const signOutFailure = (error: unknown): string =>
  messageOf(error) || 'The server could not be signed out of.';

export const SIGN_IN_FAILED = 'The sign-in did not go through.';
export const SIGN_IN_NOTE =
  'Signs in through the Claude CLI on this machine. Claude keeps the sign-in, Tarvo never sees it.';
export const UNTRUSTED_NOTE =
  'Approved. Claude keeps this server waiting until this folder is trusted: run claude in the folder once and accept its prompt.';

export function switchNote(vendor: McpVendor, enable: boolean): string {
  const cli = CLI_NAME[vendor];
  return enable
    ? `Switches this server back on for every ${cli} session on this machine. A session that is already running picks it up when it restarts.`
    : `Switches this server off in every ${cli} session on this machine, also the ones started outside Tarvo. A session that is already running keeps it until it restarts.`;
}
