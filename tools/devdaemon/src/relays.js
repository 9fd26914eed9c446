// @ts-check
// Calls an agent here makes for another machine. The daemon never reaches another machine: it
// raises "plugin.relay.requested" to every client and waits 30 s for the first answer given with
// "plugins.relay.respond". As the other machine, it runs the two workspace reads a client carries
// to it with "plugins.relay.run", from its own tree. Tests raise a relay with POST
// /__devdaemon/relay and read the answers with GET /__devdaemon/relays.

import { RequestError } from './requests.js';
import { newId } from './tree.js';

export const RELAY_WAIT_MS = 30_000;
/** How long a claimed card waits for the client's report of its run. */
export const CLAIM_WAIT_MS = 60_000;
const READS = new Set(['workspace_list', 'workspace_get']);
const CHANGES = new Set(['workspace_create', 'workspace_rename', 'workspace_set_folder']);

/**
 * @typedef {import('./control.js').DaemonContext & { relays?: Map<string, Relay>, relayCount?: number }} RelayContext
 * @typedef {{ request_id: string, tool: string, machine_id: string, answer: Record<string, unknown> | null, timed_out: boolean, timer: NodeJS.Timeout | null, connection?: string, onAnswer?: (answer: Record<string, any>) => void }} Relay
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
  'plugins.relay.respond': (params, /** @type {RelayContext} */ ctx, conn) => {
    const id = params.request_id;
    if (!isText(id) || id === '') throw new RequestError('bad_request', 'request_id is required');
    if (!isText(params.content) || typeof params.is_error !== 'boolean')
      throw new RequestError('bad_request', 'an answer needs content and is_error');
    if (params.audit_warning !== undefined && !isText(params.audit_warning))
      throw new RequestError('bad_request', 'audit_warning must be text');
    const relay = relaysOf(ctx).get(id);
    // The first answer wins; a late one, or one for a wait already gone, is refused; a claimed
    // card's report is taken only from the connection that claimed it.
    if (relay === undefined || relay.answer !== null || relay.timed_out)
      throw new RequestError('conflict', 'that relay was already answered or is no longer waited for');
    if (relay.connection !== undefined && relay.connection !== conn.id)
      throw new RequestError('conflict', 'the report must come from the connection that claimed the card');
    if (relay.timer !== null) clearTimeout(relay.timer);
    relay.timer = null;
    relay.answer = {
      content: params.content,
      is_error: params.is_error,
      ...(params.audit_warning === undefined ? {} : { audit_warning: params.audit_warning }),
    };
    relay.onAnswer?.(relay.answer);
    return {};
  },
  'plugins.relay.preview': (params, ctx, conn) => {
    checkCarried(params, conn);
    const scripted = ctx.script.relayPreview;
    if (scripted !== undefined) return scripted;
    return previewOf(params);
  },
  'plugins.relay.run': (params, ctx, conn) => {
    checkCarried(params, conn);
    const scripted = ctx.script.relayResult;
    if (scripted !== undefined) return scripted;
    const workspaces = (ctx.tree.workspaces ?? []).filter((/** @type {any} */ w) => w?.system !== true);
    if (params.tool === 'workspace_list') return { content: JSON.stringify(workspaces.map(summary)), is_error: false };
    if (params.tool === 'workspace_get') {
      const id = params.arguments?.workspace_id;
      const found = workspaces.find((/** @type {any} */ w) => w.id === id);
      return found === undefined
        ? { content: `no workspace ${JSON.stringify(id)} on this machine`, is_error: true }
        : { content: JSON.stringify(summary(found)), is_error: false };
    }
    // A change runs only with the command line its own preview showed the person.
    const preview = previewOf(params);
    if (params.command_line !== preview.command_line)
      throw new RequestError('bad_request', 'command_line is not the one this machine previewed');
    return runChange(ctx, params);
  },
};

/**
 * A carried call this daemon takes: an object origin, a known tool, and the scopes it needs.
 * @param {Record<string, any>} params @param {import('./control.js').Connection} conn
 */
