// @ts-check
// The development daemon: an HTTP server on 127.0.0.1 whose WebSocket upgrades are routed by
// path to the daemon's channels, plus a small HTTP interface under "/__devdaemon/" through which
// tests script it. New channels (pane streams, agent streams) are further routes beside control.

import { createHash, randomBytes } from 'node:crypto';
import { createServer } from 'node:http';
import { WebSocketServer } from 'ws';
import { handlers, RequestError, serveControl } from './control.js';
import { cancelWakes } from './attention.js';
import { createPanes, paneClose, paneMediaGet, paneResize, paneRestart, readFloodRequest } from './panes.js';
import { applyExtensionScript, extensionHandlers } from './extensions.js';
import { mcpHandlers } from './mcp.js';
import { mcpActionHandlers, visitAuthorize, waitingSignIns } from './mcpActions.js';
import { applyMcpScript } from './mcpConfig.js';
import { DEFAULT_AWAY, pluginHandlers } from './plugins.js';
import { addLanesArtifacts, artifactHandlers, createArtifactStore, scriptArtifact, store } from './artifacts.js';
import { LANES_PANE_ID, OTHER_ARTIFACT_ID, REPORT_ARTIFACT_ID } from './lanes.js';
import { limitsEvents, limitsHandlers, withLimitsWorkspace } from './limits.js';
import { pinHandlers, withPinnedWorkspace } from './pins.js';
import { CAPABILITIES } from './agentSession.js';
import { commentHandlers, scriptComment } from './artifactComments.js';
import { toolPluginHandlers } from './toolPlugins.js';
import { initialSshState, scriptSsh, sshHandlers } from './sshVault.js';
import { initialKeePassState, keepassHandlers, scriptKeePass } from './keepass.js';
import { hueOf } from './media.js';
import { fleetHandlers, prefsHandlers, setFleet } from './prefs.js';
import { enrolRequest, setListener } from './enrol.js';
import { peerHandlers, peerRequest, peersState, setPeerRoutes, startCarrying } from './peers.js';
import { fleetShareHandlers } from './fleetShare.js';
import { fleetDefaultHandlers } from './fleetDefaults.js';
import { capRequestHandlers } from './fleetCapRequests.js';
import { withAdaptHandlers } from './fleetCapAdapt.js';
import { capUpdateHandlers } from './fleetCapUpdates.js';
import { contentHandlers, contentOf, holdContent, pushContentReport } from './fleetContent.js';
import { setReportStates } from './fleetReports.js';
import { findPaneInTree, withPane } from './tree.js';
import { followOutsideScript, outsideHandlers } from './fleetOutside.js';
import { namedFromMessage, startHandlers } from './start.js';
import { agentSessionHandlers } from './agentSessions.js';
import { paneHoldHandlers } from './paneHolds.js';
import { awaitHandlers, releaseBlocks, scriptReport, withRetention } from './awaits.js';
import { contextHandlers } from './context.js';
import { pluginCallRespond } from './agentAsks.js';
import { modelHandlers } from './models.js';
import { resourceHandlers } from './resources.js';
import { fileHandlers } from './files.js';
import { authFolder, cliEnv, providerHandlers, syncLogins, withFakeClis } from './providers.js';
import { providerSettingHandlers } from './providerSettings.js';
import { defaultTree, withLanesWorkspace } from './tree.js';
import { workspaceHandlers } from './workspaces.js';
import { cancelSweeps, runScheduleNow, scheduleHandlers } from './schedules.js';
import { handoffHandlers } from './handoffs.js';
import { continueHandlers, withContinueScripts } from './continues.js';
import { playQueue, queueHandlers } from './queues.js';
import { followPause, pauseHandlers, pauseHolds, scriptPause } from './pause.js';
import { cancelChecks, patchPane, restartingWatch, watchHandlers, withWatchHolds } from './watches.js';
import { projectHandlers } from './projects.js';
import { completeQuilletSignIn, quilletHandlers } from './quillet.js';
import { boardCardHandlers } from './boardCards.js';
import { claudeToolHandlers } from './workspacePlugins.js';
import { folderHandlers } from './folders.js';
import { freshGitBlocks, gitHandlers, onFixture, withGitBlocks, worktreeHandlers } from './git.js';
import { createGitFixture } from './gitFixture.js';
import { scriptUsage, usageHandlers, usageTurn, withUsage } from './usage.js';
import { cancelRelays, raiseRelay, relayAnswers, relayHandlers } from './relays.js';

const MAX_BODY = 8 * 1024 * 1024;
/** Where the update server publishes its change log; served here once a test sets its text. */
export const CHANGELOG_PATH = '/tarvo/CHANGELOG.md';
export const MANIFEST_PATH = '/tarvo/latest.json';
const PANES_PREFIX = '/ws/panes/';

