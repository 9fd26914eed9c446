// The machines of `make run-fleet`: see run-fleet.sh. What fleet-demo.sh needs to find them (the
// daemons' ports, the fleet id and the address that holds and releases a front) is written to
// build/run-fleet/state.json.
const { randomBytes, randomInt } = require('node:crypto');
const { existsSync, mkdirSync, rmSync, writeFileSync } = require('node:fs');
const { createServer } = require('node:http');
const { join } = require('node:path');
const { root, answers, daemon, script, stopAll, startClient } = require('./devMachines.cjs');

const { startPairPeer } = require(join(root, 'build/run-fleet/pairPeer.js'));
const { storeMachines } = require(join(root, 'build/run-fleet/tlsPeer.js'));
const [exe, ...args] = process.argv.slice(2);
const VERSION = '0.729.0';
const mode = process.env.FLEET ?? 'BC';

/** A machine behind an enrolling front, named in its tree, listening for devices there. */
async function member(name, started, code, login, settings = {}) {
  const machineId = `m_${randomBytes(16).toString('hex')}`;
  const folder = join(root, `build/run-fleet-${name.toLowerCase()}-home`);
  mkdirSync(folder, { recursive: true });
  const far = await daemon(
    ['--port', '0', '--build-version', VERSION, '--machine-id', machineId, '--home', folder, '--account-login', login],
    `machine ${name}`,
  );
  started.push(far.child);
  const tree = await script(far.port, 'tree');
  await script(far.port, 'state', { ...tree, machine: { ...tree.machine, name }, settings: { ...tree.settings, ...settings } });
  const front = await startPairPeer({
    daemonPort: far.port,
    enrolVia: `http://127.0.0.1:${far.port}`,
    version: VERSION,
    code,
  });
  const endpoint = `127.0.0.1:${front.port}`;
  await script(far.port, 'listener', { endpoint, ca: front.fingerprint });
  return { name, machineId, port: far.port, front, endpoint };
}

/** Makes the machines one fleet whose record, on each, lists every one of them. */
async function oneFleet(fleetId, machines, extra = {}) {
  const now = Date.now();
  const fields = {};
  for (const [field, value] of Object.entries(extra))
    fields[field] = { value, updated_at: now, machine_id: machines[0].machineId };
  for (const m of machines) {
    const value = m.endpoint === undefined ? { name: m.name } : { name: m.name, endpoint: m.endpoint, ca: m.front.fingerprint };
    fields[`member.${m.machineId}`] = { value, updated_at: now, machine_id: m.machineId };
  }
  for (const m of machines) await script(m.port, 'fleet', { id: fleetId, fields });
}

/** Routes each machine's daemon to the others' remote sides, for the links between members. */
async function routePeers(machines) {
  for (const m of machines) {
    const routes = Object.fromEntries(machines.filter((o) => o !== m).map((o) => [o.machineId, o.port]));
    await script(m.port, 'peer/routes', { routes });
  }
}

const started = [];

async function main() {
  if (!['BC', 'AB', 'none'].includes(mode)) throw new Error(`FLEET is BC, AB or none, not ${mode}`);
  const fronts = [];
  let client = null;
  let control = null;
  const stop = () => {
    client?.kill('SIGTERM');
    control?.close();
    stopAll(started);
  };
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'])
    process.on(signal, () => {
      stop();
      process.exit(130);
    });
  if (await answers(9700)) throw new Error('something answers on 127.0.0.1:9700 already: stop it first');
  const localId = `m_${randomBytes(16).toString('hex')}`;
  const local = await daemon(
    ['--port', '9700', '--build-version', VERSION, '--machine-id', localId, '--home', join(root, 'build/demo-home'), '--lanes', '--git-demo', '--account-login', 'work'],
    'this machine',
  );
  started.push(local.child);
  const code = String(randomInt(0, 100_000_000)).padStart(8, '0');
  // A and B are signed in to one Claude login (B reads its resets 90 s later), C to another.
  // Without a fleet the machines differ on the pane limit, so making them one asks which to start from.
  const b = await member('B', started, code, 'work@90', mode === 'none' ? { max_panes: 128 } : {});
  // With A and B one fleet, C outside it keeps a pane limit of its own when it is added.
  const c = await member('C', started, undefined, 'home', mode === 'AB' ? { max_panes: 128 } : {});
  fronts.push(b.front, c.front);
  const localTree = await script(9700, 'tree');
  if (mode === 'none') await script(9700, 'state', { ...localTree, settings: { ...localTree.settings, max_panes: 64 } });
  const a = { name: localTree.machine?.name ?? 'devdaemon', machineId: localId, port: 9700 };
  const fleetId = `f_${randomBytes(16).toString('hex')}`;
  if (mode === 'BC') await oneFleet(fleetId, [b, c]);
  // A default C differs from, so adding C shows the value it keeps.
  if (mode === 'AB') await oneFleet(fleetId, [a, b], { 'default.max_panes': 64 });
  await routePeers([a, b, c]);

  const home = join(root, 'build/run-fleet-home');
  if (existsSync(home)) rmSync(home, { recursive: true, force: true });
  // B and C are paired at the start without a fleet (three paired machines to make one) and with
  // A and B one fleet (C outside it, to be added from its card); else B waits for its code.
  if (mode === 'none' || mode === 'AB')
    storeMachines(home, [
      { pki: b.front.pki, port: b.front.port, name: 'B' },
      { pki: c.front.pki, port: c.front.port, name: 'C' },
    ]);

  // fleet-demo.sh holds and releases a front here, as a machine that drops off the network would.
  control = createServer((req, res) => {
    const match = /^\/(hold|release)\/([BC])$/.exec(req.url ?? '');
    const front = match === null ? undefined : { B: b.front, C: c.front }[match[2]];
    if (req.method !== 'POST' || front === undefined) {
      res.writeHead(404).end();
      return;
    }
    front.hold(match[1] === 'hold');
    res.writeHead(200, { 'content-type': 'application/json' }).end('{}');
  });
  await new Promise((done) => control.listen(0, '127.0.0.1', done));
  const state = {
    fleet: mode === 'none' ? null : fleetId,
    control: control.address().port,
    machines: {
      A: { port: 9700, machineId: localId },
      B: { port: b.port, machineId: b.machineId, front: b.endpoint },
      C: { port: c.port, machineId: c.machineId, front: c.endpoint },
    },
  };
  mkdirSync(join(root, 'build/run-fleet'), { recursive: true });
  writeFileSync(join(root, 'build/run-fleet/state.json'), JSON.stringify(state, null, 2));

  console.log(`A: the development daemon on 127.0.0.1:9700`);
  console.log(`B: ${b.endpoint}${mode !== 'BC' ? ' (paired)' : `, pairing code ${code} (Add connection, host 127.0.0.1, port ${b.front.port})`}`);
  console.log(`C: ${c.endpoint}${mode === 'BC' ? ', not paired' : ' (paired)'}`);
  console.log(mode === 'none' ? 'no fleet' : `fleet ${fleetId}: ${mode === 'BC' ? 'B and C' : 'A and B'}`);
  client = startClient(exe, args, home);
  client.once('exit', async (exitCode) => {
    stop();
    for (const front of fronts) await front.close().catch(() => {});
    process.exit(exitCode ?? 0);
  });
}

main().catch((error) => {
  console.error(String(error));
  stopAll(started);
  process.exit(1);
});
