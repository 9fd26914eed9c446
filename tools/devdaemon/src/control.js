// @ts-check
// The control channel at "/ws/control": hello first, then requests answered in the control
// frame's reply and error forms, and events pushed to every live connection.

import { randomBytes } from 'node:crypto';
import { ARTIFACT_DATA_FEATURE } from './artifacts.js';
import { ACCOUNT_FEATURE } from './artifactAccount.js';
import { GRACEFUL_PAUSE_FEATURE } from './pause.js';
import { attentionHandlers, closingHandlers } from './attention.js';
import { machineHandlers } from './machines.js';
import { deviceHandlers } from './devices.js';
import { connectionScopes, enrolHandlers } from './enrol.js';
import { codexHandlers } from './codexConversations.js';
import { idParam, pushEdit, RequestError } from './requests.js';
import { KEEPASS_FEATURES, loggedSshParams } from './sshVault.js';
import { loggedKeePassParams } from './keepass.js';
import { loggedProfileParams } from './providerProfiles.js';
import { loggedCapKeyParams } from './fleetCapRequests.js';
import { noteConversations, sessionHandlers } from './sessions.js';
import { laneHandlers } from './lanes.js';
import { withoutEmptySystem } from './start.js';
import { paneIdsOfTab, withTab } from './tree.js';
import { WORKSPACE_INIT_FEATURE } from './workspaces.js';

export const PROTOCOLS = [1, 2];
export const INCIDENT_BATCH = 20;
/** Requests kept for tests to read back; older ones fall off. */
export const REQUEST_LOG = 1000;
export const MAX_TAB_NAME = 200;

/**
 * @typedef {{ code: string, message: string, data?: unknown }} ControlErrorBody
 * @typedef {ControlErrorBody & { when?: Record<string, unknown> }} ScriptedRefusal
 * @typedef {{
 *   refuseHello?: ControlErrorBody | null,
 *   helloResult?: Record<string, unknown>,
 *   delayMs?: Record<string, number>,
 *   dropReplies?: string[],
 *   refuse?: Record<string, ScriptedRefusal>,
 *   closeOn?: string[],
 *   updatePaceMs?: number,
 *   updateFailure?: string,
 *   updateVersion?: string,
 *   refuseField?: string,
 *   missingClis?: string[],
 *   deviceName?: string,
 *   resources?: Record<string, unknown>,
 *   chrome_work?: Record<string, unknown>,
 *   folders?: Record<string, Record<string, unknown>>,
 *   folderListings?: Record<string, Record<string, unknown>>,
 *   clonePaceMs?: number,
 *   cloneFailure?: string,
 *   providerUpdateFailure?: string,
 *   clockSkewS?: number,
 *   loginCheckStatus?: string,
 *   projectFields?: Record<string, Record<string, import('./records.js').Stamp>>,
 *   tailscaleOff?: boolean,
 *   lacksPlugin?: string,
 *   quilletAuthorizeUrl?: string,
 *   restartDownMs?: number,
 *   watchCards?: boolean,
 *   watchPaceMs?: number,
 *   relayResult?: Record<string, unknown>,
 *   relayPreview?: Record<string, unknown>,
 *   claimSilent?: boolean,
 *   dropDuringClone?: boolean,
 *   noMachineId?: boolean,
 *   fleetKept?: boolean,
 *   dropCreateAnswer?: boolean,
 *   dropJoinAnswer?: boolean,
 *   omitKept?: boolean,
 *   refuseJoinDevice?: string,
 *   noRemoteListener?: boolean,
 *   pairAddresses?: unknown[],
 *   codexConversations?: unknown[],
 *   codexTruncated?: boolean,
 *   codexIncomplete?: boolean,
 * }} Script
 * @typedef {{ name: string, paired_at: string, serial?: string }} PairedDevice
 * @typedef {{ transport: 'loopback' | 'tls', peer: string, device: PairedDevice | null }} Link
 * @typedef {{ id: string, protocol: number, scopes: string[], device: string, link: Link, dropAnswer?: boolean }} Connection
 * @typedef {{
 *   tree: Record<string, any>,
 *   script: Script,
 *   incidents: unknown[],
 *   requests: { type: string, params: Record<string, unknown> }[],
 *   version: string,
 *   machineId: string,
 *   ssh: import('./sshVault.js').SshState,
 *   keepass: import('./keepass.js').KeePassState,
 *   reports: { connection: string, machines: { machine_id: string, name: string }[] }[],
 *   updating: boolean,
 *   restart: () => void,
 *   broadcast: (frame: Record<string, unknown>) => void,
 *   dropControl?: () => void,
 *   closeDevice?: (serial: string) => void,
 *   liveSerials?: () => Set<string>,
 *   devices?: import('./devices.js').DeviceRecord[],
 *   setTree: (tree: Record<string, any>) => void,
 *   panes?: ReturnType<typeof import('./panes.js').createPanes>,
 *   board: { unlocked: boolean, away: string },
 *   artifacts: import('./artifacts.js').ArtifactStore,
 *   tools: { tokens: string[], callGrants?: import('./agentAsks.js').StoredGrant[], workspaces?: Map<string, import('./workspacePlugins.js').WorkspaceTools>, claude?: { machine: Record<string, any>, workspaces: Map<string, Record<string, any>> } },
 *   prefs: { prefs: Record<string, unknown>, updated_at: number, device: string },
 *   fleet: import('./prefs.js').FleetRecord | null,
 *   namedTabs: Set<string>,
 *   authDir: string,
 *   providerUpdating: string | null,
 *   projectRecords: Map<string, Record<string, import('./records.js').Stamp>>,
 *   startedAt: number,
 *   httpBase?: string,
 *   controlOpens: number,
 *   httpBase?: string,
 * }} DaemonContext
 * @typedef {(params: Record<string, any>, ctx: DaemonContext, conn: Connection) => unknown} Handler
 */

