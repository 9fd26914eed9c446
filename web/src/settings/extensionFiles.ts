// Reading and writing one skill's file through its machine's daemon ("extensions.read",
// "extensions.write"), the replies read field by field, the refusals sorted into the kinds the
// page words, and the frontmatter split of a SKILL.md.

import { ControlError } from '../core/controlError';
import { isPlainObject } from '../core/read';

export type ExtensionRequester = (
  type: 'extensions.read' | 'extensions.write',
  params: Record<string, unknown>,
) => Promise<unknown>;

export interface ExtensionReadParams {
  scope: 'user' | 'workspace';
  kind: 'skill';
  name: string;
  /** The plugin key, for a skill a plugin carries. */
  plugin?: string;
}

export interface ExtensionRead {
  path: string;
  content: string;
  size: number;
  /** Unix milliseconds. */
  modified_at: number;
  truncated?: true;
}

export interface ExtensionWriteParams {
  scope: 'user' | 'workspace';
  kind: 'skill';
  name: string;
  content: string;
  /** The file as it was read; both or neither. Left out: an overwrite the person chose. */
  expected_size?: number;
  expected_modified_at?: number;
}

export interface ExtensionWrite {
  size: number;
  modified_at: number;
}

export type ExtensionReadFailure = 'not_found' | 'forbidden' | 'bad_request' | 'unavailable';

export interface ExtensionWriteError {
  reason: 'conflict' | 'not_found' | 'forbidden' | 'bad_request' | 'unavailable';
  message?: string;
  /** The file's size and time on disk now, when the daemon said. */
  disk?: { size: number; modified_at: number };
}

export const READ_ANSWERED_ELSE = 'extensions.read answered something else';
export const WRITE_ANSWERED_ELSE = 'extensions.write answered something else';

const isTime = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function parseExtensionRead(value: unknown): ExtensionRead {
  if (
    !isPlainObject(value) ||
    typeof value.path !== 'string' ||
    typeof value.content !== 'string' ||
    !isTime(value.size) ||
    !isTime(value.modified_at)
  )
    throw new Error(READ_ANSWERED_ELSE);
  return {
    path: value.path,
    content: value.content,
    size: value.size,
    modified_at: value.modified_at,
    ...(value.truncated === true ? { truncated: true as const } : {}),
  };
}

export function parseExtensionWrite(value: unknown): ExtensionWrite {
  if (!isPlainObject(value) || !isTime(value.size) || !isTime(value.modified_at))
    throw new Error(WRITE_ANSWERED_ELSE);
  return { size: value.size, modified_at: value.modified_at };
}

export function extensionReadFailure(error: unknown): ExtensionReadFailure {
  if (error instanceof ControlError) {
    if (error.code === 'not_found' || error.code === 'forbidden' || error.code === 'bad_request')
      return error.code;
  }
  return 'unavailable';
}

export function extensionWriteError(error: unknown): ExtensionWriteError {
  if (!(error instanceof ControlError)) return { reason: 'unavailable' };
  const known = ['conflict', 'not_found', 'forbidden', 'bad_request'] as const;
  const reason = known.find((k) => k === error.code) ?? 'unavailable';
  const out: ExtensionWriteError = { reason };
  if (error.message !== '') out.message = error.message;
  const disk = isPlainObject(error.data) ? error.data.disk : undefined;
  if (isPlainObject(disk) && isTime(disk.size) && isTime(disk.modified_at))
    out.disk = { size: disk.size, modified_at: disk.modified_at };
  return out;
}

export type ExtensionReader = (params: ExtensionReadParams) => Promise<ExtensionRead>;
export type ExtensionWriter = (params: ExtensionWriteParams) => Promise<ExtensionWrite>;

/** The file a request names. */
const target = (params: { scope: string; kind: string; name: string }) => ({
  scope: params.scope,
  kind: params.kind,
  name: params.name,
});

const withWorkspace = (params: Record<string, unknown>, workspaceId: string | null) =>
  workspaceId === null ? params : { ...params, workspace_id: workspaceId };

export function makeExtensionReader(
  requester: ExtensionRequester | null,
  workspaceId: string | null,
): ExtensionReader | null {
  if (requester === null) return null;
  return async (params) => {
    const sent: Record<string, unknown> = target(params);
    if (params.plugin !== undefined && params.plugin !== '') sent.plugin = params.plugin;
    return parseExtensionRead(await requester('extensions.read', withWorkspace(sent, workspaceId)));
  };
}

export function makeExtensionWriter(
  requester: ExtensionRequester | null,
  workspaceId: string | null,
): ExtensionWriter | null {
  if (requester === null) return null;
  return async (params) => {
    const sent: Record<string, unknown> = { ...target(params), content: params.content };
    // The guard goes as a pair or not at all: half of it would guard nothing.
    if (params.expected_size !== undefined && params.expected_modified_at !== undefined) {
      sent.expected_size = params.expected_size;
      sent.expected_modified_at = params.expected_modified_at;
    }
    return parseExtensionWrite(
      await requester('extensions.write', withWorkspace(sent, workspaceId)),
    );
  };
}

export interface Frontmatter {
  meta: Record<string, string>;
  body: string;
}

const FENCE = /^---[ \t]*$/;

function unquote(value: string): string {
  if (value.length >= 2) {
    const first = value[0];
    if ((first === '"' || first === "'") && value[value.length - 1] === first)
      return value.slice(1, -1);
  }
  return value;
}

/** A file's frontmatter keys and its body; a file without a closed fence is all body. */
export function splitFrontmatter(content: string): Frontmatter {
  const lines = content.split(/\r?\n/);
  const meta = Object.create(null) as Record<string, string>;
  if (lines.length === 0 || !FENCE.test(lines[0] ?? '')) return { meta, body: content };
  const close = lines.findIndex((line, i) => i > 0 && FENCE.test(line));
  if (close < 0) return { meta, body: content };
  for (const line of lines.slice(1, close)) {
    const colon = line.indexOf(':');
    if (colon <= 0 || /^\s/.test(line)) continue;
    const key = line.slice(0, colon).trim();
    Object.defineProperty(meta, key, {
      value: unquote(line.slice(colon + 1).trim()),
      enumerable: true,
      writable: true,
    });
  }
  const rest = lines.slice(close + 1);
  while (rest.length > 0 && (rest[0] ?? '').trim() === '') rest.shift();
  return { meta, body: rest.join('\n') };
}