/**
 * @typedef {import('./control.js').Script} Script
 * @typedef {{
 *   port: number,
 *   base: string,
 *   setTree(tree: Record<string, any>): void,
 *   addLanes(): void,
 *   addLimits(): void,
 *   addPinned(): void,
 *   tree(): Record<string, any>,
 *   setScript(script: Script): void,
 *   scriptSsh(body: Record<string, any>): { status: number, body: Record<string, unknown> },
 *   quilletAuthorize(state: string | null): boolean,
 *   scriptKeePass(body: Record<string, any>): { status: number, body: Record<string, unknown> },
 *   broadcast(frame: Record<string, unknown>): void,
 *   dropConnections(): void,
 *   restart(machineId?: string): void,
 *   playAgent(body: Record<string, unknown>): { first_seq: number, last_seq: number },
 *   dropAgentSockets(body: Record<string, unknown>): { dropped: number },
 *   releaseAgentSockets(body: Record<string, unknown>): { released: number },
 *   appendAgent(body: Record<string, unknown>): { first_seq: number, last_seq: number },
 *   agentEvents(body: Record<string, unknown>): { first_seq: number, last_seq: number },
 *   scriptAgent(body: Record<string, unknown>): Record<string, unknown>,
 *   askAgent(body: Record<string, unknown>): { request_ids: string[] },
 *   agentAnswers(body: Record<string, unknown>): { frames: Record<string, unknown>[], supplied: Record<string, unknown>[] },
 *   forgetAgentCall(body: Record<string, unknown>): Record<string, unknown>,
 *   exitAgent(body: Record<string, unknown>): Record<string, unknown>,
 *   paneDials(): { pane: string, since: number | null }[],
 *   paneStreams(): Record<string, number>,
 *   dropPaneSockets(): void,
 *   scriptUsage(body: Record<string, unknown>): Record<string, unknown>,
 *   flood(body: unknown): { status: number, body: Record<string, unknown> },
 *   scriptArtifact(body: Record<string, any>): { status: number, body: Record<string, unknown> },
 *   incidents(): unknown[],
 *   requests(): { type: string, params: Record<string, unknown> }[],
 *   reports(): { connection: string, machines: { machine_id: string, name: string }[] }[],
 *   connections(): number,
 *   prefs(): { prefs: Record<string, unknown>, updated_at: number, device: string },
 *   setPrefs(doc: { prefs: Record<string, unknown>, updated_at: number, device: string }): void,
 *   fleet(): Record<string, unknown> | null,
 *   setFleet(fleet: { id?: string, fields?: Record<string, any> } | null): void,
 *   enrol(body: Record<string, any> | null): { status: number, body: Record<string, unknown> },
 *   setListener(body: Record<string, any> | null): { status: number, body: Record<string, unknown> },
 *   peers(): Record<string, unknown>,
 *   peerHttp(what: string, body: unknown): { status: number, body: Record<string, unknown> },
 *   devices(): import('./devices.js').DeviceRecord[],
 *   setDevices(devices: import('./devices.js').DeviceRecord[]): void,
 *   content(): { digest: string, files: { path: string, size: number, sha256: string, exec: boolean }[] }[],
 *   holdContent(files: { path: string, data: string, exec?: boolean }[]): string,
 *   setReportStates(states: unknown): string | null,
 *   setChangelog(text: string): void,
 *   setManifest(text: string): void,
 *   manifest(): { text: string, etag: string } | null,
 *   patchPane(body: unknown): Record<string, unknown>,
 *   runSchedule(body: unknown): Record<string, unknown>,
 *   playQueue(body: unknown): Record<string, unknown>,
 *   scriptPause(body: any): Record<string, unknown>,
 *   report(body: unknown): Record<string, unknown>,
 *   gitFixture(body: Record<string, unknown>): Promise<{ status: number, body: Record<string, unknown> }>,
 *   advanceRemote(body: Record<string, unknown>): { status: number, body: Record<string, unknown> },
 *   changelog(): { text: string, etag: string } | null,
 *   relay(body: unknown): { status: number, body: Record<string, unknown> },
 *   relays(): unknown[],
 *   mcpSignIns(): { name: string, authorize_url: string }[],
 *   mcpAuthorize(token: string): boolean,
 *   close(): Promise<void>,
 * }} DevDaemon
 */

/**
 * `gitDemo`: the demo workspace's folder is a git fixture made at start.
 * `imageSeed` picks the colour of the pictures agent panes return (default: the machine's name).
 * @param {{ port?: number, host?: string, tree?: Record<string, any>, version?: string, shell?: string, away?: string, machineId?: string, imageSeed?: string, gitDemo?: boolean, keepassFile?: string, keepassSize?: number }} [options]
 *   `shell`: what a terminal pane runs (default `$SHELL`, or bash); `away`: the address the
 *   board's page tries to reach (default http://127.0.0.2:8099); `machineId`: the id its hello
 *   states (default a fresh random one)
 * @returns {Promise<DevDaemon>}
 */
/** The header a TLS front on loopback adds with the certificate the client showed it. */
export const CLIENT_CERT_HEADER = 'x-tarvo-client-cert';

const LOOPBACK = new Set(['127.0.0.1', '::1', '::ffff:127.0.0.1']);

/**
 * How a control connection reached the daemon: over TLS with a paired device when a front on
 * loopback vouches for the client certificate in its header, else straight over loopback. A
 * header from anywhere but loopback is ignored.
 * @param {import('node:http').IncomingMessage} req
 * @returns {import('./control.js').Link}
 */
