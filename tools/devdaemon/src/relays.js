// @ts-check
// Calls an agent here makes for another machine. The daemon never reaches another machine: it
// raises "plugin.relay.requested" to every client and waits 30 s for the first answer given with
// "plugins.relay.respond". As the other machine, it runs the two workspace reads a client carries
// to it with "plugins.relay.run", from its own tree. Tests raise a relay with POST
// /__devdaemon/relay and read the answers with GET /__devdaemon/relays.

import { RequestError } from './control.js';

export const RELAY_WAIT_MS = 30_000;
const READS = new Set(['workspace_list', 'workspace_get']);

/**
 * @typedef {import('./control.js').DaemonContext & { relays?: Map<string, Relay>, relayCount?: number }} RelayContext
 * @typedef {{ request_id: string, tool: string, machine_id: string, answer: Record<string, unknown> | null, timed_out: boolean, timer: NodeJS.Timeout | null }} Relay
 */

/** @param {RelayContext} ctx */
const relaysOf = (ctx) => (ctx.relays ??= new Map());

const isText = (/** @type {unknown} */ v) => typeof v === 'string';
const isObject = (/** @type {unknown} */ v) => typeof v === 'object' && v !== null && !Array.isArray(v);

/**
 * An agent's call for another machine, raised to every client. The origin goes as given, so a
 * test can hand the client one it must refuse.
 * @param {RelayContext} ctx @param {any} body
 */
export function raiseRelay(ctx, body) {
  if (!isObject(body) || !isText(body.tool) || body.tool === '') return { status: 400, body: { error: 'tool is required' } };
  if (!isText(body.machine_id)) return { status: 400, body: { error: 'machine_id is required' } };
  if (body.arguments !== undefined && !isObject(body.arguments)) return { status: 400, body: { error: 'arguments must be an object' } };
  ctx.relayCount = (ctx.relayCount ?? 0) + 1;
  const requestId = `relay-${ctx.relayCount}`;
  /** @type {Relay} */
  const relay = { request_id: requestId, tool: body.tool, machine_id: body.machine_id, answer: null, timed_out: false, timer: null };
  relay.timer = setTimeout(() => {
    relay.timer = null;
    relay.timed_out = true;
  }, RELAY_WAIT_MS);
  relay.timer.unref();
  relaysOf(ctx).set(requestId, relay);
  ctx.broadcast({
    type: 'event',
    event: 'plugin.relay.requested',
    request_id: requestId,
    plugin: isText(body.plugin) ? body.plugin : 'workspace',
    tool: body.tool,
    arguments: body.arguments ?? {},
    machine_id: body.machine_id,
    origin: body.origin ?? { machine_id: ctx.machineId, machine_name: ctx.tree.machine?.name ?? 'devdaemon' },
  });
  return { status: 200, body: { request_id: requestId } };
}

/** What each relay was answered, oldest first. @param {RelayContext} ctx */
export function relayAnswers(ctx) {
  return [...relaysOf(ctx).values()].map(({ timer: _timer, ...shown }) => shown);
}

/** @param {RelayContext} ctx */
export function cancelRelays(ctx) {
  for (const relay of relaysOf(ctx).values()) if (relay.timer !== null) clearTimeout(relay.timer);
}

/** The tree's workspaces as an agent reads them. @param {Record<string, any>} w */
const summary = (w) => ({ id: w.id, name: w.name, folder: w.cwd });

/** @type {Record<string, import('./control.js').Handler>} */
export const relayHandlers = {
  'plugins.relay.respond': (params, /** @type {RelayContext} */ ctx) => {
    const id = params.request_id;
    if (!isText(id) || id === '') throw new RequestError('bad_request', 'request_id is required');
    if (!isText(params.content) || typeof params.is_error !== 'boolean')
      throw new RequestError('bad_request', 'an answer needs content and is_error');
    if (params.audit_warning !== undefined && !isText(params.audit_warning))
      throw new RequestError('bad_request', 'audit_warning must be text');
    const relay = relaysOf(ctx).get(id);
    // The first answer wins; a late one, or one for a wait already gone, is refused.
    if (relay === undefined || relay.answer !== null || relay.timed_out)
      throw new RequestError('conflict', 'that relay was already answered or is no longer waited for');
    if (relay.timer !== null) clearTimeout(relay.timer);
    relay.timer = null;
    relay.answer = {
      content: params.content,
      is_error: params.is_error,
      ...(params.audit_warning === undefined ? {} : { audit_warning: params.audit_warning }),
    };
    return {};
  },
  'plugins.relay.run': (params, ctx, conn) => {
    if (!isObject(params.origin)) throw new RequestError('bad_request', 'origin must be an object');
    if (params.plugin !== 'workspace' || !READS.has(params.tool))
      throw new RequestError('bad_request', `no relayed tool ${JSON.stringify(params.tool)} of ${JSON.stringify(params.plugin)}`);
    if (!conn.scopes.includes('workspace')) throw new RequestError('forbidden', `${conn.device} lacks the workspace scope here`);
    const scripted = ctx.script.relayResult;
    if (scripted !== undefined) return scripted;
    const workspaces = (ctx.tree.workspaces ?? []).filter((/** @type {any} */ w) => w?.system !== true);
    if (params.tool === 'workspace_list') return { content: JSON.stringify(workspaces.map(summary)), is_error: false };
    const id = params.arguments?.workspace_id;
    const found = workspaces.find((/** @type {any} */ w) => w.id === id);
    return found === undefined
      ? { content: `no workspace ${JSON.stringify(id)} on this machine`, is_error: true }
      : { content: JSON.stringify(summary(found)), is_error: false };
  },
};
