// The two machines of `make run-two`: see run-two.sh.
const { existsSync, mkdirSync, rmSync } = require('node:fs');
const { join } = require('node:path');
const { root, answers, daemon, editWorkspaces, stopAll, startClient } = require('./devMachines.cjs');

const { startTlsFront } = require(join(root, 'build/run-two/tlsFront.js'));
const { makePki, storeMachine } = require(join(root, 'build/run-two/tlsPeer.js'));
const [exe, ...args] = process.argv.slice(2);

const DEMO = { origin: 'github.com/tarvo-dev/demo', origin_url: 'https://github.com/tarvo-dev/demo.git' };
const NOTES = { origin: 'github.com/tarvo-dev/notes', origin_url: 'https://github.com/tarvo-dev/notes.git' };

async function main() {
  const started = [];
  let client = null;
  const stop = () => {
    client?.kill('SIGTERM');
    stopAll(started);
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
  client = startClient(exe, args, home);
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