export function linkOf(req) {
  const address = req.socket.remoteAddress ?? '';
  const peer = address.startsWith('::ffff:') ? address.slice(7) : address;
  const header = req.headers[CLIENT_CERT_HEADER];
  if (typeof header === 'string' && LOOPBACK.has(address)) {
    try {
      const cert = JSON.parse(header);
      if (typeof cert.subject === 'string' && typeof cert.paired_at === 'string') {
        /** @type {import('./control.js').PairedDevice} */
        const device = { name: cert.subject, paired_at: cert.paired_at };
        if (typeof cert.serial === 'string') device.serial = cert.serial;
        return { transport: 'tls', peer: typeof cert.peer === 'string' ? cert.peer : peer, device };
      }
    } catch {
      // An unreadable header vouches for nothing.
    }
  }
  return { transport: 'loopback', peer: peer === '' ? '127.0.0.1' : peer, device: null };
}

export async function startDevDaemon(options = {}) {
  const host = options.host ?? '127.0.0.1';
  /** @type {Set<{ socket: import('ws').WebSocket, link: import('./control.js').Link, push: (frame: Record<string, unknown>) => void }>} */
  const live = new Set();

  /** @type {import('./control.js').DaemonContext} */
  let downUntil = 0;
  const ctx = {
    tree: options.tree ?? (() => {
      const tree = defaultTree();
      return { ...tree, catalog: withFakeClis(tree.catalog) };
    })(),
    script: {},
    incidents: [],
    requests: [],
    version: options.version ?? '0.0.0-dev',
    machineId: options.machineId ?? `m_${randomBytes(16).toString('hex')}`,
    board: { unlocked: false, away: options.away ?? DEFAULT_AWAY },
    artifacts: createArtifactStore(),
    tools: { tokens: [] },
    ssh: initialSshState(),
    keepass: initialKeePassState({
      ...(options.keepassFile === undefined ? {} : { file: options.keepassFile }),
      ...(options.keepassSize === undefined ? {} : { size: options.keepassSize }),
    }),
    reports: [],
    updating: false,
    prefs: { prefs: {}, updated_at: 0, device: '' },
    fleet: null,
    namedTabs: new Set(),
    // The fake CLIs keep their logins here, one folder per daemon.
    authDir: authFolder(),
    // The vendor whose CLI is being updated; one at a time.
    providerUpdating: null,
    // The record of each shared workspace once a write changed it, by workspace id.
    projectRecords: new Map(),
    startedAt: Date.now(),
    controlOpens: 0,
    // A restarted daemon closes every connection (its terminals live on) and answers again,
    // after a scripted time down during which new connections close before their hello.
    restart() {
      for (const conn of live) conn.socket.close(1012, 'daemon restarting');
      panes.dropSockets();
      const down = ctx.script.restartDownMs;
      downUntil = typeof down === 'number' && down > 0 ? Date.now() + down : 0;
    },
    broadcast(frame) {
      for (const conn of live) conn.push(frame);
    },
    // A revoked device loses every connection it holds.
    closeDevice(serial) {
      for (const conn of live) if (conn.link.device?.serial === serial) conn.socket.close(4003, 'device revoked');
    },
    liveSerials() {
      const serials = new Set();
      for (const conn of live) if (conn.link.device?.serial) serials.add(conn.link.device.serial);
      return serials;
    },
    // Every control connection goes at once, as a network that fails would take them.
    dropControl() {
      for (const conn of live) conn.socket.terminate();
    },
    setTree(tree) {
      // A watch's holds follow its pane, as the daemon keeps them.
      tree = withWatchHolds(tree);
      ctx.tree = tree;
      ctx.broadcast({ type: 'event', event: 'state.changed', state: tree });
      // A pause follows its sessions' turns.
      followPause(ctx);
    },
  };

  syncLogins(ctx.authDir, ctx.tree.catalog);
  // The demo tree carries this daemon's account windows, credits and fixture profile.
  if (options.tree === undefined) ctx.tree = withUsage(ctx, ctx.tree);

  const panes = createPanes({
    findPane: (id) => findPaneInTree(ctx.tree, id),
    // The fake CLIs go first on every terminal's PATH.
    env: cliEnv(ctx.authDir),
    ...(options.shell === undefined ? {} : { shell: options.shell }),
    // The tree says how a terminal ended, as the stream does; a command that ran to a clean
    // end leaves its tab, without the pane.
    onExit: (id, code, commanded) => {
      const clean = commanded && code === 0;
      const tree = withPane(ctx.tree, id, (pane) => (clean ? null : { ...pane, status: 'exited', exit_code: code }));
      if (tree !== null) ctx.setTree(tree);
      if (clean) panes.end(id);
    },
    // The tree's agent record follows the turn, as a daemon's does.
    // A finished turn is a reply: the pane's reply counter rises, so other devices mark it unread.
    onTurn: (id, running) => {
      const tree = withPane(ctx.tree, id, (pane) => {
        if (!pane.agent) return pane;
        const agent = { ...pane.agent, turn: running ? 'running' : 'idle' };
        if (!running) agent.incoming_seq = (Number.isSafeInteger(agent.incoming_seq) ? agent.incoming_seq : 0) + 1;
        return { ...pane, agent };
      });
      if (tree !== null) ctx.setTree(tree);
      // A finished turn is counted in the usage ledger and the account's windows.
      if (tree !== null && !running) usageTurn(ctx, findPaneInTree(ctx.tree, id));
    },
    // A tab under its automatic name is named after its first message.
    // The person's message answers a question the agent tagged, so the tag goes.
    onMessage: (id, text) => {
      let tree = namedFromMessage(ctx.tree, id, text, ctx.namedTabs) ?? ctx.tree;
      if (findPaneInTree(tree, id)?.tag === 'question') {
        tree =
          withPane(tree, id, (pane) => {
            const { tag: _tag, question: _question, question_options: _options, question_for: _for, ...rest } = pane;
            return rest;
          }) ?? tree;
      }
      if (tree !== ctx.tree) ctx.setTree(tree);
    },
    // The session's switches and held prompts land in its agent record.
    onAgent: (id, patch) => {
      const tree = withPane(ctx.tree, id, (pane) => (pane.agent ? { ...pane, agent: { ...pane.agent, ...patch } } : pane));
      if (tree !== null) ctx.setTree(tree);
    },
    // An agent's CLI ends, or a message resumed it.
    onAgentExit: (id, exited) => {
      const tree = withPane(ctx.tree, id, (pane) => {
        if (exited !== null) return { ...pane, status: 'exited', exit_code: exited.code };
        const next = { ...pane, status: 'running' };
        delete next.exit_code;
        return next;
      });
      if (tree !== null) ctx.setTree(tree);
    },
    // A limits session's log, claiming a continue on another vendor while the script says so.
    limitsLog: (id) =>
      limitsEvents(id, Date.now(), [...CAPABILITIES, ...(ctx.script.continueOtherVendor === true ? ['continue_other_vendor'] : [])]),
    // An agent's log reports the CLI version installed when it starts.
    cliVersion: (vendor) => ctx.tree.cli_versions?.[vendor],
    // New turns wait behind a pause.
    held: () => pauseHolds(ctx),
    // Each daemon draws its pictures in a colour of its own name.
    imageHue: hueOf(options.imageSeed ?? ctx.tree.machine?.name ?? 'devdaemon'),
  });
  ctx.panes = panes;
  /** The daemon's copies of pinned messages, by pane and message. @type {Map<string, {text: string, truncated: boolean}>} */
  const pinCopies = new Map();
  handlers['pane.resize'] = paneResize;
  handlers['pane.restart'] = restartingWatch(paneRestart);
  handlers['pane.close'] = paneClose;
  Object.assign(handlers, pluginHandlers, toolPluginHandlers, sshHandlers, keepassHandlers, prefsHandlers, fleetHandlers, fleetShareHandlers, fleetDefaultHandlers, capRequestHandlers, capUpdateHandlers, outsideHandlers, contentHandlers, startHandlers, agentSessionHandlers, providerHandlers, providerSettingHandlers, modelHandlers, resourceHandlers, extensionHandlers, mcpHandlers, mcpActionHandlers, workspaceHandlers, fileHandlers, projectHandlers, folderHandlers, quilletHandlers, claudeToolHandlers);
  handlers['pane.media.get'] = paneMediaGet;
  handlers['plugins.call.respond'] = pluginCallRespond;
  Object.assign(handlers, usageHandlers, paneHoldHandlers, contextHandlers, watchHandlers, artifactHandlers, commentHandlers, awaitHandlers, scheduleHandlers, handoffHandlers, queueHandlers, limitsHandlers, pinHandlers(pinCopies), pauseHandlers, boardCardHandlers, continueHandlers);
  withContinueScripts(handlers);
  // Settling a session releases the sessions it blocked.
  const settle = handlers['pane.settle'];
  handlers['pane.settle'] = (params, c, conn) => {
    const result = settle(params, c, conn);
    if (typeof params.settled === 'boolean' && typeof params.pane_id === 'string') {
      const planned = withRetention(c.tree, params.pane_id, Date.now());
      if (planned !== null) c.setTree(planned);
      if (params.settled) c.setTree(releaseBlocks(c.tree, params.pane_id));
    }
    return result;
  };

  // Fixture checkouts by workspace id: their git blocks are read back after each git request
  // and each second while a client is connected, and pushed when they changed.
  /** @type {Map<string, ReturnType<typeof createGitFixture>>} */
  const gitFixtures = new Map();
  let gitReading = false;
  const refreshGit = async (/** @type {typeof ctx} */ c) => {
    if (gitFixtures.size === 0) return;
    const blocks = await freshGitBlocks(c.tree, gitFixtures.keys());
    const next = withGitBlocks(c.tree, blocks);
    if (next !== c.tree) c.setTree(next);
  };
  const gitTimer = setInterval(() => {
    if (live.size === 0 || gitFixtures.size === 0 || gitReading) return;
    gitReading = true;
    refreshGit(ctx).finally(() => {
      gitReading = false;
    });
  }, 1000);
  gitTimer.unref();
  Object.assign(handlers, gitHandlers(refreshGit), worktreeHandlers, relayHandlers);
  Object.assign(handlers, peerHandlers);
  withAdaptHandlers(handlers);
  // Linked members carry the fleet record to each other while the daemon runs.
  const stopCarrying = startCarrying(ctx);

  const routes = {
    /** @param {import('ws').WebSocket} socket @param {import('node:http').IncomingMessage} req */
    '/ws/control': (socket, req) => {
      if (Date.now() < downUntil) {
        socket.close(1012, 'daemon restarting');
        return;
      }
      ctx.controlOpens += 1;
      const link = linkOf(req);
      const conn = { socket, link, ...serveControl(socket, ctx, link) };
      live.add(conn);
      socket.on('close', () => live.delete(conn));
    },
  };

  const wss = new WebSocketServer({ noServer: true });
  const server = createServer((req, res) => handleHttp(req, res, daemon));
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const path = url.pathname;
    if (path.startsWith(PANES_PREFIX)) {
      let id;
      try {
        id = decodeURIComponent(path.slice(PANES_PREFIX.length));
      } catch {
        id = '';
      }
      if (id === '' || !panes.isPane(id)) {
        socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      if (panes.isHeld(id)) {
        // A stream held away by the scripting interface: the dial fails as an unreachable one.
        socket.end('HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n');
        return;
      }
      wss.handleUpgrade(req, socket, head, (ws) => panes.serve(ws, id, url.searchParams.get('since')));
      return;
    }
    const route = Object.hasOwn(routes, path) ? routes[/** @type {keyof typeof routes} */ (path)] : undefined;
    if (!route) {
      socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => route(ws, req));
  });

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(options.port ?? 9700, host, () => resolve(undefined));
  });
  const address = server.address();
  const port = typeof address === 'object' && address ? address.port : 0;
  // The address this daemon's own pages (the sign-in authorize pages) are served on.
  ctx.httpBase = `http://${host === '0.0.0.0' ? '127.0.0.1' : host}:${port}`;

  /** @type {{ text: string, etag: string } | null} */
  let changelog = null;
  /** @type {{ text: string, etag: string } | null} */
  let manifest = null;

  /** @type {DevDaemon} */
  const daemon = {
    port,
    base: `ws://${host}:${port}`,
    // A tree set from outside also sets the fake CLIs' logins to what its catalog says.
    setTree: (tree) => {
      syncLogins(ctx.authDir, tree?.catalog);
      ctx.setTree(tree);
    },
    tree: () => ctx.tree,
    // The pinned workspace, with the copies its pins kept.
    addPinned() {
      daemon.setTree(withPinnedWorkspace(ctx.tree, pinCopies));
    },
    // The limits workspace, with the provider profiles its sessions can continue on.
    addLimits() {
      daemon.setTree(withLimitsWorkspace(ctx.tree));
    },
    // The lanes workspace, with the artifacts its session published in the store.
    addLanes() {
      daemon.setTree(withLanesWorkspace(ctx.tree));
      addLanesArtifacts(store(ctx), { reportId: REPORT_ARTIFACT_ID, otherId: OTHER_ARTIFACT_ID, paneId: LANES_PANE_ID });
    },
    setScript(script) {
      const tailscaleWas = ctx.script.tailscaleOff === true;
      ctx.script = script;
      applyExtensionScript(ctx, script);
      applyMcpScript(ctx, script);
      // The report follows a scripted PATH; the outside install, what was removed there.
      pushContentReport(ctx);
      followOutsideScript(ctx);
      if ((script.tailscaleOff === true) !== tailscaleWas)
        ctx.broadcast({ type: 'event', event: 'plugins.changed', plugin: 'tailscale' });
    },
    broadcast: (frame) => ctx.broadcast(frame),
    quilletAuthorize: (state) => completeQuilletSignIn(ctx, state),
    scriptSsh(body) {
      try {
        return { status: 200, body: scriptSsh(ctx, body ?? {}) };
      } catch (error) {
        return { status: 400, body: { error: error instanceof Error ? error.message : String(error) } };
      }
    },
    scriptKeePass(body) {
      try {
        return { status: 200, body: scriptKeePass(ctx, body ?? {}) };
      } catch (error) {
        return { status: 400, body: { error: error instanceof Error ? error.message : String(error) } };
      }
    },
    dropConnections() {
      for (const conn of live) conn.socket.terminate();
      panes.dropSockets();
    },
    restart(machineId) {
      if (machineId !== undefined) ctx.machineId = machineId;
      ctx.restart();
    },
    playAgent: (body) => panes.playAgent(body),
    dropAgentSockets: (body) => panes.dropAgentSockets(body),
    releaseAgentSockets: (body) => panes.releaseAgentSockets(body),
    appendAgent: (body) => panes.appendAgent(body),
    agentEvents: (body) => panes.agentEvents(body),
    scriptAgent: (body) => panes.scriptAgent(body),
    askAgent: (body) => panes.askAgent(body),
    agentAnswers: (body) => panes.agentAnswers(body),
    forgetAgentCall: (body) => panes.forgetAgentCall(body),
    exitAgent: (body) => panes.exitAgent(body),
    paneDials: () => panes.dials(),
    paneStreams: () => panes.openStreams(),
    dropPaneSockets: () => panes.dropSockets(),
    scriptUsage: (body) => scriptUsage(ctx, body),
    flood(body) {
      const request = readFloodRequest(body);
      if (typeof request === 'string') return { status: 400, body: { error: request } };
      const started = panes.flood(request.id, request) ?? 'not_found';
      if (started === 'not_found') return { status: 404, body: { error: `no terminal pane ${JSON.stringify(request.id)}` } };
      if (started === 'busy') return { status: 409, body: { error: 'a flood is already running on this pane' } };
      return { status: 200, body: {} };
    },
    scriptArtifact: (body) => scriptComment(ctx, body) ?? scriptArtifact(ctx, body),
    incidents: () => ctx.incidents,
    requests: () => ctx.requests,
    reports: () => ctx.reports,
    connections: () => live.size,
    prefs: () => structuredClone(ctx.prefs),
    setPrefs(doc) {
      ctx.prefs = structuredClone(doc);
      ctx.broadcast({ type: 'event', event: 'prefs.changed', updated_at: doc.updated_at });
    },
    fleet: () => (ctx.fleet === null ? null : structuredClone(ctx.fleet)),
    setFleet: (fleet) => setFleet(ctx, fleet),
    enrol: (body) => enrolRequest(ctx, body),
    setListener: (body) => setListener(ctx, body),
    peers: () => peersState(ctx),
    peerHttp: (what, body) => (what === 'routes' ? setPeerRoutes(ctx, body) : peerRequest(ctx, what, body)),
    devices: () => structuredClone(ctx.devices ?? []),
    setDevices(devices) {
      ctx.devices = structuredClone(devices);
    },
    content: () => [...contentOf(ctx).held].map(([digest, folder]) => ({ digest, files: folder.files.map((f) => ({ ...f })) })),
    holdContent: (files) => holdContent(ctx, files),
    setReportStates(states) {
      const wrong = setReportStates(ctx, states);
      if (wrong === null) pushContentReport(ctx);
      return wrong;
    },
    setChangelog(text) {
      changelog = published(text);
    },
    changelog: () => changelog,
    setManifest(text) {
      manifest = published(text);
    },
    manifest: () => manifest,
    relay: (body) => raiseRelay(ctx, body),
    relays: () => relayAnswers(ctx),
    mcpSignIns: () => waitingSignIns(ctx),
    mcpAuthorize: (token) => visitAuthorize(ctx, token),
    patchPane: (body) => patchPane(ctx, body),
    runSchedule: (body) => runScheduleNow(ctx, body),
    playQueue: (body) => playQueue(ctx, body),
    scriptPause: (body) => scriptPause(ctx, body),
    report: (body) => scriptReport(ctx, body),
    async gitFixture(body) {
      const id = body?.workspace_id;
      if (typeof id !== 'string' || id === '') return { status: 400, body: { error: 'workspace_id is required' } };
      const fixture = createGitFixture();
      const tree = onFixture(ctx.tree, id, fixture.repo);
      if (tree === null) {
        fixture.close();
        return { status: 404, body: { error: `no workspace ${JSON.stringify(id)}` } };
      }
      gitFixtures.get(id)?.close();
      gitFixtures.set(id, fixture);
      ctx.setTree(withGitBlocks(tree, await freshGitBlocks(tree, [id])));
      return { status: 200, body: { repo: fixture.repo, worktree: fixture.worktree, origin: fixture.origin } };
    },
    advanceRemote(body) {
      const id = body?.workspace_id;
      const fixture = typeof id === 'string' ? gitFixtures.get(id) : gitFixtures.size === 1 ? [...gitFixtures.values()][0] : undefined;
      if (fixture === undefined) return { status: 404, body: { error: 'no git fixture for that workspace' } };
      return { status: 200, body: { commit: fixture.advanceRemote() } };
    },
    async close() {
      clearInterval(gitTimer);
      stopCarrying();
      for (const fixture of gitFixtures.values()) fixture.close();
      cancelWakes(ctx);
      cancelChecks(ctx);
      cancelSweeps(ctx);
      cancelRelays(ctx);
      for (const conn of live) conn.socket.terminate();
      panes.close();
      await new Promise((resolve) => wss.close(() => resolve(undefined)));
      server.closeAllConnections();
      await new Promise((resolve) => server.close(() => resolve(undefined)));
    },
  };
  if (options.gitDemo) await daemon.gitFixture({ workspace_id: 'w_demo' });
  return daemon;
}