function checkCarried(params, conn) {
  if (!isObject(params.origin)) throw new RequestError('bad_request', 'origin must be an object');
  const spawn = params.plugin === 'session' && params.tool === 'session_spawn';
  const workspace = params.plugin === 'workspace' && (READS.has(params.tool) || CHANGES.has(params.tool));
  if (!spawn && !workspace)
    throw new RequestError('bad_request', `no relayed tool ${JSON.stringify(params.tool)} of ${JSON.stringify(params.plugin)}`);
  if (params.arguments !== undefined && !isObject(params.arguments)) throw new RequestError('bad_request', 'arguments must be an object');
  if (!conn.scopes.includes('workspace')) throw new RequestError('forbidden', `${conn.device} lacks the workspace scope here`);
  if (spawn && !conn.scopes.includes('agent')) throw new RequestError('forbidden', `${conn.device} lacks the agent scope here`);
}

const quoted = (/** @type {unknown} */ v) => JSON.stringify(typeof v === 'string' ? v : '');

/** What this machine would run for a carried change, and the rows the person reads. @param {Record<string, any>} params */
function previewOf(params) {
  const a = params.arguments ?? {};
  switch (params.tool) {
    case 'workspace_create':
      return { command_line: `tarvo workspace create --name ${quoted(a.name)} --folder ${quoted(a.folder)}`, fields: [{ label: 'Name', value: String(a.name ?? '') }, { label: 'Folder', value: String(a.folder ?? '') }] };
    case 'workspace_rename':
      return { command_line: `tarvo workspace rename ${quoted(a.workspace_id)} --name ${quoted(a.name)}`, fields: [{ label: 'Name', value: String(a.name ?? '') }] };
    case 'workspace_set_folder':
      return { command_line: `tarvo workspace set-folder ${quoted(a.workspace_id)} --folder ${quoted(a.folder)}`, fields: [{ label: 'Folder', value: String(a.folder ?? '') }] };
    case 'session_spawn':
      return { command_line: `tarvo session spawn --workspace ${quoted(a.workspace_id)} --title ${quoted(a.title)}`, fields: [{ label: 'Handoff', value: String(a.handoff ?? '') }] };
    default:
      return { command_line: `tarvo ${params.tool}`, fields: [] };
  }
}

/** Runs a previewed change on this machine's tree. @param {RelayContext} ctx @param {Record<string, any>} params */
function runChange(ctx, params) {
  const a = params.arguments ?? {};
  const workspaces = ctx.tree.workspaces ?? [];
  const fail = (/** @type {string} */ content) => ({ content, is_error: true });
  if (params.tool === 'workspace_create') {
    if (!isText(a.name) || a.name.trim() === '') return fail('a workspace needs a name');
    if (!isText(a.folder) || !a.folder.startsWith('/')) return fail('a workspace needs an absolute folder');
    const id = newId('w_');
    ctx.setTree({ ...ctx.tree, workspaces: [...workspaces, { id, name: a.name.trim(), cwd: a.folder, tabs: [] }] });
    return { content: JSON.stringify({ workspace_id: id }), is_error: false };
  }
  if (params.tool === 'session_spawn') return fail('this machine starts no sessions for another machine');
  const held = workspaces.find((/** @type {any} */ w) => w.id === a.workspace_id && w.system !== true);
  if (held === undefined) return fail(`no workspace ${JSON.stringify(a.workspace_id)} on this machine`);
  const next = params.tool === 'workspace_rename' ? { ...held, name: String(a.name ?? held.name) } : { ...held, cwd: String(a.folder ?? held.cwd) };
  ctx.setTree({ ...ctx.tree, workspaces: workspaces.map((/** @type {any} */ w) => (w === held ? next : w)) });
  return { content: JSON.stringify({ workspace_id: held.id }), is_error: false };
}

/**
 * A claimed card for another machine waits here for the report of its run, from the claiming
 * connection only, for 60 s; `onAnswer` hands the report to the turn. `claimSilent` never
 * answers the claim.
 * @param {RelayContext} ctx @param {string} requestId @param {string} connection @param {(answer: Record<string, any> | null) => void} onAnswer
 */
export function awaitReport(ctx, requestId, connection, onAnswer) {
  /** @type {Relay} */
  const relay = { request_id: requestId, tool: 'claim', machine_id: '', answer: null, timed_out: false, timer: null, connection, onAnswer };
  relay.timer = setTimeout(() => {
    relay.timer = null;
    relay.timed_out = true;
    onAnswer(null);
  }, CLAIM_WAIT_MS);
  relay.timer.unref();
  relaysOf(ctx).set(requestId, relay);
}