export { idParam, pushEdit, RequestError } from './requests.js';

/** @type {Record<string, Handler>} */
export const handlers = {
  ...machineHandlers,
  ...deviceHandlers,
  ...enrolHandlers,
  ...codexHandlers,
  ping: () => ({}),
  'state.get': (_params, ctx) => ({ state: ctx.tree }),
  'machine.info': (_params, ctx, conn) => ({
    transport: conn.link.transport,
    peer: conn.link.peer,
    device: conn.link.device,
    uptime_seconds: Math.floor((Date.now() - ctx.startedAt) / 1000),
    reconnects: Math.max(0, ctx.controlOpens - 1),
    projects_root: projectsRoot(ctx),
  }),
  'client.incident.report': (params, ctx) => {
    const incidents = params.incidents;
    if (!Array.isArray(incidents) || incidents.length > INCIDENT_BATCH) {
      throw new RequestError('bad_request', `incidents must be a list of at most ${INCIDENT_BATCH}`);
    }
    ctx.incidents.push(...incidents);
    return { accepted: incidents.length };
  },
  'tab.rename': (params, ctx) => {
    const id = idParam(params, 'tab_id');
    const { name } = params;
    if (typeof name !== 'string' || [...name].length > MAX_TAB_NAME) {
      throw new RequestError('bad_request', `name must be a text of at most ${MAX_TAB_NAME} characters`);
    }
    pushEdit(ctx, withTab(ctx.tree, id, (tab) => ({ ...tab, name })), 'tab', id);
    // A name the person gave is never replaced by one from the first message.
    ctx.namedTabs.add(id);
    return {};
  },
  'tab.delete': (params, ctx) => {
    const id = idParam(params, 'tab_id');
    const panes = paneIdsOfTab(ctx.tree, id);
    // An archived agent's conversation stays saved until it is deleted.
    noteConversations(ctx);
    const tree = withTab(ctx.tree, id, () => null);
    // A system workspace goes with its last tab.
    pushEdit(ctx, tree === null ? null : withoutEmptySystem(tree), 'tab', id);
    for (const pane of panes) ctx.panes?.end(pane);
    return {};
  },
  ...sessionHandlers,
  ...attentionHandlers,
  ...closingHandlers,
  ...laneHandlers,
};

/**
 * A scripted refusal with `when` refuses only the requests whose fields equal those it names
 * (compared as JSON), so a test can refuse one pane of several.
 * @param {ScriptedRefusal} refusal
 * @param {Record<string, unknown>} frame
 */
function refusalApplies(refusal, frame) {
  const when = refusal.when;
  if (typeof when !== 'object' || when === null) return true;
  return Object.entries(when).every(([key, value]) => JSON.stringify(frame[key]) === JSON.stringify(value));
}

/** Keeps a request for tests to read back, without its correlation id. @param {DaemonContext} ctx @param {Record<string, unknown>} frame */
function logRequest(ctx, frame) {
  const { id: _id, type, ...params } = frame;
  ctx.requests.push({ type: String(type), params: loggedCapKeyParams(String(type), loggedProfileParams(String(type), loggedKeePassParams(String(type), loggedSshParams(String(type), params)))) });
  if (ctx.requests.length > REQUEST_LOG) ctx.requests.splice(0, ctx.requests.length - REQUEST_LOG);
}

/**
 * @param {Record<string, unknown>} hello
 * @param {DaemonContext} ctx
 * @param {string} connectionId
 */
/**
 * The features this daemon names in its hello; a script's `helloResult.features` replaces them.
 * @param {DaemonContext} ctx @returns {string[]}
 */
export function daemonFeatures(ctx) {
  const scripted = ctx.script.helloResult?.features;
  if (Array.isArray(scripted)) return scripted.filter((f) => typeof f === 'string');
  return ['devdaemon', WORKSPACE_INIT_FEATURE, ARTIFACT_DATA_FEATURE, ACCOUNT_FEATURE, GRACEFUL_PAUSE_FEATURE, ...SESSION_FEATURES, ...KEEPASS_FEATURES];
}

/** The schedule and sub-session features a current daemon has. */
const SESSION_FEATURES = ['schedule_keepalive', 'schedule_weekdays', 'schedule_ids', 'link_connect'];