/**
 * @param {import('node:http').IncomingMessage} req
 * @returns {Promise<unknown>}
 */
async function readJson(req) {
  let size = 0;
  const chunks = [];
  for await (const chunk of req) {
    size += chunk.length;
    if (size > MAX_BODY) throw new Error('body too large');
    chunks.push(chunk);
  }
  const text = Buffer.concat(chunks).toString('utf8');
  return text === '' ? {} : JSON.parse(text);
}

/** A published file with a strong validator of its exact bytes, so every change is seen. @param {string} text */
function published(text) {
  return { text, etag: `"${createHash('sha256').update(text, 'utf8').digest('hex').slice(0, 32)}"` };
}

/**
 * The scripting interface: POST /__devdaemon/script, /state, /event, /drop, /restart, /drop-panes, /flood,
 * /pane, /git/fixture, /git/advance-remote, /agent/play, /agent/drop, /agent/release, /agent/append, /agent/event, /agent/script, /agent/exit, /agent/ask, /agent/answers, /agent/forget, /changelog, /manifest; GET /incidents,
 * /requests, /reports, /status, /dials, /tree. Beside it the update server's change log and release manifest,
 * GET /tarvo/CHANGELOG.md and /tarvo/latest.json.
 * @param {import('node:http').IncomingMessage} req
 * @param {import('node:http').ServerResponse} res
 * @param {DevDaemon} daemon
 */
