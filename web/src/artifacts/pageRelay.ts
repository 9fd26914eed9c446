// What an artifact page's calls may do: each of its methods becomes one page-data request to
// the pane's own daemon, built from an explicit list of the page's keys with the pane's ids set
// last (the daemon matches keys regardless of case, so a page key copied whole could name
// another artifact), and every refusal becomes a short code the page may see.
import { ControlError, isUnsupportedRefusal } from '../core/controlError';
import { hasShellIpc, isAndroidUserAgent } from '../core/platform';
import { asObject } from '../core/shape';
import type { RequestType } from '../core/protocol';
import type { ControlRequester } from '../core/types/connection';
import { isPlainObject } from '../plugin/pluginBridge';
import type { ArtifactsChanged } from './artifactEvents';

export const DATA_FEATURE = 'artifact_data';
export const NO_CALLS = 'Artifact pages can call only window.tarvo.data and window.tarvo.agent.';
export const NO_DATA = 'Page data is not available here.';
export const PAGE_LEFT =
  'This page tried to leave its frame, so Tarvo stopped it. Reopen the artifact to show it again.';
export const BAD_PARAMS = 'The params must be an object.';
export const BAD_OPS = 'The ops must be a list of objects.';
export const NO_SET_NAME = 'A name is only set by a link holder on the web.';
const PAGE_DATA_KEYS = [
  'reason',
  'limit',
  'max',
  'got',
  'rev',
  'collection',
  'id',
  'retry_after_ms',
];
const OP_KEYS = ['op', 'collection', 'id', 'doc', 'if_rev'];

export interface RelayTarget {
  workspaceId: string;
  artifactId: string;
  request: ControlRequester | null;
  available: boolean;
  hideViewer: boolean;
}

export class PageCallError extends Error {
  readonly code: string;
  readonly data?: Record<string, unknown>;
  constructor(code: string, message: string, data?: Record<string, unknown>) {
    super(message);
    this.name = 'PageCallError';
    this.code = code;
    if (data !== undefined) this.data = data;
  }
}

type Params = Record<string, unknown>;

/** Only the named keys the page gave, in that order. */
function pick(params: Params, keys: readonly string[]): Params {
  const out: Params = {};
  for (const key of keys) if (Object.hasOwn(params, key)) out[key] = params[key];
  return out;
}

function oneOp(op: string) {
  return (params: Params): Params => ({ ops: [{ ...pick(params, OP_KEYS), op }] });
}

interface Method {
  request: RequestType;
  read: boolean;
  /** The request's parameters, or null when the page's are not acceptable. */
  build: (params: Params) => Params | null;
}

const METHODS: Record<string, Method> = {
  'data.get': {
    request: 'artifacts.data.read',
    read: true,
    build: (p) => ({
      op: 'get',
      ...pick(p, ['collection']),
      ...(Object.hasOwn(p, 'id') ? { doc_id: p.id } : {}),
    }),
  },
  'data.list': {
    request: 'artifacts.data.read',
    read: true,
    build: (p) => ({ op: 'list', ...pick(p, ['collection', 'cursor', 'limit', 'where']) }),
  },
  'data.query': {
    request: 'artifacts.data.read',
    read: true,
    build: (p) => {
      const order = isPlainObject(p.order_by)
        ? { order_by: pick(p.order_by, ['field', 'dir']) }
        : {};
      return { op: 'query', ...pick(p, ['collection', 'cursor', 'limit', 'where']), ...order };
    },
  },
  'data.add': { request: 'artifacts.data.write', read: false, build: oneOp('add') },
  'data.set': { request: 'artifacts.data.write', read: false, build: oneOp('set') },
  'data.update': { request: 'artifacts.data.write', read: false, build: oneOp('update') },
  'data.delete': { request: 'artifacts.data.write', read: false, build: oneOp('delete') },
  'data.batch': {
    request: 'artifacts.data.write',
    read: false,
    build: (p) => {
      const ops = p.ops;
      if (!Array.isArray(ops) || !ops.every((op) => isPlainObject(op))) return null;
      return { ops: ops.map((op: Params) => pick(op, OP_KEYS)) };
    },
  },
  'agent.notify': {
    request: 'artifacts.data.notify',
    read: false,
    build: (p) => pick(p, ['collection', 'ids']),
  },
};

/** Any failure as the error a page may see. */
export function pageError(error: unknown): PageCallError {
  if (error instanceof PageCallError) return error;
  if (isUnsupportedRefusal(error)) return new PageCallError('unavailable', NO_DATA);
  if (error instanceof ControlError) {
    const data = asObject(error.data);
    let code = error.code;
    if (
      code === 'invalid_state' &&
      data?.reason === 'artifact_limit' &&
      typeof data.limit === 'string'
    )
      code = data.limit;
    else if (code === 'invalid_state' && data?.reason === 'rate_limited') code = 'rate_limited';
    return new PageCallError(code, error.message, data ?? undefined);
  }
  // A transport's or the app's own text can name machines or addresses: the page gets none.
  return new PageCallError('unavailable', NO_DATA);
}

/** The bridge's description of a failure: its code and the data keys a page may see. */
export function describePageError(error: unknown): {
  code: string;
  data?: Record<string, unknown>;
} {
  const failure = pageError(error);
  const data = failure.data === undefined ? {} : pick(failure.data, PAGE_DATA_KEYS);
  return Object.keys(data).length > 0 ? { code: failure.code, data } : { code: failure.code };
}

/** One page call relayed to the daemon, bound to the pane's own workspace and artifact. */
export async function relayPageCall(
  target: RelayTarget,
  method: string,
  params: unknown,
): Promise<unknown> {
  if (!isPlainObject(params)) throw new PageCallError('bad_request', BAD_PARAMS);
  if (method === 'viewer.setName') throw new PageCallError('forbidden', NO_SET_NAME);
  const entry = Object.hasOwn(METHODS, method) ? METHODS[method] : undefined;
  const built = entry?.build(params) ?? null;
  if (entry === undefined || built === null)
    throw new PageCallError('bad_request', method === 'data.batch' ? BAD_OPS : NO_CALLS);
  const request = target.request;
  if (request === null || !target.available) throw new PageCallError('unavailable', NO_DATA);
  const sent: Params = {
    ...built,
    ...(entry.read && target.hideViewer ? { hide_viewer: true } : {}),
    workspace_id: target.workspaceId,
    artifact_id: target.artifactId,
  };
  try {
    return await request(entry.request, sent);
  } catch (error) {
    throw pageError(error);
  }
}

/** The collections an event moved for this artifact, or null when it is not about its data. */
export function dataChangedFor(
  event: ArtifactsChanged,
  workspaceId: string,
  artifactId: string,
): string[] | null {
  if (event.workspace_id !== workspaceId || event.artifact_id !== artifactId) return null;
  return event.data ?? null;
}

/**
 * Whether page reads leave out link holders' rows: where a page could carry what it read out
 * in its frame's address. Windows and the Linux shell also cancel such navigations natively;
 * Android has no frame guard at all.
 */
export function pageReadsHideViewer(nav: { userAgent: string; platform?: string }): boolean {
  if (hasShellIpc()) return true;
  if (isAndroidUserAgent(nav.userAgent)) return true;
  return /win/i.test(nav.platform ?? '') || /windows/i.test(nav.userAgent);
}

/** A fresh mount key: 16 random bytes as 32 lower-case hexadecimal digits. */
export function newPageKey(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}
