// @ts-check
// The agent CLIs of a development daemon: the fake `claude` and `codex` in ../bin go first on the
// PATH of every terminal it runs, their logins live in a folder of the daemon's own, and
// `provider.resolve` looks for each CLI on that PATH again and asks it `auth status`, writing
// what it found into the tree's catalog.

import { execFileSync } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { endMaintenance, opIdOf, startMaintenance } from './maintenance.js';
import { RequestError } from './requests.js';

export const FAKE_BIN = fileURLToPath(new URL('../bin', import.meta.url));
/** How `auth status` is asked of each CLI. */
const STATUS_ARGS = { claude: ['auth', 'status'], codex: ['login', 'status'] };

/** A folder for the fake CLIs' logins, one per daemon. */
export function authFolder() {
  return mkdtempSync(join(tmpdir(), 'devdaemon-auth-'));
}

/** What a terminal of this daemon runs with: the fake CLIs first on its PATH, their login folder. */
export function cliEnv(/** @type {string} */ authDir) {
  return { PATH: `${FAKE_BIN}${delimiter}${process.env.PATH ?? ''}`, DEVDAEMON_AUTH_DIR: authDir };
}

/** The CLI on the PATH a terminal gets, or null. @param {string} name @param {string[]} hidden */
function findCli(name, hidden) {
  if (hidden.includes(name)) return null;
  for (const dir of cliEnv('').PATH.split(delimiter)) {
    if (dir === '') continue;
    const path = join(dir, name);
    try {
      accessSync(path, constants.X_OK);
      return path;
    } catch {
      // not here
    }
  }
  return null;
}

