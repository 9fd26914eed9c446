#!/usr/bin/env node
// @ts-check
// npm start -- --port N [--away ORIGIN] [--machine-id m_<32 hex>] [--image-seed TEXT]
//   [--generate sessions=N,workspaces=M[,items=K][,change_ms=T]] [--home DIR] [--projects-root DIR] [--git-demo] [--lanes]
//   [--account-login NAME[@SKEW]]
// (port default 9700, 0 picks a free one; the board page's outside address default
// http://127.0.0.2:8099; the machine id its hello states default a fresh random one; the seed
// picks the colour of the pictures agent panes return; --generate serves a large tree instead of
// the demo's, see generate.js; --home lists and fills a fixture home, whose projects folder is the
// projects root unless --projects-root names another; --account-login gives the Claude windows of
// the login NAME, see accountLogin.js). Prints "listening <port>" once bound.

import { SSH_PASSPHRASE, TEAM_PASSPHRASE } from './sshVault.js';
import { KEEPASS_MASTER } from './keepass.js';
import { isAbsolute, join } from 'node:path';
import { makeFixtureHome } from './fixtureHome.js';
import { startDevDaemon } from './daemon.js';
import { applyGenerate, parseGenerate } from './generate.js';
import { loginWindows, parseAccountLogin } from './accountLogin.js';

function portArgument() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--port');
  if (at === -1) return 9700;
  const port = Number(args[at + 1]);
  if (!Number.isInteger(port) || port < 0 || port > 65535) {
    console.error(`devdaemon: --port needs a number from 0 to 65535, not ${JSON.stringify(args[at + 1])}`);
    process.exit(2);
  }
  return port;
}

/** The address the board's page tries to reach: an http origin on 127.0.0.2. */
function awayArgument() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--away');
  if (at === -1) return undefined;
  const away = args[at + 1] ?? '';
  if (!/^http:\/\/127\.0\.0\.2:\d{1,5}$/.test(away)) {
    console.error(`devdaemon: --away needs http://127.0.0.2:<port>, not ${JSON.stringify(away)}`);
    process.exit(2);
  }
  return away;
}

function machineIdArgument() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--machine-id');
  if (at === -1) return undefined;
  const id = args[at + 1] ?? '';
  if (!/^m_[0-9a-f]{32}$/.test(id)) {
    console.error(`devdaemon: --machine-id needs "m_" and 32 lower-case hexadecimal digits, not ${JSON.stringify(id)}`);
    process.exit(2);
  }
  return id;
}

function imageSeed() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--image-seed');
  return at === -1 ? undefined : args[at + 1];
}

/** The daemon version its hello states (`--build-version`), default the development one. */
function buildVersion() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--build-version');
  return at === -1 ? undefined : args[at + 1];
}

/** `--account-login NAME[@SKEW]`, if given. */
function accountLoginArgument() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--account-login');
  if (at === -1) return undefined;
  const login = parseAccountLogin(args[at + 1]);
  if (typeof login === 'string') {
    console.error(`devdaemon: ${login}`);
    process.exit(2);
  }
  return login;
}

/** The generated tree asked for, if any. */
function generateArgument() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--generate');
  if (at === -1) return undefined;
  const spec = parseGenerate(args[at + 1] ?? '');
  if (typeof spec === 'string') {
    console.error(`devdaemon: --generate: ${spec}`);
    process.exit(2);
  }
  return spec;
}

/**
 * `--home DIR`: the home folder the daemon lists as its default, filled with the fixture tree
 * when it has none yet; it is the HOME of the daemon and of everything it starts.
 */
function homeArgument() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--home');
  if (at === -1) return;
  const dir = args[at + 1];
  if (dir === undefined || !isAbsolute(dir)) {
    console.error(`devdaemon: --home needs an absolute folder, not ${JSON.stringify(dir)}`);
    process.exit(2);
  }
  process.env.HOME = makeFixtureHome(dir);
}

/** `--projects-root DIR`, else the home's projects folder when a home was given, else none. */
function projectsRootArgument() {
  const args = process.argv.slice(2);
  const at = args.indexOf('--projects-root');
  if (at !== -1) {
    const dir = args[at + 1];
    if (dir === undefined || !isAbsolute(dir)) {
      console.error(`devdaemon: --projects-root needs an absolute folder, not ${JSON.stringify(dir)}`);
      process.exit(2);
    }
    return dir;
  }
  return args.includes('--home') ? join(process.env.HOME ?? '', 'projects') : undefined;
}

/** `--keepass-file Team.kdbx --keepass-size N`: the database's file name and size, so two daemons serve copies of one. */
function keepassArguments() {
  const args = process.argv.slice(2);
  /** @type {{ keepassFile?: string, keepassSize?: number }} */
  const out = {};
  const at = args.indexOf('--keepass-file');
  if (at !== -1) {
    const file = args[at + 1];
    if (file === undefined || !/^[^/\\]+\.kdbx$/i.test(file)) {
      console.error(`devdaemon: --keepass-file needs a file name ending .kdbx, not ${JSON.stringify(file)}`);
      process.exit(2);
    }
    out.keepassFile = file;
  }
  const sized = args.indexOf('--keepass-size');
  if (sized !== -1) {
    const size = Number(args[sized + 1]);
    if (!Number.isSafeInteger(size) || size < 0) {
      console.error(`devdaemon: --keepass-size needs a whole number of bytes, not ${JSON.stringify(args[sized + 1])}`);
      process.exit(2);
    }
    out.keepassSize = size;
  }
  return out;
}

homeArgument();
const away = awayArgument();
const generate = generateArgument();
const login = accountLoginArgument();
const machineId = machineIdArgument();
const seed = imageSeed();
const daemon = await startDevDaemon({
  port: portArgument(),
  ...keepassArguments(),
  ...(away === undefined ? {} : { away }),
  ...(machineId === undefined ? {} : { machineId }),
  ...(seed === undefined ? {} : { imageSeed: seed }),
  ...(buildVersion() === undefined ? {} : { version: buildVersion() }),
  // The demo workspace on a real git checkout made in a temporary folder.
  ...(process.argv.includes('--git-demo') ? { gitDemo: true } : {}),
}).catch((error) => {
  console.error(`devdaemon: cannot listen: ${error.message}`);
  process.exit(1);
});
const stopChanging = generate === undefined ? () => {} : applyGenerate(daemon, generate);
const projectsRoot = projectsRootArgument();
if (projectsRoot !== undefined) {
  // Where New project makes its folders on this machine.
  const tree = daemon.tree();
  daemon.setTree({ ...tree, machine: { ...tree.machine, projects_root: projectsRoot } });
}
if (login !== undefined)
  daemon.scriptUsage({ windows: { claude: loginWindows(login.name, login.skew, Math.floor(Date.now() / 1000)) } });
// `--lanes`: the lanes workspace beside the demo's (subagent lanes, a script, sub-sessions).
if (process.argv.slice(2).includes('--lanes')) daemon.addLanes();
// `--limits`: the limits workspace (a Claude session out of its window, a Codex capacity error).
if (process.argv.slice(2).includes('--limits')) daemon.addLimits();
// `--pinned`: the pinned workspace (700 events, pins deep in the history and beyond it).
if (process.argv.slice(2).includes('--pinned')) daemon.addPinned();
console.log(`listening ${daemon.port}`);
console.log(`ssh vault passphrase: ${SSH_PASSPHRASE} (team vault: ${TEAM_PASSPHRASE})`);
console.log(`keepass master password: ${KEEPASS_MASTER}`);

const stop = () => {
  stopChanging();
  daemon.close().then(() => process.exit(0));
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