function helloResult(hello, ctx, connectionId, link = LOOPBACK_LINK) {
  const offered = Array.isArray(hello.protocols) ? hello.protocols : [];
  const protocol = Math.max(0, ...PROTOCOLS.filter((p) => offered.includes(p)));
  if (protocol === 0) throw new RequestError('protocol_mismatch', `this daemon speaks protocols ${PROTOCOLS.join(', ')}`);
  return {
    daemon: 'tarvod',
    protocol,
    build: { version: ctx.version, revision: 'devdaemon' },
    name: ctx.tree.machine?.name ?? 'devdaemon',
    name_is_default: false,
    // An older daemon names no machine.
    ...(ctx.script.noMachineId === true ? {} : { machine_id: ctx.machineId }),
    connection_id: connectionId,
    features: daemonFeatures(ctx),
    // A connection through a front that vouches for a pairing has that pairing's scopes.
    scopes: connectionScopes(ctx, link),
    cross_machine_agents: ctx.tree.settings?.cross_machine_agents !== false,
    // The fleet this daemon is in when the connection opened; null outside one.
    fleet: ctx.tree.machine?.fleet ?? null,
    ...ctx.script.helloResult,
  };
}

/** The projects folder in force: the one set, else the default under the machine's home. @param {DaemonContext} ctx */
export function projectsRoot(ctx) {
  const set = ctx.tree.settings?.projects_root;
  return typeof set === 'string' && set !== '' ? set : `${ctx.tree.machine?.home ?? '/home/dev'}/projects`;
}

/** A connection straight to the loopback listener: no paired device on the other end. @type {Link} */
export const LOOPBACK_LINK = { transport: 'loopback', peer: '127.0.0.1', device: null };

/**
 * Serves one control connection.
 * @param {import('ws').WebSocket} socket
 * @param {DaemonContext} ctx
 * @param {Link} [link] how the connection reached this daemon
 */
export function serveControl(socket, ctx, link = LOOPBACK_LINK) {
  /** @type {Connection} */
  const conn = { id: randomBytes(6).toString('hex'), protocol: 0, scopes: [], device: '', link };
  let greeted = false;

  /** @param {Record<string, unknown>} frame */
  const send = (frame) => {
    if (socket.readyState === socket.OPEN) socket.send(JSON.stringify(frame));
  };

  socket.on('message', (data, isBinary) => {
    if (isBinary) return;
    let frame;
    try {
      frame = JSON.parse(data.toString('utf8'));
    } catch {
      return;
    }
    if (typeof frame !== 'object' || frame === null || Array.isArray(frame) || typeof frame.id !== 'number') return;
    const { id, type } = frame;
    const script = ctx.script;
    /** @param {unknown} error */
    const refuse = (error) => {
      const e = error instanceof RequestError ? error : new RequestError('internal', String(error));
      /** @type {Record<string, unknown>} */
      const body = { code: e.code, message: e.message };
      if (e.data !== undefined) body.data = e.data;
      send({ id, error: body });
    };
    // A handler answers at once, or with a promise when its answer takes its time.
    const reply = (/** @type {() => unknown} */ answer) => {
      let result;
      try {
        result = answer();
      } catch (error) {
        refuse(error);
        return;
      }
      // A handler that applied its request may ask for the answer to be lost with the socket.
      if (conn.dropAnswer === true) {
        conn.dropAnswer = false;
        socket.terminate();
        return;
      }
      if (result instanceof Promise) result.then((value) => send({ id, type: 'ok', result: value }), refuse);
      else send({ id, type: 'ok', result });
    };

    if (type === 'hello') {
      if (script.refuseHello) {
        send({ id, error: script.refuseHello });
        return;
      }
      reply(() => {
        const result = helloResult(frame, ctx, conn.id, conn.link);
        greeted = true;
        conn.protocol = result.protocol;
        // What this connection may write is what its hello stated.
        conn.scopes = Array.isArray(result.scopes) ? result.scopes.filter((s) => typeof s === 'string') : [];
        conn.device = script.deviceName ?? (typeof frame.client === 'string' ? frame.client : 'a device');
        return result;
      });
      return;
    }
    if (!greeted) {
      send({ id, error: { code: 'bad_request', message: 'hello must come first' } });
      return;
    }
    if (typeof type !== 'string') {
      send({ id, error: { code: 'bad_request', message: 'request without a type' } });
      return;
    }
    logRequest(ctx, frame);
    if (script.closeOn?.includes(type)) {
      socket.terminate();
      return;
    }
    if (script.dropReplies?.includes(type)) return;
    const answer = () => {
      const refusal = script.refuse?.[type];
      if (refusal && refusalApplies(refusal, frame)) throw new RequestError(refusal.code, refusal.message, refusal.data);
      const handler = Object.hasOwn(handlers, type) ? handlers[type] : undefined;
      if (!handler) throw new RequestError('bad_request', `unknown request type ${JSON.stringify(type)}`);
      return handler(frame, ctx, conn);
    };
    const delay = script.delayMs?.[type] ?? 0;
    if (delay > 0) setTimeout(() => reply(answer), delay);
    else reply(answer);
  });

  return {
    /** @param {Record<string, unknown>} frame */
    push(frame) {
      if (greeted) send(frame);
    },
  };
}