async function handleHttp(req, res, daemon) {
  const answer = (/** @type {number} */ status, /** @type {unknown} */ body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
  if (path === CHANGELOG_PATH) return servePublished(req, res, daemon.changelog());
  if (path === MANIFEST_PATH) return servePublished(req, res, daemon.manifest(), 'application/json');
  try {
    if (req.method === 'GET' && path === '/__devdaemon/status') {
      return answer(200, { port: daemon.port, connections: daemon.connections(), pane_streams: daemon.paneStreams() });
    }
    if (req.method === 'GET' && path === '/__devdaemon/incidents') return answer(200, daemon.incidents());
    if (req.method === 'GET' && path === '/__devdaemon/dials') return answer(200, daemon.paneDials());
    if (req.method === 'GET' && path === '/__devdaemon/requests') return answer(200, daemon.requests());
    if (req.method === 'GET' && path === '/__devdaemon/tree') return answer(200, daemon.tree());
    if (req.method === 'GET' && path === '/__devdaemon/reports') return answer(200, daemon.reports());
    if (req.method === 'GET' && path === '/__devdaemon/prefs') return answer(200, daemon.prefs());
    if (req.method === 'GET' && path === '/__devdaemon/fleet') return answer(200, daemon.fleet());
    if (req.method === 'GET' && path === '/__devdaemon/peers') return answer(200, daemon.peers());
    if (req.method === 'GET' && path === '/__devdaemon/content') return answer(200, daemon.content());
    if (req.method === 'GET' && path === '/__devdaemon/relays') return answer(200, daemon.relays());
    if (req.method === 'GET' && path === '/__devdaemon/mcp/sign-ins') return answer(200, daemon.mcpSignIns());
    if (req.method === 'GET' && path === '/__devdaemon/mcp/authorize') {
      // The MCP server's authorize page as a browser sees it: visiting it signs the sign-in in.
      const token = new URL(req.url ?? '/', 'http://127.0.0.1').searchParams.get('session') ?? '';
      const done = daemon.mcpAuthorize(token);
      res.writeHead(done ? 200 : 404, { 'content-type': 'text/html; charset=utf-8' });
      res.end(done ? '<!doctype html><title>Signed in</title><p>Signed in. You can close this window.</p>' : '<!doctype html><title>Not found</title><p>No sign-in is waiting at this address.</p>');
      return;
    }
    if (req.method === 'GET' && path === '/__devdaemon/quillet/authorize') {
      // The board's sign-in page: visiting it with the waiting sign-in's state signs in.
      const state = new URL(req.url ?? '/', 'http://127.0.0.1').searchParams.get('state');
      const done = daemon.quilletAuthorize(state);
      res.writeHead(done ? 200 : 400, { 'content-type': 'text/plain; charset=utf-8' });
      res.end(done ? 'Signed in to Quillet. You can close this tab.' : 'This sign-in is not waiting.');
      return;
    }
    if (req.method === 'POST') {
      const body = /** @type {any} */ (await readJson(req));
      // Another member's remote side, and the routes to the other members.
      if (path.startsWith('/__devdaemon/peer/')) {
        const done = daemon.peerHttp(path.slice('/__devdaemon/peer/'.length), body);
        return answer(done.status, done.body);
      }
      switch (path) {
        case '/__devdaemon/script':
          daemon.setScript(body ?? {});
          return answer(200, {});
        case '/__devdaemon/state':
          daemon.setTree(body);
          return answer(200, {});
        case '/__devdaemon/lanes':
          daemon.addLanes();
          return answer(200, {});
        case '/__devdaemon/limits':
          daemon.addLimits();
          return answer(200, {});
        case '/__devdaemon/pinned':
          daemon.addPinned();
          return answer(200, {});
        case '/__devdaemon/pane':
          return answer(200, daemon.patchPane(body));
        case '/__devdaemon/schedule/run':
          return answer(200, daemon.runSchedule(body));
        case '/__devdaemon/pause':
          return answer(200, daemon.scriptPause(body));
        case '/__devdaemon/queue':
          return answer(200, daemon.playQueue(body));
        case '/__devdaemon/report':
          return answer(200, daemon.report(body));
        case '/__devdaemon/ssh': {
          const done = daemon.scriptSsh(body);
          return answer(done.status, done.body);
        }
        case '/__devdaemon/keepass': {
          const done = daemon.scriptKeePass(body);
          return answer(done.status, done.body);
        }
        case '/__devdaemon/relay': {
          const raised = daemon.relay(body);
          return answer(raised.status, raised.body);
        }
        case '/__devdaemon/event':
          daemon.broadcast(body);
          return answer(200, {});
        case '/__devdaemon/prefs':
          if (typeof body?.prefs !== 'object' || body.prefs === null || typeof body.updated_at !== 'number')
            return answer(400, { error: 'a document is {prefs, updated_at, device}' });
          daemon.setPrefs({ prefs: body.prefs, updated_at: body.updated_at, device: String(body.device ?? '') });
          return answer(200, daemon.prefs());
        case '/__devdaemon/fleet':
          daemon.setFleet(body === null || body?.leave === true ? null : body);
          return answer(200, daemon.fleet());
        case '/__devdaemon/enrol': {
          const { status, body: reply } = daemon.enrol(body);
          return answer(status, reply);
        }
        case '/__devdaemon/listener': {
          const { status, body: reply } = daemon.setListener(body);
          return answer(status, reply);
        }
        case '/__devdaemon/fleet/report': {
          const wrong = daemon.setReportStates(body?.states);
          return wrong === null ? answer(200, { fleet_capabilities: daemon.tree().fleet_capabilities ?? [] }) : answer(400, { error: wrong });
        }
        case '/__devdaemon/content': {
          if (!Array.isArray(body?.files) || !body.files.every((/** @type {any} */ f) => typeof f?.path === 'string' && typeof f?.data === 'string'))
            return answer(400, { error: 'content is {files: [{path, data (base64), exec}]}' });
          return answer(200, { digest: daemon.holdContent(body.files) });
        }
        case '/__devdaemon/drop':
          daemon.dropConnections();
          return answer(200, {});
        case '/__devdaemon/restart': {
          // A restart in place, as a reinstalled daemon with a new machine id comes back.
          const id = body?.machine_id;
          if (id !== undefined && (typeof id !== 'string' || !/^m_[0-9a-f]{32}$/.test(id))) {
            return answer(400, { error: 'machine_id must be "m_" and 32 lower-case hexadecimal digits' });
          }
          daemon.restart(id);
          return answer(200, {});
        }
        case '/__devdaemon/agent/play':
          return answer(200, daemon.playAgent(body ?? {}));
        case '/__devdaemon/agent/drop':
          return answer(200, daemon.dropAgentSockets(body ?? {}));
        case '/__devdaemon/agent/release':
          return answer(200, daemon.releaseAgentSockets(body ?? {}));
        case '/__devdaemon/agent/append':
          return answer(200, daemon.appendAgent(body ?? {}));
        case '/__devdaemon/agent/event':
          return answer(200, daemon.agentEvents(body ?? {}));
        case '/__devdaemon/agent/forget':
          return answer(200, daemon.forgetAgentCall(body ?? {}));
        case '/__devdaemon/agent/answers':
          return answer(200, daemon.agentAnswers(body ?? {}));
        case '/__devdaemon/agent/ask':
          return answer(200, daemon.askAgent(body ?? {}));
        case '/__devdaemon/agent/script':
          return answer(200, daemon.scriptAgent(body ?? {}));
        case '/__devdaemon/agent/exit':
          return answer(200, daemon.exitAgent(body ?? {}));
        case '/__devdaemon/usage':
          return answer(200, daemon.scriptUsage(body ?? {}));
        case '/__devdaemon/drop-panes':
          daemon.dropPaneSockets();
          return answer(200, {});
        case '/__devdaemon/changelog': {
          const text = body?.text;
          if (typeof text !== 'string') return answer(400, { error: 'text must be a text' });
          daemon.setChangelog(text);
          return answer(200, { etag: daemon.changelog()?.etag });
        }
        case '/__devdaemon/manifest': {
          // The manifest as an object, or as raw text for a body the client must refuse.
          const doc = body?.manifest;
          const text = typeof body?.text === 'string' ? body.text : typeof doc === 'object' && doc !== null && !Array.isArray(doc) ? JSON.stringify(doc) : null;
          if (text === null) return answer(400, { error: 'manifest must be an object, or text a text' });
          daemon.setManifest(text);
          return answer(200, { etag: daemon.manifest()?.etag });
        }
        case '/__devdaemon/artifact': {
          const scripted = daemon.scriptArtifact(body ?? {});
          return answer(scripted.status, scripted.body);
        }
        case '/__devdaemon/git/fixture': {
          const made = await daemon.gitFixture(body ?? {});
          return answer(made.status, made.body);
        }
        case '/__devdaemon/git/advance-remote': {
          const advanced = daemon.advanceRemote(body ?? {});
          return answer(advanced.status, advanced.body);
        }
        case '/__devdaemon/flood': {
          const started = daemon.flood(body);
          return answer(started.status, started.body);
        }
      }
    }
    answer(404, { error: 'not found' });
  } catch (error) {
    if (error instanceof RequestError) answer(error.code === 'not_found' ? 404 : 400, { code: error.code, error: error.message });
    else answer(400, { error: String(error) });
  }
}

/**
 * A published file (the change log, the release manifest) as an update server serves it: the
 * text with its ETag, 304 without a body when the client's If-None-Match names the current one,
 * 404 before a test set any text.
 * @param {import('node:http').IncomingMessage} req
 * @param {import('node:http').ServerResponse} res
 * @param {{ text: string, etag: string } | null} changelog
 * @param {string} [type]
 */
function servePublished(req, res, changelog, type = 'text/markdown; charset=utf-8') {
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.writeHead(405, { allow: 'GET, HEAD' });
    res.end();
    return;
  }
  if (changelog === null) {
    res.writeHead(404, { 'content-type': 'text/plain; charset=utf-8', 'access-control-allow-origin': '*' });
    res.end('nothing published here');
    return;
  }
  // A published file anyone may read, as the update server serves it to the page's origin.
  const headers = { etag: changelog.etag, 'cache-control': 'no-cache', 'access-control-allow-origin': '*' };
  const asked = (req.headers['if-none-match'] ?? '').split(',').map((tag) => tag.trim());
  if (asked.includes(changelog.etag) || asked.includes('*')) {
    res.writeHead(304, headers);
    res.end();
    return;
  }
  res.writeHead(200, { ...headers, 'content-type': type });
  res.end(req.method === 'HEAD' ? undefined : changelog.text);
}
