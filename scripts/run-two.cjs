// The two machines of `make run-two`: see run-two.sh.
const { spawn } = require('node:child_process');
const { existsSync, mkdirSync, rmSync } = require('node:fs');
const net = require('node:net');
const { join, resolve } = require('node:path');

const root = resolve(__dirname, '..');
const { startTlsFront } = require(join(root, 'build/run-two/tlsFront.js'));
const { makePki, storeMachine } = require(join(root, 'build/run-two/tlsPeer.js'));
const cli = join(root, 'tools/devdaemon/src/cli.js');
const [exe, ...args] = process.argv.slice(2);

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

/** Rewrites the workspaces a development daemon serves, through its scripting interface. */
async function editWorkspaces(port, edit) {
  const base = `http://127.0.0.1:${port}/__devdaemon`;
  const tree = await (await fetch(`${base}/tree`)).json();
  const reply = await fetch(`${base}/state`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ ...tree, workspaces: edit(tree.workspaces) }),
  });
  if (!reply.ok) throw new Error(`the daemon on ${port} refused its workspaces: ${reply.status}`);
}

const DEMO = { origin: 'github.com/tarvo-dev/demo', origin_url: 'https://github.com/tarvo-dev/demo.git' };
const NOTES = { origin: 'github.com/tarvo-dev/notes', origin_url: 'https://github.com/tarvo-dev/notes.git' };

async function main() {
  const started = [];
  let client = null;
  const stop = () => {
    client?.kill('SIGTERM');
    for (const child of started) {
      try {
        process.kill(-child.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
  };
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'])
    process.on(signal, () => {
      stop();
      process.exit(130);
    });
  const home = join(root, 'build/run-two-home');
  if (!(await answers(9700))) {
    const local = await daemon(
      ['--port', '9700', '--build-version', '0.600.0', '--home', join(root, 'build/demo-home'), '--lanes', '--git-demo'],
      'this machine',
    );
    started.push(local.child);
    // demo comes from one repository on both machines, and notes can be cloned onto the second.
    await editWorkspaces(9700, (workspaces) =>
      workspaces.map((w) => (w.id === 'w_demo' ? { ...w, ...DEMO } : w.id === 'w_notes' ? { ...w, ...NOTES } : w)),
    );
    console.log('started the development daemon on 127.0.0.1:9700');
  }
  const farHome = join(root, 'build/run-two-far-home');
  mkdirSync(farHome, { recursive: true });
  const far = await daemon(['--port', '0', '--build-version', '0.600.0', '--home', farHome], 'second machine');
  started.push(far.child);
  // The second machine has demo too, needing a GPU there, and lacks notes.
  await editWorkspaces(far.port, (workspaces) =>
    workspaces.filter((w) => w.id !== 'w_notes').map((w) => (w.id === 'w_demo' ? { ...w, ...DEMO, needs_gpu: true } : w)),
  );
  const pki = makePki();
  const front = await startTlsFront(pki, far.port);
  if (existsSync(home)) rmSync(home, { recursive: true, force: true });
  storeMachine(home, pki, front.port, 'second machine');
  console.log(`started a second machine on 127.0.0.1:${far.port}, paired through 127.0.0.1:${front.port}`);
  client = spawn(exe, args, {
    stdio: 'inherit',
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_DATA_HOME: join(home, 'data'),
    },
  });
  client.once('exit', async (code) => {
    stop();
    await front.close().catch(() => {});
    process.exit(code ?? 0);
  });
}

main().catch((error) => {
  console.error(String(error));
  process.exit(1);
});
