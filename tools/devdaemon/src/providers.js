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
};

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