/** Whether the CLI says it is signed in. @param {string} path @param {string[]} args @param {string} authDir */
function signedIn(path, args, authDir) {
  try {
    // The bound only stops a CLI that hangs: a busy two-core machine can take seconds to start a
    // shell, and a slow answer read as "signed out" would be wrong.
    execFileSync(path, args, { env: { ...process.env, ...cliEnv(authDir) }, timeout: 30_000, stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/**
 * The catalog after looking again for `vendors`: each found CLI resolved with its login asked,
 * each missing one marked missing with its installer.
 * @param {Record<string, any>} catalog @param {string[]} vendors @param {string} authDir @param {string[]} hidden
 */
export function resolvedCatalog(catalog, vendors, authDir, hidden = []) {
  const next = { ...catalog };
  for (const vendor of vendors) {
    const block = { ...(catalog[vendor] ?? {}) };
    const path = findCli(vendor, hidden);
    if (path === null) {
      block.command = { missing: true, install: { argv: ['sh', '-c', `echo "installing ${vendor}"`], text: `npm install -g ${vendor}` } };
      delete block.auth;
    } else {
      block.command = { missing: false, resolved: path };
      const args = /** @type {Record<string, string[]>} */ (STATUS_ARGS)[vendor];
      if (args) block.auth = { ...(block.auth ?? {}), signed_in: signedIn(path, args, authDir) };
      if (block.auth && !block.auth.signed_in) delete block.auth.account;
      if (block.auth?.signed_in && vendor === 'claude') block.auth.account = 'd***@example.com';
    }
    next[vendor] = block;
  }
  return next;
}

/** @type {Record<string, import('./control.js').Handler>} */
export const providerHandlers = {
  'provider.resolve': (params, ctx) => {
    const { vendor } = params;
    if (vendor !== undefined && (typeof vendor !== 'string' || !/^[a-z0-9][a-z0-9_-]*$/i.test(vendor))) {
      throw new RequestError('bad_request', 'vendor must be a vendor name');
    }
    const vendors = vendor === undefined ? Object.keys(ctx.tree.catalog ?? {}) : [vendor];
    ctx.setTree({ ...ctx.tree, catalog: resolvedCatalog(ctx.tree.catalog ?? {}, vendors, ctx.authDir, ctx.script.missingClis ?? []) });
    return {};
  },
  'provider.update': (params, ctx) => {
    const { vendor } = params;
    if (typeof vendor !== 'string' || !Object.hasOwn(ctx.tree.catalog ?? {}, vendor)) throw new RequestError('not_found', `no ${String(vendor)} CLI on this machine`);
    if (params.restart_sessions !== undefined && params.restart_sessions !== true) throw new RequestError('bad_request', 'restart_sessions must be true');
    const opId = opIdOf(params);
    if (ctx.providerUpdating !== null) throw new RequestError('busy', `the ${ctx.providerUpdating} CLI is being updated`);
    const panes = agentPanesOf(ctx.tree, vendor);
    const busy = panes.filter((p) => p.agent?.turn !== 'idle');
    if (busy.length > 0) throw new RequestError('invalid_state', `close the running ${vendor} sessions first`);
    if (panes.length > 0 && params.restart_sessions !== true) throw new RequestError('invalid_state', `${panes.length} ${vendor} sessions run this CLI; restart them with the update`);
    startMaintenance(ctx, opId, { kind: 'provider', vendor, from_version: ctx.tree.cli_versions?.[vendor] });
    runProviderUpdate(ctx, vendor, panes.map((p) => p.id), opId);
    return {};
  },
};

/** @param {Record<string, any>} tree @param {string} vendor @returns {Record<string, any>[]} */
function agentPanesOf(tree, vendor) {
  return (tree.workspaces ?? []).flatMap((/** @type {any} */ w) => (w.tabs ?? []).flatMap((/** @type {any} */ t) => t.panes ?? []))
    .filter((/** @type {any} */ p) => p.kind === 'agent' && p.status === 'running' && p.agent?.vendor === vendor);
}

/**
 * One CLI update, one step every `updatePaceMs` of the script: the idle sessions it stops, the
 * updater's lines, then "finished" with the version now installed (the sessions brought back on
 * it), or "failed" with the script's `providerUpdateFailure`. A CLI already at the newest version
 * is skipped.
 * The maintenance record of `opId` ends before the terminal frame.
 * @param {import('./control.js').DaemonContext} ctx @param {string} vendor @param {string[]} stopped
 * @param {string | undefined} opId
 */
function runProviderUpdate(ctx, vendor, stopped, opId) {
  ctx.providerUpdating = vendor;
  const pace = ctx.script.updatePaceMs ?? 100;
  const frame = (/** @type {Record<string, unknown>} */ rest) => ctx.broadcast({ type: 'event', event: 'provider.update', vendor, ...rest });
  const latest = ctx.tree.cli_latest?.[vendor]?.version;
  const lines = [`Checking the installed ${vendor} CLI…`, `Installing ${vendor} ${latest ?? 'latest'}…`];
  const steps = lines.map((line) => () => frame({ phase: 'running', line, ...(stopped.length > 0 ? { stopped: stopped.length } : {}) }));
  steps.push(() => {
    ctx.providerUpdating = null;
    const failure = ctx.script.providerUpdateFailure;
    if (typeof failure === 'string') {
      endMaintenance(ctx, opId, { message: failure });
      frame({ phase: 'failed', message: failure });
      return;
    }
    const version = typeof latest === 'string' ? latest : ctx.tree.cli_versions?.[vendor];
    ctx.setTree({ ...ctx.tree, cli_versions: { ...(ctx.tree.cli_versions ?? {}), [vendor]: version } });
    // The stopped sessions come back on the new CLI, their conversations going on.
    if (version !== undefined) for (const id of stopped) ctx.panes?.resumeOnCli(id, version);
    endMaintenance(ctx, opId, version === undefined ? {} : { version });
    frame({ phase: 'finished', ...(version !== undefined ? { cli_version: version } : {}), ...(stopped.length > 0 ? { resumed: stopped.length } : {}) });
  });
  let at = 0;
  const next = () => {
    steps[at++]?.();
    if (at < steps.length) setTimeout(next, pace);
  };
  setTimeout(next, 0);
}

/**
 * Makes the fake CLIs' logins agree with a catalog a test or the default tree states: a vendor
 * the catalog calls signed in has a login, one it calls signed out has none.
 * @param {string} authDir @param {Record<string, any> | undefined} catalog
 */
export function syncLogins(authDir, catalog) {
  for (const vendor of ['claude', 'codex']) {
    const signed = catalog?.[vendor]?.auth?.signed_in;
    const file = join(authDir, vendor);
    if (signed === true) writeFileSync(file, `${catalog?.[vendor]?.auth?.account ?? 'device'}\n`);
    else if (signed === false) rmSync(file, { force: true });
  }
}

/** The catalog with each fake CLI resolved where this daemon keeps it. @param {Record<string, any>} catalog */
export function withFakeClis(catalog) {
  const next = { ...catalog };
  for (const vendor of ['claude', 'codex']) {
    const block = next[vendor];
    if (block?.command && block.command.missing !== true) next[vendor] = { ...block, command: { ...block.command, resolved: join(FAKE_BIN, vendor) } };
  }
  return next;
}
