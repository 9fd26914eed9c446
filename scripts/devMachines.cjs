// Development daemons for the run scripts (run-two, run-fleet): each in its own process group,
// answered once it printed its port, and edited through its scripting interface.
const { spawn } = require('node:child_process');
const net = require('node:net');
const { join, resolve } = require('node:path');

const root = resolve(__dirname, '..');
const cli = join(root, 'tools/devdaemon/src/cli.js');

const answers = (port) =>
  new Promise((done) => {
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.end();
      done(true);
    });
    socket.on('error', () => done(false));
  });

/** A development daemon in its own process group; answers once it printed its port. */
function daemon(daemonArgs, log) {
  const child = spawn(process.execPath, [cli, ...daemonArgs], {
    detached: true,
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, SHELL: '/bin/sh' },
  });
  child.stderr.on('data', (chunk) => process.stderr.write(`[${log}] ${chunk}`));
  return new Promise((done, fail) => {
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk.toString();
      const match = /listening (\d+)/.exec(text);
      if (match) done({ child, port: Number(match[1]) });
    });
    child.once('exit', (code) => fail(new Error(`${log} daemon exited with ${code}`)));
  });
}

/** One call of a development daemon's scripting interface; a refusal fails with its answer. */
async function script(port, path, body) {
  const reply = await fetch(`http://127.0.0.1:${port}/__devdaemon/${path}`, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { 'content-type': 'application/json' },
    ...(body === undefined ? {} : { body: JSON.stringify(body) }),
  });
  const answer = await reply.json().catch(() => null);
  if (!reply.ok) throw new Error(`the daemon on ${port} refused ${path}: ${reply.status} ${JSON.stringify(answer)}`);
  return answer;
}

/** Rewrites the workspaces a development daemon serves, through its scripting interface. */
async function editWorkspaces(port, edit) {
  const tree = await script(port, 'tree');
  await script(port, 'state', { ...tree, workspaces: edit(tree.workspaces) });
}

/** Stops every process group started, ignoring those already gone. */
function stopAll(children) {
  for (const child of children) {
    try {
      process.kill(-child.pid, 'SIGTERM');
    } catch {
      // already gone
    }
  }
}

/** The client under a home of its own, so that the person's own machines are left alone. */
function startClient(exe, args, home) {
  return spawn(exe, args, {
    stdio: 'inherit',
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
    },
  });
}

module.exports = { root, answers, daemon, script, editWorkspaces, stopAll, startClient };
